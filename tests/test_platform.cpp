// The platform seam's own rules: wrap-safe waits, replaceable beep.
#include <gtest/gtest.h>

#include "platform/Beep.h"
#include "platform/Tick.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Recorders.h"

namespace {

TEST(Tick, DelayEndsWhenTheUnsignedDifferenceReachesTheDuration) {
    for (uint32_t start : {1000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        FakeClock clock(start);
        platform::DelayMs(20);
        EXPECT_EQ(clock.Now() - start, 20u) << start;  // wraps through 0
        platform::DelayMs(0);
        EXPECT_EQ(clock.Now() - start, 20u);
    }
}

TEST(Tick, ClockIsRestoredAfterTheFake) {
    { FakeClock clock(5); EXPECT_EQ(platform::GetTickCount(), 5u); }
    const uint32_t a = platform::GetTickCount();
    platform::Sleep(2);
    EXPECT_GE(platform::GetTickCount() - a, 2u);
}

// The system tick counts single milliseconds (Windows' GetTickCount moves
// in steps of 15.6 ms). Resolution, not speed: a step of exactly 1 ms among
// the first changes seen, however busy the machine is.
TEST(Tick, SystemTickCountsSingleMilliseconds) {
    uint32_t last = platform::GetTickCount();
    bool singleStep = false;
    for (int changes = 0; changes < 200 && !singleStep;) {
        const uint32_t now = platform::GetTickCount();
        if (now == last) continue;
        singleStep = now - last == 1;
        last = now;
        ++changes;
    }
    EXPECT_TRUE(singleStep);
}

TEST(Beep, HandlerRecordsTheKind) {
    BeepRecorder rec;
    platform::MessageBeep(platform::MB_OK);
    platform::MessageBeep(platform::MB_ICONWARNING);
    platform::MessageBeep(platform::MB_ICONINFORMATION);
    EXPECT_EQ(rec.beeps, (std::vector<uint32_t>{platform::MB_OK, platform::MB_ICONWARNING,
                                                platform::MB_ICONINFORMATION}));
}

}  // namespace
