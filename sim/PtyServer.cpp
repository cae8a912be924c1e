#include "sim/PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

constexpr Micros kLongestWaitUs = 100000;

}  // namespace

PtyServer::PtyServer(ChipModel& chip, bool verbose) : chip_(chip), log_(verbose) {}

PtyServer::~PtyServer() {
    if (master_ >= 0) close(master_);
}

bool PtyServer::Open(std::string& error) {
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
    path_ = name;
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

void PtyServer::Run(const std::function<bool()>& stop, bool exitOnClose) {
    LoopWait wait;
    const Micros t0 = RealTimeUs() - chip_.Now();  // the chip's timeline goes on from where it is
    auto now = [&] { return std::max(RealTimeUs() - t0, chip_.Now()); };
    std::vector<ChipModel::OutByte> out;
    uint8_t buf[4096];

    while (!stop()) {
        const Micros t = now();
        out.clear();
        chip_.TakeOutput(t, out);
        if (hostOpen_) Queue(out);  // else lost on the line
        Flush();
        log_.Chip(chip_);

        const Micros next = std::min(chip_.NextEventTime(), chip_.NextOutputTime());
        const Micros waitUs = next == kNever ? kLongestWaitUs : next <= t ? 0 : std::min(next - t, kLongestWaitUs);

        // A host that is there now counts as open, even if it goes again
        // before the blocking wait below returns.
        pollfd q{master_, 0, 0};
        if (!hostOpen_ && poll(&q, 1, 0) >= 0 && !(q.revents & POLLHUP)) SetHostOpen(true);

        // The host's bytes are taken only while the wire has room for them:
        // a host that sends faster than the line carries waits, as at a UART.
        const size_t room = std::min(chip_.RoomOnTheWire(), sizeof buf);
        pollfd p{master_, short((room ? POLLIN : 0) | (pending_.empty() ? 0 : POLLOUT)), 0};
        if (wait.Wait(&p, 1, waitUs) < 0) continue;  // a signal: `stop` decides
        if (p.revents & POLLIN) {
            const ssize_t n = read(master_, buf, room);
            if (n > 0) {
                SetHostOpen(true);
                const Micros at = now();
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
            wait.Wait(nullptr, 0, next != kNever && next > t ? std::min<Micros>(next - t, 5000) : 5000);
        } else if (!hostOpen_) {
            SetHostOpen(true);
        }
    }
    log_.Chip(chip_, true);
}

void PtyServer::SetHostOpen(bool open) {
    if (open == hostOpen_) return;
    hostOpen_ = open;
    if (!open) pending_.clear();
    if (!open) log_.Chip(chip_, true);
    log_.Note("host %s the port", open ? "opened" : "closed");
}

void PtyServer::Queue(const std::vector<ChipModel::OutByte>& bytes) {
    for (const auto& o : bytes) {
        if (pending_.size() >= kMaxBuffered) return;
        pending_.push_back(o.byte);
    }
}

void PtyServer::Flush() {
    size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t w = write(master_, pending_.data() + done, pending_.size() - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) done = pending_.size();  // host gone
        break;
    }
    pending_.erase(pending_.begin(), pending_.begin() + long(done));
}

}  // namespace sim
