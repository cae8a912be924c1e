// Serial devices on Linux through termios. termios2 (with BOTHER) carries
// any baud rate, standard or not; glibc's <termios.h> would clash with it,
// so this file speaks to the driver with ioctl alone.
#include "platform/SerialDevice.h"

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/RemoteSerial.h"
#include "platform/Tick.h"

#include <asm/termbits.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Waits at least this long are taken by a blocking read on the second
// descriptor, which the driver ends after VTIME (100 ms) at the latest; the
// margin covers the driver's timer granularity, so no wait overruns its
// deadline. Shorter waits poll.
constexpr uint32_t kBlockingReadMinMs = 120;

class LinuxSerialDevice : public SerialDevice {
public:
    // fd: non-blocking, for everything; waitFd: a blocking description of
    // the same device (or -1), for reads that wait.
    LinuxSerialDevice(int fd, int waitFd) : fd_(fd), waitFd_(waitFd) {}
    ~LinuxSerialDevice() override {
        if (waitFd_ >= 0) close(waitFd_);
        flock(fd_, LOCK_UN);
        close(fd_);
    }

    bool GetState(LineSettings& s) override {
        struct termios2 tio {};
        if (ioctl(fd_, TCGETS2, &tio) != 0) return false;
        s.BaudRate = tio.c_ospeed;
        switch (tio.c_cflag & CSIZE) {
            case CS5: s.ByteSize = 5; break;
            case CS6: s.ByteSize = 6; break;
            case CS7: s.ByteSize = 7; break;
            default: s.ByteSize = 8; break;
        }
        if (!(tio.c_cflag & PARENB))
            s.Parity = 0;
        else if (tio.c_cflag & CMSPAR)
            s.Parity = (tio.c_cflag & PARODD) ? 3 : 4;
        else
            s.Parity = (tio.c_cflag & PARODD) ? 1 : 2;
        s.StopBits = (tio.c_cflag & CSTOPB) ? 2 : 0;
        return true;
    }

    bool SetState(const LineSettings& s) override {
        struct termios2 tio {};
        if (ioctl(fd_, TCGETS2, &tio) != 0) return false;
        // Raw bytes: no line editing, no translation, no software flow control.
        tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                 IXON | IXOFF | IXANY | INPCK);
        tio.c_oflag &= ~tcflag_t(OPOST);
        tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // Reads on the non-blocking descriptor return at once whatever this
        // says; a read on the blocking one returns at the first byte or
        // after 100 ms.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 1;
        tio.c_cflag |= CREAD | CLOCAL;

        tio.c_cflag &= ~tcflag_t(CSIZE);
        switch (s.ByteSize) {
            case 5: tio.c_cflag |= CS5; break;
            case 6: tio.c_cflag |= CS6; break;
            case 7: tio.c_cflag |= CS7; break;
            default: tio.c_cflag |= CS8; break;
        }
        tio.c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR);
        switch (s.Parity) {
            case 0: break;
            case 1: tio.c_cflag |= PARENB | PARODD; break;
            case 2: tio.c_cflag |= PARENB; break;
            case 3: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
            case 4: tio.c_cflag |= PARENB | CMSPAR; break;
            default: return false;
        }
        // One and a half stop bits exist only for 5-bit bytes; like two here.
        if (s.StopBits == 0)
            tio.c_cflag &= ~tcflag_t(CSTOPB);
        else
            tio.c_cflag |= CSTOPB;

        tio.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
        tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        tio.c_ospeed = s.BaudRate;
        tio.c_ispeed = s.BaudRate;
        // Only settings of our own make the blocking read safe: another
        // VMIN could make it wait for ever.
        timedReads_ = ioctl(fd_, TCSETS2, &tio) == 0;
        return timedReads_;
    }

    bool InQueue(uint32_t& count) override {
        int n = 0;
        if (ioctl(fd_, FIONREAD, &n) != 0 || n < 0) {
            count = 0;
            return false;
        }
        count = uint32_t(n);
        return true;
    }

    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        got = 0;
        if (n == 0) return true;
        ssize_t r;
        do {
            r = read(fd_, buffer, n);
        } while (r < 0 && errno == EINTR);
        if (r < 0) return errno == EAGAIN;
        got = uint32_t(r);
        return true;
    }

    // Each pass takes what has come; between passes the wait sleeps until
    // the next bytes arrive (a blocking read while the deadline is far, a
    // poll near it), so the call ends with the last byte it waits for.
    // The time in which the bytes cannot all be in is slept through: a tty
    // wakes its reader at every byte that lands, which costs more CPU than
    // the bytes are worth.
    bool ReadWithin(uint8_t* buffer, uint32_t n, uint32_t timeoutMs, uint32_t& got,
                    uint32_t atLeast, uint32_t quietMs) override {
        got = 0;
        if (n == 0) return true;
        const uint32_t want = atLeast < 1 ? 1 : atLeast > n ? n : atLeast;
        const uint32_t start = GetTickCount();
        if (quietMs > 0 && quietMs < timeoutMs) Sleep(quietMs);
        for (;;) {
            const uint32_t spent = GetTickCount() - start;
            const uint32_t left = spent >= timeoutMs ? 0 : timeoutMs - spent;
            if (left >= kBlockingReadMinMs && timedReads_ && waitFd_ >= 0) {
                // One call: returns with the first bytes, or empty after VTIME.
                const ssize_t r = read(waitFd_, buffer + got, n - got);
                if (r > 0) {
                    got += uint32_t(r);
                } else if (r < 0 && errno != EINTR && errno != EAGAIN) {
                    // A hung-up peer fails at once; do not turn the wait into a spin.
                    Sleep(5);
                    return got > 0;
                }
            } else {
                if (left > 0 && !PollIn(left)) return true;  // nothing came in time
                uint32_t part = 0;
                const bool ok = Read(buffer + got, n - got, part);
                got += part;
                if (!ok) return got > 0;
            }
            if (got >= want) return true;
            if (GetTickCount() - start >= timeoutMs) return true;
        }
    }

    bool Write(const uint8_t* data, uint32_t n, uint32_t& written) override {
        written = 0;
        while (written < n) {
            ssize_t w = write(fd_, data + written, n - written);
            if (w > 0) {
                written += uint32_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno == EAGAIN) {
                // The driver's queue is full: wait for room, as a blocking
                // write would.
                pollfd p{fd_, POLLOUT, 0};
                if (poll(&p, 1, 1000) < 0 && errno != EINTR) return false;
                if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
                continue;
            }
            return false;
        }
        return true;
    }

    bool Purge() override { return ioctl(fd_, TCFLSH, TCIOFLUSH) == 0; }

    bool SetDTR(bool on) override { return ModemLine(TIOCM_DTR, on); }
    bool SetRTS(bool on) override { return ModemLine(TIOCM_RTS, on); }
    // TIOCSBRK/TIOCCBRK rather than tcsendbreak, whose length the driver
    // rounds to its own units.
    bool SetBreak(bool on) override { return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0; }

    bool WaitEvent(uint32_t& mask) override {
        mask = 0;
        int before = 0;
        if (ioctl(fd_, TIOCMGET, &before) != 0) return false;
        if (ioctl(fd_, TIOCMIWAIT, TIOCM_RNG | TIOCM_DSR | TIOCM_CD | TIOCM_CTS) != 0)
            return false;
        int after = 0;
        if (ioctl(fd_, TIOCMGET, &after) != 0) return false;
        const int changed = before ^ after;
        if (changed & TIOCM_CTS) mask |= EV_CTS;
        if (changed & TIOCM_DSR) mask |= EV_DSR;
        if (changed & TIOCM_CD) mask |= EV_RLSD;
        if (changed & TIOCM_RNG) mask |= EV_RING;
        return true;
    }

    void WaitReadable(uint32_t timeoutMs) override { PollIn(timeoutMs); }

    DataSignal Signal() override { return {DataSignal::Descriptor, fd_}; }

private:
    bool ModemLine(int bit, bool on) { return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0; }

    // Sleeps until bytes wait or `timeoutMs` have passed; false when the
    // time ran out. A hung-up peer makes poll return at once: then a little
    // of the time passes, so that no caller's wait turns into a spin.
    bool PollIn(uint32_t timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        int r;
        do {
            r = poll(&p, 1, int(timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : timeoutMs));
        } while (r < 0 && errno == EINTR);
        if (r == 0) return false;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
            Sleep(timeoutMs < 5 ? timeoutMs : 5);
        return true;
    }

    int fd_;
    int waitFd_;
    bool timedReads_ = false;
};

// A second open file description of the same device, blocking, for timed
// reads; O_NONBLOCK belongs to the description, so the first stays as it is.
// Opened non-blocking (a blocking open may wait for the carrier), then
// switched. -1 when that fails: waits then poll instead.
int OpenWaitDescriptor(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void AskForLowLatency(int fd) {
    // USB adapters otherwise hold received bytes back for up to 16 ms.
    struct serial_struct ss {};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
    if (ss.flags & ASYNC_LOW_LATENCY) return;
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &ss);
}

}  // namespace

std::string SerialDevicePath(int port) {
    if (port < 0) return {};
    const std::string named = PortDevicePath(port);
    if (!named.empty()) return named;
    const std::string link = PortEntryPath(port);
    if (!link.empty()) return link;
    if (port >= 1 && port <= 16) return "/dev/ttyUSB" + std::to_string(port - 1);
    if (port >= 17 && port <= 32) return "/dev/ttyACM" + std::to_string(port - 17);
    if (port >= 33 && port <= 64) return "/dev/ttyS" + std::to_string(port - 33);
    return {};
}

std::string SerialDeviceTarget(int port) {
    const std::string named = PortDevicePath(port);
    if (!named.empty()) return named;
    const std::string remote = RemotePortAddress(port);
    if (!remote.empty()) return remote;
    const std::string path = SerialDevicePath(port);
    std::string resolved;
    return !path.empty() && ResolvePath(path, resolved) ? resolved : path;
}

std::vector<int> PortsHeldByOtherProcesses(const std::vector<int>& ports) {
    // The devices behind the numbers; most numbers lead to none.
    std::vector<std::pair<int, dev_t>> devices;
    for (int port : ports) {
        const std::string path = SerialDevicePath(port);
        struct stat st {};
        if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            devices.push_back({port, st.st_rdev});
    }
    std::vector<bool> held(devices.size(), false);
    DIR* proc = devices.empty() ? nullptr : opendir("/proc");
    if (proc) {
        const std::string self = std::to_string(getpid());
        while (const dirent* p = readdir(proc)) {
            const std::string pid = p->d_name;
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
                continue;
            const std::string fdDir = "/proc/" + pid + "/fd/";
            DIR* fds = opendir(fdDir.c_str());
            if (!fds) continue;  // gone, or not ours to look at
            while (const dirent* f = readdir(fds)) {
                if (f->d_name[0] == '.') continue;
                struct stat st {};
                // stat follows the descriptor's link to the file it has open.
                if (stat((fdDir + f->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
                for (size_t i = 0; i < devices.size(); ++i)
                    if (devices[i].second == st.st_rdev) held[i] = true;
            }
            closedir(fds);
        }
        closedir(proc);
    }
    std::vector<int> result;
    for (size_t i = 0; i < devices.size(); ++i)
        if (held[i]) result.push_back(devices[i].first);
    return result;
}

bool PortHeldByOtherProcess(int port) { return !PortsHeldByOtherProcesses({port}).empty(); }

std::unique_ptr<SerialDevice> OpenSystemSerialDevice(const std::string& name) {
    const std::string path = SerialDevicePath(PortNumberOfName(name));
    if (path.empty()) return nullptr;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Exclusive: flock keeps out other well-behaved programs (root ignores
    // TIOCEXCL), TIOCEXCL the rest.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) {  // not a terminal at all
        close(fd);
        return nullptr;
    }
    // Before TIOCEXCL, which would refuse this second open.
    const int waitFd = OpenWaitDescriptor(path);
    (void)ioctl(fd, TIOCEXCL);
    AskForLowLatency(fd);
    return std::make_unique<LinuxSerialDevice>(fd, waitFd);
}

}  // namespace platform
