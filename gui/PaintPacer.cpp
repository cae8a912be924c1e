#include "gui/PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

PaintPacer::PaintPacer(QWidget* window, int intervalMs) : QObject(window), window_(window), intervalMs_(intervalMs) {
    window->installEventFilter(this);
}

bool PaintPacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::UpdateRequest) return QObject::eventFilter(watched, event);
    if (held_) return true;  // the request that ends the hold follows
    const qint64 since = drawn_.isValid() ? drawn_.elapsed() : intervalMs_;
    if (!streaming_ || since >= intervalMs_ || released_) {
        released_ = false;
        drawn_.restart();
        return false;
    }
    // The window's repaint manager sends no new request until this one has
    // been handled: send it when the interval is over.
    held_ = true;
    QTimer::singleShot(int(intervalMs_ - since), this, [this] {
        held_ = false;
        released_ = true;
        QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    });
    return true;
}
