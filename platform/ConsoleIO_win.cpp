#include "platform/ConsoleIO.h"

#include <windows.h>

#include <csignal>
#include <io.h>

namespace platform {
namespace {
volatile sig_atomic_t stopRequested = 0;
void OnStop(int) { stopRequested = 1; }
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

bool StopRequested() { return stopRequested != 0; }

int WakeOnStopSignals() { return -1; }

void TakeStopWakeUps() {}

void IgnoreBrokenPipes() {}

}  // namespace platform
