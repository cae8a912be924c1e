#include "gui/CommandRunner.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <mutex>
#include <string>
#include <thread>

#include "core/ComPort.h"
#include "core/Status.h"
#include "gui/VclStatusBar.h"

namespace {

// The worker's status line. Each text goes to the window's status bar as a
// queued call, so the bar shows every text in its order without the worker
// ever waiting for a paint; Text() answers at once from the worker's side.
class ForwardingStatus : public IStatusBar {
public:
    ForwardingStatus(VclStatusBar& bar, const std::atomic<bool>& stop)
        : bar_(bar), stop_(stop), text_(bar.Text()) {}

    std::string Text() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    void SetText(const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ = text;
        }
        VclStatusBar* bar = &bar_;
        QMetaObject::invokeMethod(bar, [bar, text] { bar->SetText(text); }, Qt::QueuedConnection);
    }
    // The window's thread paints on its own; nothing to force from here.
    void Repaint() override {}
    bool StopRequested() const override { return stop_.load(); }

private:
    VclStatusBar& bar_;
    const std::atomic<bool>& stop_;
    mutable std::mutex mutex_;
    std::string text_;
};

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

TCommandRunner::TCommandRunner(VclStatusBar& bar, TComPort& port, QObject* parent)
    : QObject(parent), bar_(bar), port_(port) {}

TCommandRunner::~TCommandRunner() = default;

bool TCommandRunner::Run(const std::function<void(IStatusBar&)>& work) {
    if (busy_) return false;
    busy_ = true;
    stop_ = false;
    ForwardingStatus status(bar_, stop_);
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));

    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work(status);
        done = true;
        // Queued behind every status text the command set.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // A quit of the whole application also ends local loops; the command
    // still has to finish before anything it uses may go away.
    while (!done.load()) loop.exec();
    worker.join();
    // Input that reached the program while the command ran, but is still
    // waiting in its queues, is dropped too: it must not act afterwards.
    QCoreApplication::processEvents();

    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);
    stop_ = false;
    busy_ = false;
    emit Finished();
    return true;
}

void TCommandRunner::RequestStop() {
    if (busy_) stop_ = true;
}

bool TCommandRunner::eventFilter(QObject* watched, QEvent* event) {
    if (!busy_ || !IsUserInput(event->type())) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        RequestStop();
    // Taken, so that no shortcut or mnemonic acts on it either.
    event->accept();
    return true;
}
