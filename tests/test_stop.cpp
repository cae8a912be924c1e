// Stopping a command on the user's request, in virtual time: the exchange
// under way runs to its end (the chip is never left in the middle of a
// command), then the command ends with "abgebrochen ...", sends nothing
// more and never reports success.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <utility>

#include "core/Commands.h"
#include "core/ComPort.h"
#include "core/Identification.h"
#include "core/Inifile.h"
#include "sim/InProcess.h"
#include "tests/support/ChipOnPort.h"
#include "tests/support/Recorders.h"
#include "tests/support/TempDir.h"
#include "tests/support/WiredChip.h"

namespace {

// A status line whose user asks to stop once the `nth` text starting with
// `trigger` has been shown.
class StoppingStatus : public RecordingStatus {
public:
    StoppingStatus(std::string trigger, int nth) : trigger_(std::move(trigger)), nth_(nth) {}
    void SetText(const std::string& text) override {
        RecordingStatus::SetText(text);
        if (!trigger_.empty() && text.rfind(trigger_, 0) == 0 && ++seen_ == nth_) stop = true;
    }
    bool StopRequested() const override { return stop.load(); }
    std::atomic<bool> stop{false};

private:
    std::string trigger_;
    int nth_;
    int seen_ = 0;
};

int Count(sim::InProcessBench& bench, uint8_t code) {
    int n = 0;
    for (const auto& c : bench.Chip().Commands()) n += c.code == code;
    return n;
}

// Raw firmware of `n` pattern bytes.
std::string WriteFirmware(const TempDir& dir, size_t n) {
    const std::string name = dir.File("fw.bin");
    std::ofstream out(name, std::ios::binary);
    for (size_t i = 0; i < n; ++i) out.put(char((i * 13 + 7) & 0xFF));
    return name;
}

struct StopCase {
    const char* name;
    std::function<TOutcome(TComPort&, IStatusBar&, const std::string& fw,
                                  const std::string& out)>
        run;
    const char* trigger;
    int nth;
    const char* text;  // the final status text
    uint8_t counted;   // this command was sent ...
    int count;         // ... so often in all
};

const StopCase kCases[] = {
    {"program", [](TComPort& p, IStatusBar& s, auto& fw, auto&) {
         TJob job;
         return ProgramCommand(p, s, job, fw); },
     "programmiere $", 3, "abgebrochen bei $00000300", 0x31, 3},
    {"verify", [](TComPort& p, IStatusBar& s, auto& fw, auto&) {
         TJob job;
         return VerifyCommand(p, s, job, fw); },
     "vergleiche $", 3, "abgebrochen bei $00000300", 0x11, 3},
    {"blank check", [](TComPort& p, IStatusBar& s, auto&, auto&) {
         TJob job;
         return BlankCommand(p, s, job); },
     "teste $", 3, "abgebrochen bei $08000300", 0x11, 3},
    {"read-out", [](TComPort& p, IStatusBar& s, auto&, auto& out) {
         TJob job;
         return ReadOutCommand(p, s, job, 0xFFF, out);
     },
     "lese $", 3, "abgebrochen bei $08000300", 0x11, 3},
    {"AUTO while programming",
     [](TComPort& p, IStatusBar& s, auto& fw, auto&) {
         TJob job;
         return AutoCommand(p, s, job, fw, 0, 1, true); },
     "programmiere $", 2, "abgebrochen bei $00000200", 0x31, 2},
    {"AUTO while erasing: the erase ends, nothing is programmed",
     [](TComPort& p, IStatusBar& s, auto& fw, auto&) {
         TJob job;
         return AutoCommand(p, s, job, fw, 0, 1, true); },
     "Lösche", 1, "abgebrochen bei $00000000", 0x31, 0},
    {"page erase between pages",
     [](TComPort& p, IStatusBar& s, auto&, auto&) {
         TJob job;
         return EraseCommand(p, s, job, 2, 8); },
     "Lösche Page", 3, "abgebrochen vor Page 3", 0x44, 3},
};

class CommandsStopCases : public ::testing::TestWithParam<StopCase> {};

TEST_P(CommandsStopCases, EndsAtTheNextBlockWithTheStopText) {
    const StopCase& c = GetParam();
    TempDir dir;
    const std::string fw = WriteFirmware(dir, 0x800);
    sim::ChipConfig cfg = WiredChip(64 * 1024, /*extendedErase=*/c.counted == 0x44);
    cfg.timing = sim::ChipTimings::Realistic();
    sim::InProcessBench bench(cfg);
    IniRec = TIniRec();
    IniRec.ResetNum = 1;
    IniRec.BootNum = 3;
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = 0x1000;
    IniRec.Appstart = 1;
    TComPort port;
    port.SetBaud(115200);
    port.Open();
    // The verify compares against a chip that holds the firmware.
    if (std::string(c.name) == "verify")
        for (size_t i = 0; i < 0x800; ++i) bench.Chip().Flash()[i] = uint8_t((i * 13 + 7) & 0xFF);

    StoppingStatus status(c.trigger, c.nth);
    std::ofstream(dir.File("out.bin"), std::ios::binary) << "alt";
    const TOutcome outcome = c.run(port, status, fw, dir.File("out.bin"));

    EXPECT_EQ(status.Text(), c.text);
    EXPECT_EQ(outcome.Failure, TFailure::Stopped);
    EXPECT_FALSE(outcome.Finished);  // no application start after a stop
    EXPECT_EQ(Count(bench, c.counted), c.count);
    // A read-out that was stopped replaces nothing.
    std::ifstream old(dir.File("out.bin"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "alt");
    // From the stop on, no text claims success.
    bool stopped = false;
    for (const auto& e : status.history) {
        if (stopped) {
            EXPECT_EQ(e.text.find("..ende"), std::string::npos) << e.text;
            EXPECT_EQ(e.text.find("OK,"), std::string::npos) << e.text;
        }
        stopped = stopped || e.text.rfind(c.trigger, 0) == 0;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandsStopCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p && *p != ':'; ++p)
                                 n += (std::isalnum(uint8_t(*p)) ? *p : '_');
                             return n;
                         });

// Without a stop nothing changes: the same commands finish as before.
TEST(CommandsStop, WithoutAStopNothingChanges) {
    TempDir dir;
    const std::string fw = WriteFirmware(dir, 0x800);
    sim::InProcessBench bench(WiredChip(64 * 1024));
    IniRec = TIniRec();
    IniRec.ResetNum = 1;
    IniRec.BootNum = 3;
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = 0x1000;
    TComPort port;
    port.Open();
    RecordingStatus status;
    TJob job;
    const TOutcome outcome = AutoCommand(port, status, job, fw, 0, 1, true);
    EXPECT_EQ(outcome.Failure, TFailure::None);
    EXPECT_EQ(status.Text().rfind("programmiert in ", 0), 0u) << status.Text();
}

// --- a stop before each step that changes the chip ---------------------------
// Esc pressed while one exchange runs: the stop acts before the next step,
// and the chip's log shows that the step was never sent.

// Asks to stop once a text starting with `text` has been shown, or once the
// chip has taken a command of code `code` (-1: not by code).
class StopAt : public RecordingStatus {
public:
    StopAt(sim::InProcessBench& bench, std::string text, int code)
        : bench_(bench), text_(std::move(text)), code_(code) {}
    void SetText(const std::string& t) override {
        RecordingStatus::SetText(t);
        if (!text_.empty() && t.rfind(text_, 0) == 0) seen_ = true;
    }
    bool StopRequested() const override { return seen_ || (code_ >= 0 && Count(bench_, uint8_t(code_)) > 0); }

private:
    sim::InProcessBench& bench_;
    std::string text_;
    int code_;
    bool seen_ = false;
};

class StopPoints : public ChipOnPort {};

TEST_F(StopPoints, BeforeEachStepThatChangesTheChip) {
    enum Run { Erase, Auto, Program };
    struct Case {
        const char* name;
        Run run;
        int mode;
        bool extended;
        const char* text;  // stop once this text is shown ...
        int code;          // ... or once the chip has taken this command
        std::vector<uint8_t> sent;     // taken once each
        std::vector<uint8_t> notSent;  // never reached the chip
        const char* final;
    };
    const std::vector<uint8_t> unlockAndErase = {0x92, 0x73, 0x43};
    const Case cases[] = {
        {"erase: after the connection", Erase, 1, false, " verbinde", -1, {}, {0x00, 0x92, 0x73, 0x43},
         "abgebrochen"},
        {"erase: after Get", Erase, 1, false, "", 0x00, {0x00}, unlockAndErase, "abgebrochen"},
        {"erase: between Readout and Write Unprotect", Erase, 1, false, "", 0x92, {0x00, 0x92},
         {0x73, 0x43}, "abgebrochen"},
        {"erase: before the erase command", Erase, 1, false, "", 0x73, {0x00, 0x92, 0x73}, {0x43},
         "abgebrochen"},
        {"erase: before the erase command, no unlocking", Erase, 0, false, "", 0x00, {0x00}, unlockAndErase,
         "abgebrochen"},
        {"page erase: before the first page", Erase, 3, true, "", 0x73, {0x00, 0x92, 0x73}, {0x44},
         "abgebrochen"},
        {"AUTO: after the connection", Auto, 1, false, "Hexdatei gelesen, verbinde", -1, {},
         {0x00, 0x92, 0x73, 0x43, 0x31}, "abgebrochen"},
        {"AUTO: between Readout and Write Unprotect", Auto, 1, false, "", 0x92, {0x00, 0x92},
         {0x73, 0x43, 0x31}, "abgebrochen"},
        {"AUTO: after the erase", Auto, 0, false, "", 0x43, {0x00, 0x43}, {0x31}, "abgebrochen bei $00000000"},
        {"program: after the connection", Program, 0, false, "verbinde..", -1, {}, {0x31},
         "abgebrochen bei $00000000"},
    };
    TempDir dir;
    const std::string fw = WriteFirmware(dir, 0x300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip(64 * 1024, c.extended));
        std::fill(chip().Flash().begin(), chip().Flash().end(), 0x5A);
        StopAt status(*bench_, c.text, c.code);
        TOutcome out;
        if (c.run == Erase) out = EraseCommand(port(), status, job_, c.mode, 4);
        if (c.run == Auto) out = AutoCommand(port(), status, job_, fw, c.mode, 4, true);
        if (c.run == Program) out = ProgramCommand(port(), status, job_, fw);
        EXPECT_EQ(out.Failure, TFailure::Stopped) << status.Text();
        EXPECT_FALSE(out.Finished);
        EXPECT_EQ(status.Text(), c.final);
        for (uint8_t code : c.sent) EXPECT_EQ(Count(code), 1) << int(code);
        for (uint8_t code : c.notSent) EXPECT_EQ(Count(code), 0) << int(code);
        if (std::find(c.sent.begin(), c.sent.end(), 0x92) == c.sent.end() &&
            std::find(c.sent.begin(), c.sent.end(), 0x43) == c.sent.end()) {
            EXPECT_EQ(chip().Flash()[0], 0x5A);  // the flash as it was
        }
    }
}

// The chip test stops between its queries: what it has not asked yet is
// not asked, and nothing of it is reported.
TEST_F(StopPoints, TheChipTestStopsBetweenItsQueries) {
    struct Case {
        const char* name;
        const char* text;
        int code;
        std::vector<uint8_t> notSent;
    };
    const Case cases[] = {
        {"after the synchronisation", "warte..", -1, {0x00, 0x01, 0x02}},
        {"after Get", "", 0x00, {0x01, 0x02}},
        {"after Get Version", "", 0x01, {0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip());
        StopAt status(*bench_, c.text, c.code);
        const TChipReport report = QueryChip(port(), status);
        EXPECT_FALSE(report.Completed);
        EXPECT_EQ(report.Failure, TFailure::Stopped);
        EXPECT_EQ(report.Status, "abgebrochen");
        EXPECT_TRUE(report.Lines.empty());
        EXPECT_TRUE(chip().Synchronised());
        for (uint8_t code : c.notSent) EXPECT_EQ(Count(code), 0) << int(code);
    }
}

}  // namespace
