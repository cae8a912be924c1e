#pragma once
// brennwerk-cli for the end-to-end tests of a production line: the program
// in the background with its output read as it comes, and the judge of its
// board records.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/Process.h"

namespace clitest {

// brennwerk-cli running in the background, its stdout and stderr read as
// they come, so that a test can act on what it says (stop a chip, kill it).
class Cli {
public:
    // `inChild` runs in the child before the program starts (a resource
    // limit, a signal disposition).
    Cli(const std::string& exe, const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (inChild) inChild();
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        fd_[0] = out[0];
        fd_[1] = err[0];
    }
    ~Cli() {
        if (pid_ > 0 && code_ == -2) {
            kill(pid_, SIGKILL);
            Finish(5000);
        }
        for (int fd : fd_)
            if (fd >= 0) close(fd);
    }

    // Reads until stderr holds `text` for the `count`-th time; false after timeoutMs.
    bool WaitForErr(const std::string& text, int count = 1, int timeoutMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Count(err, text) < size_t(count)) {
            if (std::chrono::steady_clock::now() > deadline || !Pump(50)) return Count(err, text) >= size_t(count);
        }
        return true;
    }
    // The same for stdout.
    bool WaitForOut(const std::string& text, int count = 1, int timeoutMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Count(out, text) < size_t(count)) {
            if (std::chrono::steady_clock::now() > deadline || !Pump(50)) return Count(out, text) >= size_t(count);
        }
        return true;
    }
    // Reads what comes for `ms`.
    void Collect(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline && Pump(20)) {
        }
    }
    void Signal(int sig) { kill(pid_, sig); }
    // Waits for the exit and the last output; the exit code, -1 after a
    // signal, -2 when it did not end in time (it is killed then).
    int Finish(int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Pump(50)) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                break;
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }

    std::string out, err;

    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

private:
    // One round of reading; false once both pipes are closed.
    bool Pump(int ms) {
        pollfd p[2];
        int n = 0;
        for (int fd : fd_)
            if (fd >= 0) p[n++] = {fd, POLLIN, 0};
        if (n == 0) return false;
        if (poll(p, nfds_t(n), ms) <= 0) return true;
        for (int j = 0; j < n; ++j) {
            if (!(p[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int i = p[j].fd == fd_[0] ? 0 : 1;
            char buf[65536];
            const ssize_t got = read(fd_[i], buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? out : err).append(buf, size_t(got));
            } else {
                close(fd_[i]);
                fd_[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int fd_[2] = {-1, -1};
    int code_ = -2;
};

// Python's json module as the judge of the log: each line must parse on its
// own; printed back is one line per record with the fields in a fixed order
// (time checked against the format, the SHA-256 against hashlib over the
// file the record names).
inline std::vector<std::string> ParseLog(const std::filesystem::path& log) {
    const char* script = R"PY(
import hashlib, json, re, sys
for line in open(sys.argv[1], 'rb'):
    r = json.loads(line.decode('utf-8'))
    assert line.endswith(b'\n') and b'\n' not in line[:-1]
    assert re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z', r['time']), r['time']
    assert isinstance(r['duration_ms'], int) and r['duration_ms'] >= 0
    sha = None
    if r['firmware'] is not None:
        data = open(r['firmware'], 'rb').read()
        assert r['firmware_size'] == len(data)
        sha = r['firmware_sha256'] == hashlib.sha256(data).hexdigest()
    print('|'.join(str(x) for x in [r['command'], r['port'], r['device'] is not None, r['product_id'],
          r['target'], r['uid'], r['firmware'], sha, r['serial'], r['exit_code'], r['status']]))
)PY";
    const sim::ProcessResult p = sim::RunProcess({"python3", "-c", script, log.string()}, 20000);
    EXPECT_EQ(p.exitCode, 0) << p.output;
    std::vector<std::string> lines;
    std::istringstream in(p.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace clitest
