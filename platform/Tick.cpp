/*
 * Sends tick reads and sleeps to the installed clock, or to the system's if none is set.
 */
#include "platform/Tick.h"

#include "platform/System.h"

namespace platform {
namespace {
Clock* g_clock = nullptr;  // null: the system's
Clock& Current() { return g_clock ? *g_clock : os::SystemClock(); }
}  // namespace

uint32_t GetTickCount() { return Current().TickCount(); }
void Sleep(uint32_t ms) { Current().Sleep(ms); }

Clock* SetClock(Clock* clock) {
    Clock* prev = g_clock;
    g_clock = clock;
    return prev;
}

void DelayMs(uint32_t ms) {
    const uint32_t start = GetTickCount();
    for (;;) {
        // Unsigned difference: start 0xFFFFFFF0 and now 0x10 give 32. A sleep that ends early is
        // followed by another.
        const uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= ms) return;
        Sleep(ms - elapsed);
    }
}

}  // namespace platform
