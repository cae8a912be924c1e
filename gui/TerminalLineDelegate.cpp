#include "gui/TerminalLineDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

namespace {

// Lines up to this many characters are drawn as they are.
constexpr int kShortLine = 128;

// Cuts `opt.text` to a start that reaches past everything that can show:
// past the view's right edge, or past the item's own end where an elided
// line's "…" would stand. What is drawn within the view stays the same.
void CutToView(QStyleOptionViewItem& opt) {
    const int n = int(opt.text.size());
    if (n <= kShortLine) return;
    const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget);
    if (!view) return;
    const QRect visible = view->viewport()->rect();
    // Scrolled sideways: where the view begins inside the line is not worth
    // finding out for the rare user who scrolls; the whole line is drawn.
    if (opt.rect.left() < visible.left()) return;
    const QFontMetrics fm(opt.font);
    const int ellipsis = fm.horizontalAdvance(QChar(0x2026));
    const bool endShows = opt.rect.right() - 2 * ellipsis <= visible.right();
    const int need = (endShows ? opt.rect.width() : visible.right() - opt.rect.left() + 1) + ellipsis;
    for (int k = kShortLine; k < n; k *= 2) {
        const QString part = opt.text.left(k);
        if (fm.horizontalAdvance(part) > need) {
            opt.text = part;
            return;
        }
    }
}

}  // namespace

void TerminalLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    CutToView(opt);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}
