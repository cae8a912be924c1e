#include "platform/Tick.h"

#include <ctime>
#include <cerrno>

namespace platform {
namespace {

class SystemClock : public Clock {
public:
    uint32_t TickCount() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
        return uint32_t(ms);
    }
    void Sleep(uint32_t ms) override {
        timespec req{time_t(ms / 1000), long(ms % 1000) * 1000000L};
        while (nanosleep(&req, &req) != 0 && errno == EINTR) {
        }
    }
};

SystemClock g_system;
Clock* g_clock = &g_system;

}  // namespace

uint32_t GetTickCount() { return g_clock->TickCount(); }
void Sleep(uint32_t ms) { g_clock->Sleep(ms); }

Clock* SetClock(Clock* clock) {
    Clock* prev = (g_clock == &g_system) ? nullptr : g_clock;
    g_clock = clock ? clock : &g_system;
    return prev;
}

void DelayMs(uint32_t ms) {
    const uint32_t start = GetTickCount();
    for (;;) {
        const uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= ms) return;
        Sleep(ms - elapsed);
    }
}

}  // namespace platform
