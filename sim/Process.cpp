#include "sim/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sim {
namespace {

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> v;
    for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// Forks and execs; the child's stdout and stderr go to the given pipes
// (the same one for both when err < 0). stdin is /dev/null.
pid_t Spawn(const std::vector<std::string>& args, int outWrite, int errWrite) {
    auto argv = Argv(args);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Own process group, so that a kill reaches what the child starts too.
    setpgid(0, 0);
    const int nul = open("/dev/null", O_RDONLY);
    if (nul >= 0) dup2(nul, 0);
    dup2(outWrite, 1);
    dup2(errWrite >= 0 ? errWrite : outWrite, 2);
    execvp(argv[0], argv.data());
    _exit(127);
}

void Decode(int status, int& code, int& sig) {
    if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        sig = 0;
    } else if (WIFSIGNALED(status)) {
        code = -1;
        sig = WTERMSIG(status);
    }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& args, int timeoutMs) {
    ProcessResult r;
    if (args.empty()) return r;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return r;
    const pid_t pid = Spawn(args, p[1], -1);
    close(p[1]);
    if (pid < 0) {
        close(p[0]);
        return r;
    }
    r.started = true;
    const long long deadline = NowMs() + timeoutMs;
    char buf[4096];
    bool open = true;
    while (open) {
        const long long left = deadline - NowMs();
        if (left <= 0) {
            r.timedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        pollfd f{p[0], POLLIN, 0};
        const int n = poll(&f, 1, int(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        const ssize_t got = read(p[0], buf, sizeof buf);
        if (got > 0)
            r.output.append(buf, size_t(got));
        else if (got == 0 || errno != EINTR)
            open = false;  // the child (and its children) closed the pipe
    }
    close(p[0]);
    int status = 0;
    // After EOF the child may still be exiting: give it the rest of the time.
    for (;;) {
        const pid_t w = waitpid(pid, &status, r.timedOut ? 0 : WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return r;
        if (NowMs() >= deadline) {
            r.timedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    Decode(status, r.exitCode, r.signal);
    return r;
}

SimProcess::~SimProcess() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

bool SimProcess::Start(const std::string& exe, const std::vector<std::string>& args, int timeoutMs) {
    // A second start on the same object begins afresh: a child still running
    // is ended, and the new one is tracked (and killed at the end) again.
    if (pid_ > 0 && !exited_) Stop(SIGKILL, 1000);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    pid_ = -1;
    out_ = err_ = -1;
    status_ = 0;
    exited_ = false;
    pty_.clear();
    errText_.clear();
    int o[2], e[2];
    if (pipe2(o, O_CLOEXEC) != 0) return false;
    if (pipe2(e, O_CLOEXEC) != 0) {
        close(o[0]);
        close(o[1]);
        return false;
    }
    // A full pipe must not stall the simulator: its log lines are dropped
    // instead (the flag is shared with the child's end).
    fcntl(e[1], F_SETFL, fcntl(e[1], F_GETFL) | O_NONBLOCK);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = Spawn(all, o[1], e[1]);
    close(o[1]);
    close(e[1]);
    out_ = o[0];
    err_ = e[0];
    fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
    if (pid_ < 0) return false;

    const long long deadline = NowMs() + timeoutMs;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const long long left = deadline - NowMs();
        if (left <= 0) break;
        pollfd f{out_, POLLIN, 0};
        if (poll(&f, 1, int(left)) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) break;  // exited before printing
        line.append(buf, size_t(n));
    }
    const auto nl = line.find('\n');
    if (nl == std::string::npos || nl == 0) {
        DrainStderr();
        Stop(SIGKILL, 1000);
        return false;
    }
    pty_ = line.substr(0, nl);
    return true;
}

bool SimProcess::Running() {
    if (pid_ <= 0 || exited_) return false;
    const pid_t w = waitpid(pid_, &status_, WNOHANG);
    if (w == pid_) exited_ = true;
    return !exited_;
}

int SimProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const long long deadline = NowMs() + timeoutMs;
    while (!exited_) {
        if (!Running()) break;
        if (NowMs() >= deadline) return -2;
        usleep(2000);
    }
    int code = -1, sig = 0;
    Decode(status_, code, sig);
    return code;
}

int SimProcess::Stop(int sig, int timeoutMs) {
    if (pid_ <= 0) return -1;
    if (!exited_) kill(pid_, sig);
    int code = Wait(timeoutMs);
    if (code == -2) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        exited_ = true;
        code = -1;
    }
    DrainStderr();
    return code;
}

void SimProcess::DrainStderr() {
    if (err_ < 0) return;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(err_, buf, sizeof buf);
        if (n <= 0) break;
        errText_.append(buf, size_t(n));
    }
}

std::string SimProcess::Stderr() {
    DrainStderr();
    return errText_;
}

}  // namespace sim
