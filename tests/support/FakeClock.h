#pragma once
// A virtual millisecond clock: Sleep advances it, nothing else does.
#include "platform/Tick.h"

class FakeClock : public platform::Clock {
public:
    explicit FakeClock(uint32_t start = 1000) : now_(start) { prev_ = platform::SetClock(this); }
    ~FakeClock() override { platform::SetClock(prev_); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    uint32_t TickCount() override { return now_; }
    void Sleep(uint32_t ms) override { now_ += ms ? ms : 1; }
    void Advance(uint32_t ms) { now_ += ms; }
    void Set(uint32_t t) { now_ = t; }
    uint32_t Now() const { return now_; }

private:
    uint32_t now_;
    platform::Clock* prev_ = nullptr;
};
