#pragma once
// The one thread that works on the port, so that the window's thread never
// waits for it: the window keeps painting, moving and answering the
// desktop's liveness ping whatever the port does.
//
// Two kinds of work go to it, in the order they were asked for:
//
// - A command (Run): one of the core's commands. The handler that starts it
//   waits in a local event loop, so it reads as one call and carries on
//   with the command's outcome. Meanwhile the user's input to the window is
//   dropped, not queued: a click on "alles Löschen" made during AUTO must
//   not erase the chip once AUTO is done. Esc asks the command to stop; so
//   does closing the window (the window closes once the command has
//   stopped). The cursor shows that the window is busy, Started and
//   Finished let the window disable its controls meanwhile.
// - Port work (Post): opening, closing and re-configuring the port, line
//   changes, the terminal's bytes. The handler does not wait for it beyond
//   a short grace, so a port that answers at once looks as if it had been
//   done in the handler, and one that hangs costs the window nothing. Work
//   of the same kind that still waits is replaced by the newest: typing a
//   baud rate re-opens the port once for the rate typed, not once a key.
//
// The worker owns the port and the shared buffers while it works; the
// window's thread must not touch them while Busy() or PortWorkPending().
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class IStatusBar;
class TComPort;
class VclStatusBar;

class TCommandRunner : public QObject {
    Q_OBJECT
public:
    TCommandRunner(VclStatusBar& bar, TComPort& port, QObject* parent = nullptr);
    // Shutdown(kShutdownMs) unless it ran already.
    ~TCommandRunner() override;

    // Runs `work` with a status line whose shown texts (those it repaints,
    // and its last) reach the window's status bar in their order. Returns
    // once `work` has ended. False, without running it, when a command is
    // already running.
    bool Run(const std::function<void(IStatusBar&)>& work);

    bool Busy() const { return busy_; }
    // Asks the running command to stop at its next block or wait.
    void RequestStop();
    bool StopRequested() const { return stop_.load(); }

    // Queues port work behind what is queued. `done` runs on the window's
    // thread once `work` has, unless newer work of the same non-zero `kind`
    // replaced it while it still waited. When the worker was idle, waits up
    // to the grace for it (the window's thread blocked that long at most).
    void Post(std::function<void()> work, std::function<void()> done = {}, int kind = 0);
    // Port work queued or under way.
    bool PortWorkPending() const;
    // Waits up to `ms` for all port work, then runs the `done` of what has
    // finished. True when nothing is left.
    bool Settle(uint32_t ms);
    // Ends the worker: waits up to `ms` for the work queued, then makes
    // network waits give up (a server that never answers or never reads
    // cannot hold the program's end) and joins it. `done` runs no more.
    void Shutdown(uint32_t ms);

    // How long Post waits at most, 50 ms unless set. Tests whose ports
    // answer at once set it high, so that what they see does not depend on
    // how busy the machine is.
    static void SetPortGrace(uint32_t ms);
    static constexpr uint32_t kShutdownMs = 500;

signals:
    // On the window's thread: a command is about to run, and has ended.
    void Started();
    void Finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Task {
        std::function<void()> work;
        std::function<void()> done;
        int kind = 0;
    };
    void WorkerLoop();
    // Runs the `done` of finished work, in order (window's thread).
    void DeliverFinished();
    bool WaitIdle(std::unique_lock<std::mutex>& lock, uint32_t ms);

    VclStatusBar& bar_;
    TComPort& port_;
    bool busy_ = false;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the worker: work queued, or quit
    std::condition_variable idle_;  // the window: a task has ended
    std::deque<Task> queue_;
    bool running_ = false;  // the worker is in a task
    bool quit_ = false;
    bool shutDown_ = false;  // window's thread only
    std::vector<std::function<void()>> finished_;
    std::thread worker_;
};
