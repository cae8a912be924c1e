// brennwerk-sim: the virtual chip on a pseudo-terminal, or behind an RFC 2217
// server (--rfc2217), in real time.
//
// The first line on stdout is the pty's path (or the rfc2217:// address). A
// host (Brennwerk, stm32flash, a terminal program) opens that path like a
// serial port. A pty has no modem lines, so the chip's reset and boot pins
// never move: it stays in whatever it started as (the bootloader unless
// --start app) until a command resets it or Go starts the application. Over
// RFC 2217 the host's DTR and RTS reach the pins (sim/Rfc2217Server.h).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/Paths.h"
#include "sim/ChipModel.h"
#include "sim/Rfc2217Server.h"
#include "sim/SimOptions.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

sim::Micros MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return sim::Micros(ts.tv_sec) * 1000000u + sim::Micros(ts.tv_nsec) / 1000u;
}

class PortLink {
public:
    ~PortLink() { Remove(); }
    // A symbolic link to `target`, or with asText a small file holding it.
    bool Create(const std::string& dir, int com, const std::string& target, bool asText, std::string& error) {
        std::string folder = dir.empty() ? platform::ExecutableDir() : dir;
        if (!folder.empty() && folder.back() != '/') folder += '/';
        folder += "ports";
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot create " + folder + ": " + std::strerror(errno);
            return false;
        }
        path_ = folder + "/COM" + std::to_string(com);
        // An entry left over by a simulator that was killed is replaced.
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && OwnText(path_))))
            unlink(path_.c_str());
        if (asText) {
            text_ = target + "\n" + kMark + " " + std::to_string(getpid()) + "; removed when it exits\n";
            const std::string tmp = path_ + ".tmp";
            bool ok = false;
            {
                std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
                ok = bool(f << text_) && bool(f.flush());
            }
            if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
                error = "cannot create " + path_ + ": " + std::strerror(errno);
                unlink(tmp.c_str());
                path_.clear();
                return false;
            }
            target_ = target;
            return true;
        }
        if (symlink(target.c_str(), path_.c_str()) != 0) {
            error = "cannot create " + path_ + ": " + std::strerror(errno);
            path_.clear();
            return false;
        }
        target_ = target;
        return true;
    }
    void Remove() {
        if (path_.empty()) return;
        // Only our own entry: another simulator may have taken the name since.
        if (!text_.empty()) {
            if (ReadText(path_) == text_) unlink(path_.c_str());
            path_.clear();
            return;
        }
        char buf[4096];
        const ssize_t n = readlink(path_.c_str(), buf, sizeof buf - 1);
        if (n >= 0 && std::string(buf, size_t(n)) == target_) unlink(path_.c_str());
        path_.clear();
    }

private:
    static constexpr const char* kMark = "# written by brennwerk-sim, process";
    static std::string ReadText(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::ostringstream all;
        all << f.rdbuf();
        return all.str();
    }
    static bool OwnText(const std::string& path) {
        return ReadText(path).find(kMark) != std::string::npos;
    }

    std::string path_, target_, text_;
};

class Server {
public:
    Server(sim::ChipModel& chip, bool verbose) : chip_(chip), verbose_(verbose) {}

    bool Open(std::string& slave, std::string& error) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            error = std::string("no pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        const char* name = ptsname(master_);
        if (!name) {
            error = "ptsname failed";
            return false;
        }
        slave = name;
        // Raw on both ends from the start, so that nothing the chip sends is
        // echoed or translated before the host has set its own mode. The
        // settings belong to the pty and survive the host's re-opens.
        termios tio{};
        if (tcgetattr(master_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(master_, TCSANOW, &tio);
        }
        // Opening and closing the slave once puts the master into the
        // hang-up state that tells "no host" from "host present".
        const int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s >= 0) close(s);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    // Runs until a signal, or the host closes and exitOnClose is set.
    void Run(bool exitOnClose) {
        sigset_t block, orig;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGHUP);
        sigprocmask(SIG_BLOCK, &block, &orig);
        const sim::Micros t0 = MonotonicUs();
        auto now = [&] { return MonotonicUs() - t0; };
        std::vector<sim::ChipModel::OutByte> out;
        uint8_t buf[4096];

        while (!g_stop) {
            const sim::Micros t = now();
            out.clear();
            chip_.TakeOutput(t, out);
            for (const auto& o : out)
                if (hostOpen_) pending_.push_back(o.byte);  // else lost on the line
            Flush();
            Report();

            sim::Micros next = std::min(chip_.NextEventTime(), chip_.NextOutputTime());
            int timeoutMs = 100;
            if (next != sim::kNever) timeoutMs = next <= t ? 0 : int(std::min<sim::Micros>((next - t + 999) / 1000, 100));

            // A host that is there now counts as open, even if it goes again
            // before the blocking wait below returns.
            pollfd q{master_, 0, 0};
            if (!hostOpen_ && poll(&q, 1, 0) >= 0 && !(q.revents & POLLHUP)) SetHostOpen(true);

            pollfd p{master_, short(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
            timespec ts{timeoutMs / 1000, long(timeoutMs % 1000) * 1000000L};
            if (next != sim::kNever && next > t && next - t < 1000) ts = {0, long(next - t) * 1000L};
            const int r = ppoll(&p, 1, &ts, &orig);
            if (r < 0) continue;  // EINTR: a signal, checked above
            if (p.revents & POLLIN) {
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0) {
                    SetHostOpen(true);
                    const sim::Micros at = now();
                    for (ssize_t i = 0; i < n; ++i) chip_.HostSend(at, buf[i]);
                    continue;
                }
            }
            if (p.revents & POLLHUP) {
                if (hostOpen_) {
                    SetHostOpen(false);
                    if (exitOnClose) break;
                }
                // The master reports the hang-up at once and keeps doing so:
                // wait a little instead of spinning.
                timespec pause{0, 5 * 1000000L};
                if (next != sim::kNever && next > t && next - t < 5000) pause.tv_nsec = long(next - t) * 1000L;
                ppoll(nullptr, 0, &pause, &orig);
            } else if (!hostOpen_) {
                SetHostOpen(true);
            }
        }
        sigprocmask(SIG_SETMASK, &orig, nullptr);
    }

    ~Server() {
        if (master_ >= 0) close(master_);
    }

private:
    void SetHostOpen(bool open) {
        if (open == hostOpen_) return;
        hostOpen_ = open;
        if (!open) pending_.clear();
        if (verbose_) std::fprintf(stderr, "brennwerk-sim: host %s the port\n", open ? "opened" : "closed");
    }

    void Flush() {
        while (!pending_.empty()) {
            const ssize_t w = write(master_, pending_.data(), pending_.size());
            if (w > 0) {
                pending_.erase(pending_.begin(), pending_.begin() + w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EAGAIN) pending_.clear();  // host gone
            return;
        }
    }

    void Report() {
        if (!verbose_) return;
        const auto& resets = chip_.Resets();
        for (; resets_ < resets.size(); ++resets_)
            std::fprintf(stderr, "brennwerk-sim: %.3f ms reset (%s) -> %s\n", resets[resets_].at / 1000.0,
                         resets[resets_].cause.c_str(), ModeName(resets[resets_].into));
        const auto& cmds = chip_.Commands();
        // The last record may still be running; report those before it.
        for (; cmds_ + 1 < cmds.size(); ++cmds_)
            std::fprintf(stderr, "brennwerk-sim: %.3f ms command 0x%02X %s\n", cmds[cmds_].at / 1000.0,
                         cmds[cmds_].code, cmds[cmds_].completed ? "done" : "refused");
    }

    sim::ChipModel& chip_;
    bool verbose_;
    int master_ = -1;
    bool hostOpen_ = false;
    std::vector<uint8_t> pending_;
    size_t resets_ = 0, cmds_ = 0;
};

int Dump(const sim::SimOptions& opts, const sim::ChipModel& chip) {
    std::string error;
    if (!opts.dumpFile.empty() && !sim::SaveFlashImage(opts.dumpFile, chip.Flash(), error)) {
        std::fprintf(stderr, "brennwerk-sim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, so that a stop request during start-up still dumps.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    sim::SimOptions opts;
    std::string error;
    if (!sim::ParseSimOptions(argc, argv, opts, error)) {
        std::fprintf(stderr, "brennwerk-sim: %s\n\n%s", error.c_str(), sim::SimUsage().c_str());
        return 2;
    }
    if (opts.help) {
        std::fputs(sim::SimUsage().c_str(), stdout);
        return 0;
    }

    sim::ChipModel chip(opts.chip);
    chip.Fault() = opts.faults;
    if (!opts.flashFile.empty() &&
        !sim::LoadFlashImage(opts.flashFile, opts.chip.flashBase, chip.Flash(), error)) {
        std::fprintf(stderr, "brennwerk-sim: %s\n", error.c_str());
        return 2;
    }
    chip.SetReadProtected(opts.readProtected);
    chip.SetWriteProtected(opts.writeProtected);

    if (opts.rfc2217Port >= 0) {
        sim::Rfc2217Server net(chip, opts.verbose);
        net.Fault() = opts.serverFaults;
        net.SetLinesFollowConnection(opts.linesFollowConnection);
        if (!net.Listen(opts.listenAddr, uint16_t(opts.rfc2217Port), error)) {
            std::fprintf(stderr, "brennwerk-sim: %s\n", error.c_str());
            return 1;
        }
        PortLink link;
        if (opts.linkCom >= 0 && !link.Create(opts.linkDir, opts.linkCom, net.Url(), true, error)) {
            std::fprintf(stderr, "brennwerk-sim: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", net.Url().c_str());
        std::fflush(stdout);
        net.Run([] { return g_stop != 0; }, opts.exitOnClose);
        link.Remove();
        return Dump(opts, chip);
    }

    Server server(chip, opts.verbose);
    std::string slave;
    if (!server.Open(slave, error)) {
        std::fprintf(stderr, "brennwerk-sim: %s\n", error.c_str());
        return 1;
    }
    PortLink link;
    if (opts.linkCom >= 0 && !link.Create(opts.linkDir, opts.linkCom, slave, false, error)) {
        std::fprintf(stderr, "brennwerk-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);

    server.Run(opts.exitOnClose);

    link.Remove();
    return Dump(opts, chip);
}
