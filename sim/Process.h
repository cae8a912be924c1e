#pragma once
// Child processes for tests that need the pty simulator or a peer program
// (stm32flash). Every wait has a deadline, so a hanging child cannot stall a
// test run: it is killed when the deadline passes.
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim {

struct ProcessResult {
    bool started = false;
    bool timedOut = false;  // killed at the deadline
    int exitCode = -1;      // -1 when killed by a signal
    int signal = 0;
    std::string output;     // stdout and stderr, interleaved
};

// Runs argv[0] (searched in PATH) to completion or until timeoutMs.
ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs);

// brennwerk-sim running in the background.
class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();  // SIGKILL if still running
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts `exe` with `args` and waits up to timeoutMs for the pty path on
    // its first output line. False (and the child killed) otherwise.
    bool Start(const std::string& exe, const std::vector<std::string>& args, int timeoutMs = 5000);
    const std::string& PtyPath() const { return pty_; }
    pid_t Pid() const { return pid_; }
    bool Running();

    // Sends `sig` and waits up to timeoutMs for the exit; SIGKILL after that.
    // Returns the exit code (-1 after a signal or a kill).
    int Stop(int sig, int timeoutMs = 5000);
    // Waits up to timeoutMs for the child to exit by itself; -2 on time-out
    // (the child keeps running).
    int Wait(int timeoutMs);
    // What the child wrote to stderr so far.
    std::string Stderr();

private:
    void DrainStderr();

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string pty_, errText_;
};

}  // namespace sim
