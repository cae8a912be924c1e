#include <windows.h>

#include "platform/Dll_win.h"
#include "platform/System.h"

// Older mingw-w64 headers lack it (Windows 10 1803 and later).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {
namespace os {
namespace {

// Sleep ends on the system timer's tick, 15.6 ms by default: a 2 ms wait for
// the rest of a data block would last 15.6 ms. A high-resolution waitable
// timer (one per thread: ports run in threads of their own) ends within a
// millisecond and needs no DLL beyond kernel32. Where the system has none,
// the 1 ms timer period is asked for instead; winmm, which brings user32
// along, is loaded only then, so that the command line starts quickly.
class ThreadTimer {
public:
    ThreadTimer()
        : h_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS)) {}
    ~ThreadTimer() {
        if (h_ != nullptr) CloseHandle(h_);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    bool Wait(uint32_t ms) {
        if (h_ == nullptr) return false;
        LARGE_INTEGER due;
        due.QuadPart = -int64_t(ms) * 10000;  // relative, in 100 ns units
        if (!SetWaitableTimer(h_, &due, 0, nullptr, nullptr, FALSE)) return false;
        return WaitForSingleObject(h_, INFINITE) == WAIT_OBJECT_0;
    }

private:
    HANDLE h_;
};

void AskForFineTimerPeriod() {
    static const bool asked = [] {
        using TimeBeginPeriod = UINT(WINAPI*)(UINT);
        const auto begin = win::LoadFunction<TimeBeginPeriod>(L"winmm.dll", "timeBeginPeriod");
        return begin != nullptr && begin(1) == 0;  // ends with the process
    }();
    (void)asked;
}

// GetTickCount moves in steps of the system timer, too coarse for 20 ms
// reset pulses and 30 ms answer windows: count milliseconds from the
// performance counter instead.
class WinClock : public Clock {
public:
    WinClock() {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        freq_ = f.QuadPart > 0 ? uint64_t(f.QuadPart) : 1000u;
    }

    uint32_t TickCount() override {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        const uint64_t t = uint64_t(c.QuadPart);
        // Whole seconds and the rest apart, so that the product cannot overflow.
        const uint64_t ms = t / freq_ * 1000u + t % freq_ * 1000u / freq_;
        return uint32_t(ms);  // wraps like GetTickCount
    }
    void Sleep(uint32_t ms) override {
        if (ms == 0) return ::Sleep(0);
        thread_local ThreadTimer timer;
        if (timer.Wait(ms)) return;
        AskForFineTimerPeriod();
        ::Sleep(ms);
    }

private:
    uint64_t freq_ = 1000;
};

}  // namespace

Clock& SystemClock() {
    static WinClock clock;
    return clock;
}

}  // namespace os
}  // namespace platform
