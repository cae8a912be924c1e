#include "gui/CommandRunner.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <chrono>
#include <string>

#include "core/ComPort.h"
#include "core/Status.h"
#include "gui/VclStatusBar.h"
#include "platform/SerialDevice.h"

namespace {

std::atomic<uint32_t> portGraceMs{50};

// The worker's status line. A text that the command repaints goes to the
// window's status bar as a queued call, so the bar shows the texts in their
// order without the worker ever waiting for a paint; a text set without a
// repaint shows only if it is the last (Run sets that one), as a handler
// on the window's thread would show it. Text() answers at once from the
// worker's side.
class ForwardingStatus : public IStatusBar {
public:
    ForwardingStatus(VclStatusBar& bar, const std::atomic<bool>& stop)
        : bar_(bar), stop_(stop), text_(bar.Text()) {}

    std::string Text() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    void SetText(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = text;
    }
    void Repaint() override {
        const std::string text = Text();
        VclStatusBar* bar = &bar_;
        QMetaObject::invokeMethod(bar, [bar, text] { bar->SetText(text); }, Qt::QueuedConnection);
    }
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

void TCommandRunner::SetPortGrace(uint32_t ms) { portGraceMs = ms; }

TCommandRunner::TCommandRunner(VclStatusBar& bar, TComPort& port, QObject* parent)
    : QObject(parent), bar_(bar), port_(port), worker_([this] { WorkerLoop(); }) {}

TCommandRunner::~TCommandRunner() { Shutdown(kShutdownMs); }

void TCommandRunner::WorkerLoop() {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return;  // quit, and nothing left to do
            task = std::move(queue_.front());
            queue_.pop_front();
            running_ = true;
        }
        task.work();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
            if (task.done) finished_.push_back(std::move(task.done));
        }
        idle_.notify_all();
        QMetaObject::invokeMethod(this, &TCommandRunner::DeliverFinished, Qt::QueuedConnection);
    }
}

void TCommandRunner::DeliverFinished() {
    if (shutDown_) return;
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready.swap(finished_);
    }
    for (const auto& done : ready) done();
}

bool TCommandRunner::WaitIdle(std::unique_lock<std::mutex>& lock, uint32_t ms) {
    return idle_.wait_for(lock, std::chrono::milliseconds(ms),
                          [this] { return queue_.empty() && !running_; });
}

void TCommandRunner::Post(std::function<void()> work, std::function<void()> done, int kind) {
    if (shutDown_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    const bool idle = queue_.empty() && !running_;
    if (kind != 0 && !queue_.empty() && queue_.back().kind == kind) {
        // Not started yet: the newer work of the same kind takes its place.
        queue_.back() = Task{std::move(work), std::move(done), kind};
    } else {
        queue_.push_back(Task{std::move(work), std::move(done), kind});
        wake_.notify_one();
    }
    // Behind work that is taking its time, this one cannot be quick either.
    if (!idle) return;
    WaitIdle(lock, portGraceMs.load());
    lock.unlock();
    DeliverFinished();
}

bool TCommandRunner::PortWorkPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !queue_.empty() || running_;
}

bool TCommandRunner::Settle(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool idle = WaitIdle(lock, ms);
    lock.unlock();
    DeliverFinished();
    return idle;
}

void TCommandRunner::Shutdown(uint32_t ms) {
    if (shutDown_) return;
    shutDown_ = true;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // What is left goes on, but no longer waits for a network peer.
        if (!WaitIdle(lock, ms)) platform::AbandonNetworkWaits();
        quit_ = true;
        finished_.clear();
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
}

bool TCommandRunner::Run(const std::function<void(IStatusBar&)>& work) {
    if (busy_ || shutDown_) return false;
    busy_ = true;
    stop_ = false;
    emit Started();
    ForwardingStatus status(bar_, stop_);
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));

    QEventLoop loop;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(Task{[&] {
                                  work(status);
                                  // Queued behind every text the command showed;
                                  // the worker touches nothing of Run's after this.
                                  QMetaObject::invokeMethod(
                                      &loop,
                                      [&] {
                                          done = true;
                                          loop.quit();
                                      },
                                      Qt::QueuedConnection);
                              },
                              {}, 0});
    }
    wake_.notify_one();
    // A quit of the whole application also ends local loops; the command
    // still has to finish before anything it uses may go away.
    while (!done) loop.exec();
    // The command's last text, shown or not.
    bar_.SetText(status.Text());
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
