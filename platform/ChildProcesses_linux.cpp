#include "platform/ChildProcesses.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ConsoleIO.h"

namespace platform {
namespace {

struct Child {
    pid_t pid = -1;
    int fd[2] = {-1, -1};  // stdout, stderr
    std::string pending[2];
    bool exited = false;
    int code = -1;
};

void Deliver(const ChildCallbacks& cb, size_t index, bool err, std::string& pending, bool flush) {
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending.erase(0, nl + 1);
        if (cb.Line) cb.Line(index, err, line);
    }
    if (flush && !pending.empty()) {
        if (cb.Line) cb.Line(index, err, pending);
        pending.clear();
    }
}

}  // namespace

std::vector<int> RunSelfInParallel(const std::vector<std::vector<std::string>>& argLists,
                                   const ChildCallbacks& cb) {
    std::vector<Child> kids(argLists.size());
    for (size_t i = 0; i < kids.size(); ++i) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0) continue;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            continue;
        }
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // A group of its own: a Ctrl+C at the terminal reaches the
            // parent alone, which passes each stop on once, so that a
            // station's child counts one Ctrl+C as one. And it ends with
            // the parent, whatever ends that.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);  // gone before the line above
            dup2(out[1], 1);
            dup2(err[1], 2);
            std::vector<char*> argv;
            static char self[] = "/proc/self/exe";
            argv.push_back(self);
            for (const std::string& a : argLists[i]) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(self, argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        if (pid < 0) {
            close(out[0]);
            close(err[0]);
            continue;
        }
        kids[i].pid = pid;
        kids[i].fd[0] = out[0];
        kids[i].fd[1] = err[0];
    }
    for (size_t i = 0; i < kids.size(); ++i)
        if (kids[i].pid < 0) {
            kids[i].exited = true;
            if (cb.Exited) cb.Exited(i, -1);
        }

    int stopsPassed = 0;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::pair<size_t, int>> who;
        for (size_t i = 0; i < kids.size(); ++i)
            for (int s = 0; s < 2; ++s)
                if (kids[i].fd[s] >= 0) {
                    fds.push_back({kids[i].fd[s], POLLIN, 0});
                    who.emplace_back(i, s);
                }
        bool running = false;
        for (const Child& k : kids) running |= !k.exited;
        if (fds.empty() && !running) break;

        if (!fds.empty()) {
            if (poll(fds.data(), fds.size(), 100) > 0) {
                for (size_t j = 0; j < fds.size(); ++j) {
                    if (!(fds[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    Child& k = kids[who[j].first];
                    const int s = who[j].second;
                    char buf[4096];
                    const ssize_t n = read(k.fd[s], buf, sizeof buf);
                    if (n > 0) {
                        k.pending[s].append(buf, size_t(n));
                        Deliver(cb, who[j].first, s == 1, k.pending[s], false);
                    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                        close(k.fd[s]);
                        k.fd[s] = -1;
                        Deliver(cb, who[j].first, s == 1, k.pending[s], true);
                    }
                }
            }
        } else {
            usleep(20000);
        }

        // Every stop request once: a second Ctrl+C means more than the first.
        for (; stopsPassed < StopRequests(); ++stopsPassed)
            for (const Child& k : kids)
                if (!k.exited) kill(k.pid, SIGTERM);
        for (size_t i = 0; i < kids.size(); ++i) {
            Child& k = kids[i];
            // Report an exit only once both pipes are drained, so that a
            // child's last lines come before its exit.
            if (k.exited || k.fd[0] >= 0 || k.fd[1] >= 0) continue;
            int status = 0;
            if (waitpid(k.pid, &status, 0) == k.pid) {
                k.exited = true;
                k.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                if (cb.Exited) cb.Exited(i, k.code);
            }
        }
        if (cb.Tick) cb.Tick();
    }
    std::vector<int> codes;
    for (const Child& k : kids) codes.push_back(k.code);
    return codes;
}

}  // namespace platform
