#include "gui/Anchoring.h"

#include <QEvent>
#include <QWidget>

AnchorKeeper::AnchorKeeper(QWidget* parent, QSize designSize)
    : QObject(parent), parent_(parent), design_(designSize) {
    parent->installEventFilter(this);
}

QRect AnchorKeeper::Anchored(const QRect& r, unsigned anchors, QSize design, QSize now) {
    const int dw = now.width() - design.width();
    const int dh = now.height() - design.height();
    int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    if (anchors & akRight) {
        if (anchors & akLeft)
            w += dw;
        else
            x += dw;
    }
    if (anchors & akBottom) {
        if (anchors & akTop)
            h += dh;
        else
            y += dh;
    }
    return QRect(x, y, w < 0 ? 0 : w, h < 0 ? 0 : h);
}

void AnchorKeeper::Place(QWidget* child, const QRect& rect, unsigned anchors) {
    entries_.push_back({child, rect, anchors});
    child->setGeometry(Anchored(rect, anchors, design_, parent_->size()));
}

bool AnchorKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent_ && event->type() == QEvent::Resize) Apply();
    return QObject::eventFilter(watched, event);
}

void AnchorKeeper::Apply() {
    const QSize now = parent_->size();
    for (const Entry& e : entries_) e.child->setGeometry(Anchored(e.rect, e.anchors, design_, now));
}
