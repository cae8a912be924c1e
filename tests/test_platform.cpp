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
#include "platform/FileLock.h"
#include "platform/Files.h"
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

// --- lines appended to a log -----------------------------------------------------------

namespace {

std::string Contents(const std::string& name) {
    std::string bytes;
    platform::ReadRegularFile(name, 1 << 20, bytes);
    return bytes;
}

// A file that something else left without a line end: the next line starts
// on a line of its own, whatever came before it.
TEST(AppendLine, StartsOnALineOfItsOwn) {
    const TempDir dir("brennwerk-append-");
    ASSERT_TRUE(dir.Ok());
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "{\"a\":1}\n"},
        {"", "{\"a\":1}\n"},
        {"{\"x\":0}\n", "{\"x\":0}\n{\"a\":1}\n"},
        {"{\"x\":0}\n{\"cut", "{\"x\":0}\n{\"cut\n{\"a\":1}\n"},
    };
    for (const auto& [before, after] : cases) {
        const std::string log = dir.File("line.jsonl");
        std::filesystem::remove(log);
        if (before) {
            std::FILE* f = platform::OpenFile(log, "wb");
            ASSERT_NE(f, nullptr);
            std::fputs(before, f);
            std::fclose(f);
        }
        std::string reason;
        EXPECT_TRUE(platform::CanAppendLines(log, &reason)) << reason;
        EXPECT_TRUE(platform::AppendLineLocked(log, "{\"a\":1}\n", &reason)) << reason;
        EXPECT_EQ(Contents(log), after) << (before ? before : "(no file)");
    }
}

#ifndef _WIN32
// Neither the check nor the append goes through a link or into a pipe, and
// neither waits for a reader of one.
TEST(AppendLine, RefusesLinksFoldersAndPipes) {
    const TempDir dir("brennwerk-append-");
    ASSERT_TRUE(dir.Ok());
    const std::string kept = dir.File("kept.jsonl");
    { std::FILE* f = platform::OpenFile(kept, "wb"); std::fputs("{}\n", f); std::fclose(f); }
    std::filesystem::create_symlink(kept, dir.File("link.jsonl"));
    std::filesystem::create_symlink(dir.File("none.jsonl"), dir.File("dangling.jsonl"));
    ASSERT_EQ(mkfifo(dir.File("pipe.jsonl").c_str(), 0600), 0);
    struct Case {
        std::string name;
        const char* reason;
    };
    const Case cases[] = {
        {dir.File("link.jsonl"), "ist ein symbolischer Link"},
        {dir.File("dangling.jsonl"), "ist ein symbolischer Link"},
        {dir.Name(), "ist ein Ordner"},
        {dir.File("pipe.jsonl"), "keine reguläre Datei"},
        {dir.File("none/line.jsonl"), "Ordner fehlt"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_FALSE(platform::CanAppendLines(c.name, &reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_FALSE(platform::AppendLineLocked(c.name, "{\"a\":1}\n", &reason)) << c.name;
    }
    EXPECT_EQ(Contents(kept), "{}\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.jsonl")));
}
#endif

}  // namespace
