// The platform seam's own rules: wrap-safe waits, replaceable beep.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/Beep.h"
#include "platform/Paths.h"
#include "platform/Tick.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Recorders.h"
#include "tests/support/TempDir.h"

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

#ifndef _WIN32
// Without $XDG_RUNTIME_DIR the window gets a private one: the user's
// /run/user/<uid>, else its own folder in $TMPDIR; a folder of that name
// that others may enter is never taken.
TEST(RuntimeDir, SetOnlyToAPrivateFolder) {
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string keptTmp = oldTmp ? oldTmp : "";
    const TempDir scratch("brennwerk-rt-");
    ASSERT_TRUE(scratch.Ok());
    const std::string base = scratch.Name();
    setenv("TMPDIR", base.c_str(), 1);
    const bool haveRun = access(("/run/user/" + std::to_string(geteuid())).c_str(), F_OK) == 0;

    unsetenv("XDG_RUNTIME_DIR");
    platform::PrepareRuntimeDir();
    const char* got = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(got, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(got, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(st.st_uid, geteuid());

    // A set value stays as it is.
    setenv("XDG_RUNTIME_DIR", "/somewhere", 1);
    platform::PrepareRuntimeDir();
    EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), "/somewhere");

    if (!haveRun) {
        // An open folder of the name it would take is refused.
        const std::string name = std::string(got).substr(std::string(got).rfind('/'));
        rmdir(got);
        const std::string open = std::string(base) + name;
        ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
        chmod(open.c_str(), 0777);
        unsetenv("XDG_RUNTIME_DIR");
        platform::PrepareRuntimeDir();
        EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
        rmdir(open.c_str());
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    rmdir((base + "/runtime-" + std::to_string(geteuid())).c_str());
    if (oldTmp)
        setenv("TMPDIR", keptTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
}
#endif
