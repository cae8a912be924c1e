#include "platform/ConsoleIO.h"

#include <windows.h>

#include <csignal>
#include <cstring>
#include <io.h>

namespace platform {
namespace {
volatile sig_atomic_t stopRequests = 0;
char notice[2][256];
volatile sig_atomic_t noticeLength[2] = {0, 0};
void OnStop(int sig) {
    // The C runtime puts the default back before it calls the handler.
    std::signal(sig, OnStop);
    const int before = stopRequests;
    if (before < 1000) stopRequests = before + 1;
    if (before < 2 && noticeLength[before] > 0) _write(2, notice[before], unsigned(noticeLength[before]));
}
}  // namespace

bool IsTerminal(Stream s) {
    const int fd = s == Stream::In ? 0 : s == Stream::Out ? 1 : 2;
    return _isatty(fd) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

RawKeyboard::RawKeyboard() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(in, &mode)) return;
    *reinterpret_cast<DWORD*>(saved_) = mode;
    if (SetConsoleMode(in, mode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                         ENABLE_PROCESSED_INPUT)))
        active_ = true;
}

RawKeyboard::~RawKeyboard() {
    if (active_) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), *reinterpret_cast<DWORD*>(saved_));
}

int ReadInput(uint8_t* buffer, size_t n, uint32_t ms) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (WaitForSingleObject(in, ms) != WAIT_OBJECT_0) return 0;
    DWORD got = 0;
    if (!ReadFile(in, buffer, DWORD(n), &got, nullptr)) return -1;
    return got == 0 ? -1 : int(got);
}

void CatchStopSignals() {
    std::signal(SIGINT, OnStop);
    std::signal(SIGTERM, OnStop);
}

bool StopRequested() { return stopRequests != 0; }

int StopRequests() { return stopRequests; }

void SetStopNotices(const std::string& first, const std::string& second) {
    const std::string* texts[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        noticeLength[i] = 0;
        const size_t n = texts[i]->size() < sizeof notice[i] ? texts[i]->size() : sizeof notice[i] - 1;
        std::memcpy(notice[i], texts[i]->data(), n);
        noticeLength[i] = sig_atomic_t(n);
    }
}

int WakeOnStopSignals() { return -1; }

void TakeStopWakeUps() {}

void IgnoreBrokenPipes() {}

}  // namespace platform
