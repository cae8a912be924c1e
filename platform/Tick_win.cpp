#include "platform/Tick.h"

#include <windows.h>

namespace platform {
namespace {

class SystemClock : public Clock {
public:
    uint32_t TickCount() override { return ::GetTickCount(); }
    void Sleep(uint32_t ms) override { ::Sleep(ms); }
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
