#include "platform/ConsoleIO.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

namespace platform {
namespace {
volatile sig_atomic_t stopRequests = 0;
// The pipe that wakes an event loop; -1 until WakeOnStopSignals.
int wakeUp[2] = {-1, -1};
// The notices for the first and the second signal, written by the handler
// itself (write is safe there).
char notice[2][256];
volatile sig_atomic_t noticeLength[2] = {0, 0};
void OnStop(int) {
    const int before = stopRequests;
    if (before < 1000) stopRequests = before + 1;
    if (before < 2 && noticeLength[before] > 0) {
        [[maybe_unused]] const ssize_t n = write(2, notice[before], size_t(noticeLength[before]));
    }
    if (wakeUp[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = write(wakeUp[1], &c, 1);
    }
}
}  // namespace

static_assert(sizeof(termios) <= 128, "RawKeyboard keeps the settings in 128 bytes");

bool IsTerminal(Stream s) {
    const int fd = s == Stream::In ? 0 : s == Stream::Out ? 1 : 2;
    return isatty(fd) == 1;
}

int TerminalColumns() {
    winsize ws {};
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

RawKeyboard::RawKeyboard() {
    termios t {};
    if (!isatty(0) || tcgetattr(0, &t) != 0) return;
    std::memcpy(saved_, &t, sizeof t);
    cfmakeraw(&t);
    // Keep output processing, so that "\n" still starts a new line.
    t.c_oflag |= OPOST;
    if (tcsetattr(0, TCSANOW, &t) == 0) active_ = true;
}

RawKeyboard::~RawKeyboard() {
    if (!active_) return;
    termios t {};
    std::memcpy(&t, saved_, sizeof t);
    tcsetattr(0, TCSANOW, &t);
}

int ReadInput(uint8_t* buffer, size_t n, uint32_t ms) {
    pollfd p{0, POLLIN, 0};
    const int r = poll(&p, 1, int(ms));
    if (r <= 0) return 0;
    const ssize_t got = read(0, buffer, n);
    if (got > 0) return int(got);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    return -1;
}

void CatchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

bool StopRequested() { return stopRequests != 0; }

int StopRequests() { return stopRequests; }

void SetStopNotices(const std::string& first, const std::string& second) {
    const std::string* texts[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        noticeLength[i] = 0;  // the handler never sees a text half copied
        const size_t n = texts[i]->size() < sizeof notice[i] ? texts[i]->size() : sizeof notice[i] - 1;
        std::memcpy(notice[i], texts[i]->data(), n);
        noticeLength[i] = sig_atomic_t(n);
    }
}

int WakeOnStopSignals() {
    if (wakeUp[0] < 0 && pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    CatchStopSignals();
    return wakeUp[0];
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void TakeStopWakeUps() {
    char c;
    while (wakeUp[0] >= 0 && read(wakeUp[0], &c, 1) > 0) {
    }
}

}  // namespace platform
