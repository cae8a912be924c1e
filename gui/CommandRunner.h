#pragma once
// Runs one of the core's commands on a worker thread while the window's
// thread goes on painting, moving and answering the desktop's liveness
// ping. The handler that starts it waits in a local event loop, so it reads
// as one call and carries on with the command's outcome.
//
// While a command runs, the user's input to the window is dropped, not
// queued: a click on "alles Löschen" made during AUTO must not erase the
// chip once AUTO is done. Esc asks the command to stop; so does closing the
// window (the window closes once the command has stopped). The cursor shows
// that the window is busy.
//
// The worker owns the port and the shared buffers until the command ends;
// the window's thread must not touch them meanwhile (the terminal's timer
// looks at Busy()).
#include <QObject>
#include <atomic>
#include <functional>

class IStatusBar;
class TComPort;
class VclStatusBar;
class QWidget;

class TCommandRunner : public QObject {
    Q_OBJECT
public:
    TCommandRunner(VclStatusBar& bar, TComPort& port, QObject* parent = nullptr);
    ~TCommandRunner() override;

    // Runs `work` with a status line whose texts reach the window's status
    // bar in their order. Returns once `work` has ended. False, without
    // running it, when a command is already running.
    bool Run(const std::function<void(IStatusBar&)>& work);

    bool Busy() const { return busy_; }
    // Asks the running command to stop at its next block or wait.
    void RequestStop();
    bool StopRequested() const { return stop_.load(); }

signals:
    // Emitted on the window's thread when a command has ended.
    void Finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VclStatusBar& bar_;
    TComPort& port_;
    bool busy_ = false;
    std::atomic<bool> stop_{false};
};
