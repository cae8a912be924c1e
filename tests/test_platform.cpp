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

TEST(Beep, HandlerRecordsTheKind) {
    BeepRecorder rec;
    platform::MessageBeep(platform::MB_OK);
    platform::MessageBeep(platform::MB_ICONWARNING);
    platform::MessageBeep(platform::MB_ICONINFORMATION);
    EXPECT_EQ(rec.beeps, (std::vector<uint32_t>{platform::MB_OK, platform::MB_ICONWARNING,
                                                platform::MB_ICONINFORMATION}));
}

}  // namespace
