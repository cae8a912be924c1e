// The terminal's line rules: bytes in, lines out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Terminal.h"

namespace {

// Checks TerminalFeed, which takes raw bytes, edits the line being received in place and appends
// each finished line to a vector. The table runs short inputs through one parameterised test that
// compares both outputs. The separate tests after it cover what a table row shows poorly: the
// whole byte range, input cut into single bytes, the length limit and an empty call. Input bytes
// are Latin-1 while lines are UTF-8, so expected texts spell umlauts as two bytes.
struct FeedCase {
    // Also becomes the suffix of the generated test's name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    std::string start;                   // the line being received before
    std::string bytes;                   // what arrives
    std::vector<std::string> completed;  // lines completed by CR
    std::string line;                    // the line being received after
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on a
// failure instead of a dump of the struct's bytes.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

std::string Blanks(size_t n) { return std::string(n, ' '); }

class TerminalFeedCases : public ::testing::TestWithParam<FeedCase> {};

TEST_P(TerminalFeedCases, Lines) {
    const FeedCase& c = GetParam();
    // A copy, because the parameter is const and TerminalFeed changes the line it is given.
    std::string line = c.start;
    std::vector<std::string> completed;
    TerminalFeed(line, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), completed);
    EXPECT_EQ(completed, c.completed);
    EXPECT_EQ(line, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalFeedCases,
    ::testing::Values(
        FeedCase{"CrLf", "", "AB\r\nC", {"AB"}, "C"},
        FeedCase{"CrCompletesTheStartedLine", "Term", "inal\r", {"Terminal"}, ""},
        FeedCase{"EmptyLines", "", "\r\r", {"", ""}, ""},
        FeedCase{"LfAloneCompletesNothing", "", "a\nb\n", {}, "ab"},
        FeedCase{"TabToNextMultipleOf8", "", "ab\tc", {}, "ab" + Blanks(6) + "c"},
        FeedCase{"TabOnEmptyLine", "", "\t", {}, Blanks(8)},
        FeedCase{"TabAfterExactly8", "", "12345678\t", {}, "12345678" + Blanks(8)},
        FeedCase{"TabAfter7", "", "1234567\t", {}, "1234567 "},
        // Umlauts take two UTF-8 bytes but one column.
        FeedCase{"TabCountsCharacters", "\xC3\xA4", "\xE4\t", {}, "\xC3\xA4\xC3\xA4" + Blanks(6)},
        FeedCase{"BsOnEmptyLine", "", "\b", {}, ""},
        FeedCase{"BsAfterAbc", "", "abc\b", {}, "ab"},
        FeedCase{"BsRemovesAWholeUmlaut", "x", "\xE4\b", {}, "x"},
        FeedCase{"BsInTheStartedLine", "abc", "\b\b\b\b", {}, ""},
        FeedCase{"BsThenTab", "", "abcdefghi\b\t", {}, "abcdefgh" + Blanks(8)},
        FeedCase{"Latin1Umlaut", "", "\xE4", {}, "\xC3\xA4"},
        FeedCase{"Latin1C1Control", "", "\x80", {}, "\xC2\x80"},
        FeedCase{"Latin1Top", "", "\xFF", {}, "\xC3\xBF"},
        FeedCase{"ControlsDropped", "", std::string("a\x00\x01\x07\x0B\x0C\x1B\x1F" "b", 10), {}, "ab"},
        FeedCase{"BlankAndTilde", "", " ~\x7F", {}, " ~\x7F"}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

TEST(TerminalFeed, EveryByteInOneCall) {
    std::string all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string line;
    std::vector<std::string> completed;
    TerminalFeed(line, reinterpret_cast<const uint8_t*>(all.data()), all.size(), completed);
    // 0..12 give BS on an empty line and a TAB; 13 completes that line.
    ASSERT_EQ(completed.size(), 1u);
    // The 8 blanks come from TAB (9) on the line that BS (8) left empty; 10, 11 and 12 add
    // nothing.
    EXPECT_EQ(completed[0], Blanks(8));
    // After CR: 14..31 dropped, then 32..255 as U+0020..U+00FF.
    std::u32string expect;
    for (char32_t c = 32; c < 256; ++c) expect += c;
    std::string utf8;
    for (char32_t c : expect) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            // Two-byte UTF-8, enough up to U+07FF. For 0xE4: 0xE4 >> 6 is 3, giving 0xC3, and the
            // low six bits 0x24 give 0xA4.
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    EXPECT_EQ(line, utf8);
}

TEST(TerminalFeed, BytesSplitAcrossCallsGiveTheSameLines) {
    const std::string bytes = "ab\tc\xE4\r\nxy\bz\r1234567\t";
    std::string whole;
    std::vector<std::string> wholeDone;
    TerminalFeed(whole, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), wholeDone);

    std::string piece;
    std::vector<std::string> pieceDone;
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        // The line and the vector carry over from call to call, so they are the only state a
        // caller has to keep between reads.
        TerminalFeed(piece, &b, 1, pieceDone);
    }
    EXPECT_EQ(pieceDone, wholeDone);
    EXPECT_EQ(piece, whole);
    // Fixed expected lines, since the two comparisons above would also pass if both ways were
    // wrong alike.
    EXPECT_EQ(wholeDone, (std::vector<std::string>{"ab" + Blanks(6) + "c\xC3\xA4", "xz"}));
}

// Without CR a line would grow without end; at the limit it is completed.
TEST(TerminalFeed, LongLineIsCompletedAtTheLimit) {
    const size_t max = kTerminalMaxLine;
    // Two characters short of the limit: 'a' makes max - 1, the umlaut makes max and completes the
    // line. LF and 0x01 are then dropped, so "bc" remains.
    std::string line(max - 2, 'x');
    std::vector<std::string> completed;
    const std::string bytes = "a\xE4" "b\n\x01" "c";
    TerminalFeed(line, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), completed);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0], std::string(max - 2, 'x') + "a\xC3\xA4");  // counted in characters
    EXPECT_EQ(line, "bc");

    // A TAB that reaches the limit completes the line too; a BS keeps it below.
    line = std::string(max - 5, 'y');
    // TerminalFeed appends and does not clear, so the line from the first half has to go before
    // counting again.
    completed.clear();
    // From max - 5, 'z' gives max - 4, BS goes back to max - 5, and the TAB's five blanks land
    // exactly on the limit; 'q' starts the next line.
    const std::string more = "z\b\tq";
    TerminalFeed(line, reinterpret_cast<const uint8_t*>(more.data()), more.size(), completed);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0], std::string(max - 5, 'y') + Blanks(5));
    EXPECT_EQ(line, "q");
}

// A null pointer is allowed when the length is 0, and lines completed earlier stay in the vector.
TEST(TerminalFeed, NoBytesLeaveTheLine) {
    std::string line = "keep";
    std::vector<std::string> completed{"old"};
    TerminalFeed(line, nullptr, 0, completed);
    EXPECT_EQ(line, "keep");
    EXPECT_EQ(completed, std::vector<std::string>{"old"});
}

}  // namespace
