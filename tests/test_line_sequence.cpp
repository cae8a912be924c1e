// The user's own line sequences: what is a step, and how a sequence drives
// the lines in place of the reset/boot codes, in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Algorithmen.h"
#include "core/Connection.h"
#include "core/Go.h"
#include "core/LineSequence.h"
#include "core/LoLevel.h"
#include "tests/support/ChipOnPort.h"

namespace {

TEST(LineSequenceParse, StepsAndWhatIsNoStep) {
    struct Case {
        const char* text;
        bool ok;
        const char* canonical;  // ok: as written back; else the step at fault
    };
    const Case cases[] = {
        {"rts=1,dtr=1,wait=20,dtr=0,wait=100", true, "rts=1,dtr=1,wait=20,dtr=0,wait=100"},
        {"DTR=1,Break=250", true, "dtr=1,break=250"},
        {"wait=0", true, "wait=0"},
        {"wait=10000", true, "wait=10000"},
        {"wait=10001", false, "wait=10001"},
        {"wait=99999999999", false, "wait=99999999999"},
        {"dtr=2", false, "dtr=2"},
        {"rts=", false, "rts="},
        {"wait=-5", false, "wait=-5"},
        {"wait=1.5", false, "wait=1.5"},
        {"dtr=1,,rts=1", false, ""},
        {"dtr=1,", false, ""},
        {"", false, ""},
        {"reset=1", false, "reset=1"},
        {"dtr = 1", false, "dtr = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TLineSequence steps;
        std::string bad;
        EXPECT_EQ(ParseLineSequence(c.text, steps, bad), c.ok);
        if (c.ok)
            EXPECT_EQ(LineSequenceText(steps), c.canonical);
        else {
            EXPECT_EQ(bad, c.canonical);
            EXPECT_TRUE(steps.empty());
        }
    }
    // A bound on the steps: a sequence is a handful of them.
    std::string many = "wait=1";
    for (size_t i = 1; i < kMaxLineSteps; ++i) many += ",wait=1";
    TLineSequence steps;
    std::string bad;
    EXPECT_TRUE(ParseLineSequence(many, steps, bad));
    EXPECT_FALSE(ParseLineSequence(many + ",wait=1", steps, bad));
    EXPECT_EQ(bad, many + ",wait=1");
}

// The board of WiredChip (reset on DTR, boot mode on RTS) with the
// settings' codes wired to it: where a sequence is given, it alone moves
// the lines.
class LineSequenceOnChip : public ChipOnPort {
protected:
    TLineSequence Steps(const std::string& text) {
        TLineSequence steps;
        std::string bad;
        EXPECT_TRUE(ParseLineSequence(text, steps, bad)) << bad;
        return steps;
    }
    // Each line call and the first byte sent, with its tick relative to the first event.
    std::vector<std::string> Timeline() const {
        std::vector<std::string> out;
        const auto& t = bench_->Transcript();
        uint32_t start = 0;
        bool started = false;
        for (const auto& e : t) {
            std::string what;
            if (e.kind == sim::HostEvent::Dtr) what = e.on ? "DTR+" : "DTR-";
            if (e.kind == sim::HostEvent::Rts) what = e.on ? "RTS+" : "RTS-";
            if (e.kind == sim::HostEvent::Break) what = e.on ? "BRK+" : "BRK-";
            if (e.kind == sim::HostEvent::Sent) what = "sent " + std::to_string(e.byte);
            if (what.empty()) continue;
            if (!started) start = e.tick, started = true;
            out.push_back(std::to_string(e.tick - start) + " " + what);
            if (e.kind == sim::HostEvent::Sent) break;
        }
        return out;
    }
};

TEST_F(LineSequenceOnChip, EnterReplacesTheResetAndBootPartOfTheSynchronisation) {
    job_.Lines.Enter = Steps("rts=1,dtr=1,wait=7,dtr=0,wait=33");
    bench_->ClearTranscript();
    ASSERT_TRUE(ConnectForJob(port(), job_));
    EXPECT_EQ(LastMsg.rfind("verbunden beim 1. Sync", 0), 0u) << LastMsg;
    EXPECT_EQ(chip().CurrentMode(), sim::ChipModel::Mode::Bootloader);
    EXPECT_EQ(chip().Resets().back().cause, "pin");
    // The steps at their times, then the sync byte: neither the codes' 20 ms
    // pulse nor their 100 ms of settling.
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"0 RTS+", "0 DTR+", "7 DTR-", "40 sent 127"}));
}

TEST_F(LineSequenceOnChip, ABreakHoldsTheLineForItsMilliseconds) {
    job_.Lines.Enter = Steps("break=250,rts=1,dtr=1,dtr=0,wait=5");
    bench_->ClearTranscript();
    ASSERT_TRUE(ConnectForJob(port(), job_));
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"0 BRK+", "250 BRK-", "250 RTS+", "250 DTR+", "250 DTR-",
                                                    "255 sent 127"}));
}

TEST_F(LineSequenceOnChip, RetriesAndResyncsEnterTheSameWay) {
    job_.Lines.Enter = Steps("rts=1,dtr=1,wait=2,dtr=0,wait=3");
    ASSERT_TRUE(ConnectForJob(port(), job_));
    bench_->ClearTranscript();
    ASSERT_TRUE(Resync(port(), job_));
    EXPECT_EQ(bench_->LineCalls(), (std::vector<std::string>{"RTS+", "DTR+", "DTR-"}));
    bench_->ClearTranscript();
    job_.Blocks.Retries = 1;
    int32_t tries = 0;
    EXPECT_TRUE(RetryBlock(port(), job_, tries));
    EXPECT_EQ(bench_->LineCalls(), (std::vector<std::string>{"RTS+", "DTR+", "DTR-"}));
}

TEST_F(LineSequenceOnChip, LeaveReplacesTheApplicationStart) {
    job_.Lines.Enter = Steps("rts=1,dtr=1,dtr=0,wait=5");
    job_.Lines.Leave = Steps("rts=0,dtr=1,wait=30,dtr=0");
    ASSERT_TRUE(ConnectForJob(port(), job_));
    bench_->ClearTranscript();
    StartApplication(port(), job_.Lines);
    EXPECT_EQ(Timeline(), (std::vector<std::string>{"0 RTS-", "0 DTR+", "30 DTR-"}));
    bench_->Advance(50);
    EXPECT_EQ(chip().CurrentMode(), sim::ChipModel::Mode::Application);
}

}  // namespace
