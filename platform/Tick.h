#pragma once
// Millisecond tick counter and sleep. The counter is 32 bits wide and wraps;
// every wait compares with unsigned 32-bit differences, so a wrap in the
// middle of a wait does not matter.
//
// The clock can be replaced (tests run protocol time-outs in virtual time).
#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t TickCount() = 0;
    // Let at least `ms` milliseconds pass. A virtual clock advances itself.
    virtual void Sleep(uint32_t ms) = 0;
};

uint32_t GetTickCount();
void Sleep(uint32_t ms);

// Installs a clock; nullptr restores the system clock. Returns the previous
// one (nullptr for the system clock).
Clock* SetClock(Clock* clock);

// Elapsed milliseconds since `start`, wrap-safe.
inline uint32_t TicksSince(uint32_t start) { return GetTickCount() - start; }

// A plain wait: returns once `ms` milliseconds have passed on the tick
// counter. Sleeps in small steps instead of spinning.
void DelayMs(uint32_t ms);

}  // namespace platform
