// The command line's console parts without a chip: the block loops' numbers
// as steps, the in-place line and the stepped lines on a fake clock, and the
// keys the terminal sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/cli/Progress.h"
#include "tools/cli/TerminalCmd.h"

namespace {

using cli::ConsoleStatus;

// Captures what the status writes.
class Capture {
public:
    Capture() : f_(std::tmpfile()) {}
    ~Capture() { std::fclose(f_); }
    std::FILE* File() { return f_; }
    std::string Text() {
        std::fflush(f_);
        std::rewind(f_);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
        return s;
    }

private:
    std::FILE* f_;
};

class ConsoleProgress : public ::testing::Test {
protected:
    void Step(ConsoleStatus& s, uint32_t at, const std::string& text) {
        now_ = at;
        s.SetText(text);
        s.Repaint();
    }
    // A block loop's step: its text and its numbers, as the core gives them.
    void Step(ConsoleStatus& s, uint32_t at, const std::string& text, uint64_t done, uint64_t total) {
        now_ = at;
        s.ShowStep(text, TStage::Program, done, total);
    }
    uint32_t now_ = 0;
    std::function<uint32_t()> clock_ = [this] { return now_; };
};

TEST_F(ConsoleProgress, StagesNameTheirStepAndUnit) {
    struct Case {
        TStage stage;
        const char* label;
        const char* unit;
    };
    const Case cases[] = {
        {TStage::Program, "programmiere", "Bytes"}, {TStage::Verify, "vergleiche", "Bytes"},
        {TStage::BlankCheck, "teste", "Bytes"},     {TStage::ReadOut, "lese", "Bytes"},
        {TStage::ErasePages, "Lösche Page", "Pages"},
    };
    for (const Case& c : cases) {
        const cli::ProgressPoint p = cli::PointOf(c.stage, 300, 200);
        EXPECT_EQ(p.Label, c.label);
        EXPECT_STREQ(p.Unit, c.unit);
        EXPECT_EQ(p.Done, 200u) << "done is limited to the total";
        EXPECT_EQ(p.Total, 200u);
    }
}

TEST_F(ConsoleProgress, BarShowsPercentAmountRateAndTimeLeftInPlace) {
    Capture out;
    ConsoleStatus s(ConsoleStatus::Style::Bar, 10, out.File(), clock_);
    Step(s, 0, "programmiere $00000000", 0x100, 0x4000);
    Step(s, 50, "programmiere $00000100", 0x200, 0x4000);  // within 100 ms of the last drawing: not shown
    Step(s, 1000, "programmiere $00002000", 0x2100, 0x4000);
    s.Finish();
    const std::string text = out.Text();
    EXPECT_EQ(text,
              "\rprogrammiere   1 %  256/16384 Bytes\033[K"
              "\rprogrammiere  51 %  8448/16384 Bytes  8,0 KiB/s  noch 1 s\033[K"
              "\r\033[K");
}

TEST_F(ConsoleProgress, BarIsCutToTheTerminalWidth) {
    Capture out;
    ConsoleStatus s(ConsoleStatus::Style::Bar, 10, out.File(), clock_);
    s.SetColumns(12);
    Step(s, 0, "Lösche alles jetzt");
    EXPECT_EQ(out.Text(), "\rLösche alle\033[K");
}

TEST_F(ConsoleProgress, LinesComeEveryStepAndPlainTextsOnce) {
    Capture out;
    ConsoleStatus s(ConsoleStatus::Style::Lines, 25, out.File(), clock_);
    Step(s, 0, "verbinde..");
    Step(s, 1, "verbinde..");
    for (uint32_t off = 0; off < 0x4000; off += 0x100) {
        char text[32];
        std::snprintf(text, sizeof text, "programmiere $%08X", off);
        Step(s, 10 * (off / 0x100), text, off + 0x100, 0x4000);
    }
    const std::string text = out.Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 4) << text;
    EXPECT_EQ(text.find("verbinde..\n"), 0u);
    EXPECT_NE(text.find("programmiere  25 %  4096/16384 Bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("programmiere 100 %  16384/16384 Bytes"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ConsoleFormat, RatesAndDurations) {
    EXPECT_EQ(cli::FormatRate(870, "Bytes"), "870 B/s");
    EXPECT_EQ(cli::FormatRate(12800, "Bytes"), "12,5 KiB/s");
    EXPECT_EQ(cli::FormatRate(3, "Pages"), "3 Pages/s");
    EXPECT_EQ(cli::FormatDuration(7), "7 s");
    EXPECT_EQ(cli::FormatDuration(125), "2:05 min");
}

TEST(TerminalKeys, TranslatedAsTheWindowSendsThem) {
    struct Case {
        const char* name;
        bool keyboard;
        std::string in;
        std::vector<uint8_t> sent;
        bool goOn;
    };
    const Case cases[] = {
        {"enter", true, "a\r", {'a', 13, 10}, true},
        {"lf_from_keyboard", true, "\n", {10}, true},
        {"lf_from_pipe", false, "ab\n", {'a', 'b', 13, 10}, true},
        {"ctrl_a_not_sent", true, "\x01x", {'x'}, true},
        {"ctrl_c_sent", true, "\x03", {3}, true},
        {"backspace_sent", true, "\x08", {8}, true},
        {"umlaut_utf8", true, "\xC3\xA4", {0xE4}, true},
        {"u0080", true, "\xC2\x80", {0x80}, true},
        {"euro_dropped", true, "\xE2\x82\xAC!", {'!'}, true},
        {"quit", true, "ok\x1Dlost", {'o', 'k'}, false},
    };
    for (const Case& c : cases) {
        cli::KeyTranslator keys(c.keyboard);
        std::vector<uint8_t> out;
        const bool goOn =
            keys.Feed(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), out);
        EXPECT_EQ(out, c.sent) << c.name;
        EXPECT_EQ(goOn, c.goOn) << c.name;
    }
    // A character split over two reads still arrives whole.
    cli::KeyTranslator keys(true);
    std::vector<uint8_t> out;
    const uint8_t first = 0xC3, second = 0xB6;
    keys.Feed(&first, 1, out);
    keys.Feed(&second, 1, out);
    EXPECT_EQ(out, std::vector<uint8_t>{0xF6});
}

}  // namespace
