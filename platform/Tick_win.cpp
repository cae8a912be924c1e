#include <windows.h>
#include <timeapi.h>

#include "platform/System.h"

namespace platform {
namespace os {
namespace {

// GetTickCount moves in steps of the system timer (15.6 ms by default), too
// coarse for 20 ms reset pulses and 30 ms answer windows: count milliseconds
// from the performance counter instead, and ask for a 1 ms timer so that
// Sleep ends close to its time.
class WinClock : public Clock {
public:
    WinClock() {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        freq_ = f.QuadPart > 0 ? uint64_t(f.QuadPart) : 1000u;
        timeBeginPeriod(1);
    }
    ~WinClock() override { timeEndPeriod(1); }

    uint32_t TickCount() override {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        const uint64_t t = uint64_t(c.QuadPart);
        // Whole seconds and the rest apart, so that the product cannot overflow.
        const uint64_t ms = t / freq_ * 1000u + t % freq_ * 1000u / freq_;
        return uint32_t(ms);  // wraps like GetTickCount
    }
    void Sleep(uint32_t ms) override { ::Sleep(ms); }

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
