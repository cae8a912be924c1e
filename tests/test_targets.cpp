// The target list: field rules, entry selection, list texts, and the table
// staying in step with the list.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/IniSettings.h"
#include "core/IniTargets.h"
#include "tests/support/TempDir.h"

namespace {

class TargetFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        path_ = dir_.File("targets.cfi");
        TargetMax = 0;
    }

    // Writes the raw bytes and loads them.
    std::vector<std::string> Load(const std::string& bytes) {
        std::ofstream(path_, std::ios::binary) << bytes;
        std::vector<std::string> list;
        LoadTargets(path_, list);
        return list;
    }
    TempDir dir_{"brennwerk-targets-"};
    std::string path_;
};

struct LineCase {
    const char* line;
    const char* text;
    uint32_t pid, flash, secLen, flEnde, opts;
    int32_t pageNum;
    char pageTyp;
};

const LineCase kLines[] = {
    {"Typ A;0123;08000000;800;0803FFFF;0;128;P", "Typ A (256 K Flash ab $08000000) 128 P",
     0x123, 0x08000000, 0x800, 0x0803FFFF, 0, 128, 'P'},
    // Bare name: every number 0, page kind unknown.
    {"ABC;x", "ABC (0 K Flash ab $00000000) 0 ?", 0, 0, 0, 0, 0, 0, '?'},
    // A second ';' makes "AB;;" an entry with empty fields.
    {"AB;;", "AB (0 K Flash ab $00000000) 0 ?", 0, 0, 0, 0, 0, 0, '?'},
    // Blanks in the name stay; blanks and '-' inside hex fields vanish.
    {" Typ B ; 0410 ; 0800 0000 ;400;0801-FFFF;0;128;P", " Typ B  (128 K Flash ab $08000000) 128 P",
     0x410, 0x08000000, 0x400, 0x0801FFFF, 0, 128, 'P'},
    {"T;410;0800-0000;400;0803ffff;0;128;S", "T (256 K Flash ab $08000000) 128 S",
     0x410, 0x08000000, 0x400, 0x0803FFFF, 0, 128, 'S'},
    // Page kind: a blank before the page count's ';' stops it; lower case
    // is not a kind; blanks before the kind are skipped; the rest is ignored.
    {"T;1;08000000;400;0801FFFF;0;128 ;P", "T (128 K Flash ab $08000000) 128 ?",
     1, 0x08000000, 0x400, 0x0801FFFF, 0, 128, '?'},
    {"T;1;08000000;400;0801FFFF;0;128; P", "T (128 K Flash ab $08000000) 128 P",
     1, 0x08000000, 0x400, 0x0801FFFF, 0, 128, 'P'},
    {"T;1;08000000;400;0801FFFF;0;128;p", "T (128 K Flash ab $08000000) 128 ?",
     1, 0x08000000, 0x400, 0x0801FFFF, 0, 128, '?'},
    {"T;1;08000000;400;0801FFFF;0;128;Pages, 1 KiB", "T (128 K Flash ab $08000000) 128 P",
     1, 0x08000000, 0x400, 0x0801FFFF, 0, 128, 'P'},
    // Missing trailing fields read as 0 and '?'.
    {"T;1;08000000;400;0801FFFF", "T (128 K Flash ab $08000000) 0 ?",
     1, 0x08000000, 0x400, 0x0801FFFF, 0, 0, '?'},
    // A 0x prefix stops the field at the x; every later field starts there.
    {"T;0x410;08000000;400;0801FFFF;0;128;P", "T (0 K Flash ab $00000000) 0 ?", 0, 0, 0, 0, 0, 0, '?'},
    // A stray character before the page kind: later numbers 0, and the kind
    // is that character when it is S or P.
    {"T;1;08000000;400;0801FFFF;0;12S;P", "T (128 K Flash ab $08000000) 12 S",
     1, 0x08000000, 0x400, 0x0801FFFF, 0, 12, 'S'},
    // KiB rounds down.
    {"T;1;08000000;400;080003FE;0;1;P", "T (0 K Flash ab $08000000) 1 P", 1, 0x08000000, 0x400, 0x080003FE, 0, 1, 'P'},
    {"T;1;08000000;400;080007FE;0;1;P", "T (1 K Flash ab $08000000) 1 P", 1, 0x08000000, 0x400, 0x080007FE, 0, 1, 'P'},
    // Leading zeros do not count as width.
    {"T;0000000000000410;08000000;400;0801FFFF;0;0000000128;P", "T (128 K Flash ab $08000000) 128 P",
     0x410, 0x08000000, 0x400, 0x0801FFFF, 0, 128, 'P'},
    // Largest values that still fit.
    {"T;FFFFFFFF;0;0;FFFFFFFE;FFFFFFFF;2147483647;S", "T (4194303 K Flash ab $00000000) 2147483647 S",
     0xFFFFFFFF, 0, 0, 0xFFFFFFFE, 0xFFFFFFFF, 2147483647, 'S'},
};

// Lines that yield no entry.
const char* const kSkipped[] = {
    // Not entry lines.
    "; Kommentar;0410;08000000;400;0801FFFF;0;128;P",
    ";",
    "",
    "   ",
    "ABC;",
    "ABC",
    // Values that do not fit, and entries without a defined size.
    "T;1;108000000;400;0801FFFF;0;128;P",
    "T;1;08000000;400;0801FFFF;100000000;128;P",
    "T;1;08000000;400;0801FFFF;0;2147483648;P",
    "T;1;08000000;400;07FFFFFF;0;128;P",
    "T;1;08000000",
    "T;1;0;400;FFFFFFFF;0;128;P",
};

TEST_F(TargetFile, SkippedLinesGiveNoEntry) {
    for (const char* line : kSkipped) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(Load(std::string(line) + "\r\n").empty());
        EXPECT_EQ(Targets[0].Name, "");
        EXPECT_EQ(TargetMax, 0);
    }
}

TEST_F(TargetFile, EachLineGivesItsEntryAndListText) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.line);
        TargetMax = 0;
        const auto list = Load(std::string(c.line) + "\r\n");
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], c.text);
        const TTargetRec& t = Targets[0];
        EXPECT_EQ(t.PID, c.pid);
        EXPECT_EQ(t.Flash, c.flash);
        EXPECT_EQ(t.SecLen, c.secLen);
        EXPECT_EQ(t.FlEnde, c.flEnde);
        EXPECT_EQ(t.Opts, c.opts);
        EXPECT_EQ(t.PageNum, c.pageNum);
        EXPECT_EQ(t.PageTyp, c.pageTyp);
        EXPECT_EQ(TargetMax, 0);
    }
}

TEST(TargetFields, PositionMovesAsTheRulesSay) {
    struct {
        const char* line;
        size_t start;
        uint32_t value;
        size_t end;
    } hex[] = {
        {"  0800 0000 ;rest", 0, 0x08000000, 13},
        {"12x;", 0, 0x12, 2},  // stops at the x, not stepped over
        {";5", 0, 0, 1},       // empty field: 0, separator stepped over
        {"ab", 0, 0xAB, 2},    // end of line
        {"ab", 5, 0, 5},       // already past the end
    };
    for (const auto& c : hex) {
        SCOPED_TRACE(c.line);
        size_t pos = c.start;
        EXPECT_EQ(ReadHexField(c.line, pos), c.value);
        EXPECT_EQ(pos, c.end);
    }

    size_t pos = 0;
    EXPECT_EQ(ReadDecField(" 128 ;P", pos), 128);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(ReadPageType(" 128 ;P", pos), '?');

    bool over = false;
    pos = 0;
    EXPECT_EQ(ReadHexField("123456789", pos, &over), 0xFFFFFFFFu);
    EXPECT_TRUE(over);
    over = false;
    pos = 0;
    EXPECT_EQ(ReadDecField("99999999999;", pos, &over), 2147483647);
    EXPECT_TRUE(over);
    EXPECT_EQ(pos, 12u);
}

TEST_F(TargetFile, NoEntriesLeaveTableClearAndTargetMaxAtZero) {
    for (const char* bytes : {"", "; nur\r\n; Kommentare\r\n", "\r\n\r\n"}) {
        SCOPED_TRACE(bytes);
        Targets[3].Name = "alt";
        Targets[3].PageTyp = 'P';
        EXPECT_TRUE(Load(bytes).empty());
        EXPECT_EQ(TargetMax, 0);
        EXPECT_EQ(Targets[3].Name, "");
        EXPECT_EQ(Targets[3].PageTyp, 0);
    }
}

TEST_F(TargetFile, LineEndsAndLastLines) {
    // CR LF, bare LF, bare CR, and a last line without an end; a comment as
    // the last line is skipped.
    const auto list = Load("A;1\r\nB;2\nC;3\rD;4\r\n;Schluss");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(Targets[0].Name, "A");
    EXPECT_EQ(Targets[3].Name, "D");
    EXPECT_EQ(Targets[3].PID, 4u);
    EXPECT_EQ(TargetMax, 3);
    EXPECT_EQ(Load("E;5").size(), 1u);
}

TEST_F(TargetFile, NamesAreConvertedFromWindows1252) {
    const auto list = Load("Pr\xFC" "f \x80;1;08000000;400;0801FFFF;0;128;P\r\n");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Targets[0].Name, "Prüf €");
    EXPECT_EQ(list[0], "Prüf € (128 K Flash ab $08000000) 128 P");
}

TEST_F(TargetFile, ListStaysInStepWithTableAcrossSkippedLines) {
    const auto list = Load(
        "; Kopf\r\n"
        "Eins;410;08000000;400;0801FFFF;0;128;P\r\n"
        "Kaputt;410;08000000;400;07000000;0;128;P\r\n"
        "keine Zeile\r\n"
        "Zwei;410;08000000;400;0800FFFF;0;64;P\r\n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(TargetMax, 1);
    // Two entries with the same PID are both kept, in file order.
    EXPECT_EQ(Targets[0].Name, "Eins");
    EXPECT_EQ(Targets[1].Name, "Zwei");
    EXPECT_EQ(Targets[1].PID, Targets[0].PID);
    EXPECT_EQ(list[1], "Zwei (64 K Flash ab $08000000) 64 P");
    EXPECT_EQ(Targets[2].Name, "");
}

TEST_F(TargetFile, EntriesBeyondTheTableAreIgnored) {
    std::string bytes;
    for (int k = 0; k < 300; ++k) bytes += "T" + std::to_string(k) + ";" + std::to_string(k) + "\r\n";
    const auto list = Load(bytes);
    ASSERT_EQ(list.size(), size_t(TargetTableSize));
    EXPECT_EQ(TargetMax, TargetTableSize - 1);
    EXPECT_EQ(Targets[255].Name, "T255");
    EXPECT_EQ(list[255], "T255 (0 K Flash ab $00000000) 0 ?");
}

TEST_F(TargetFile, MissingFileGivesEmptyTable) {
    Targets[0].Name = "alt";
    std::vector<std::string> list;
    LoadTargets(path_ + ".fehlt", list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(Targets[0].Name, "");
}

#ifndef _WIN32
// A pipe, an endless device or a list far larger than any real one yields no
// entries, and returns at once; a list just under the limit loads.
TEST_F(TargetFile, OnlyRegularFilesOfSensibleSizeAreRead) {
    const std::string fifo = path_ + ".pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string big = "A;410;08000000;400;0801FFFF;0;128;P\r\n";
    big.resize(kMaxTargetFileBytes + 1, ';');
    for (const std::string& name : {fifo, std::string("/dev/zero")}) {
        std::vector<std::string> list;
        LoadTargets(name, list);
        EXPECT_TRUE(list.empty()) << name;
    }
    EXPECT_TRUE(Load(big).empty());
    big.resize(kMaxTargetFileBytes);
    EXPECT_EQ(Load(big).size(), 1u);
    std::remove(fifo.c_str());
}

#endif  // _WIN32

// The file shipped next to the executables.
TEST(ShippedTargets, LoadsCleanly) {
    const std::string path = std::string(BRENNWERK_SOURCE_DIR) + "/data/targets.cfi";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Windows-1252 with CR LF: every LF follows a CR, no UTF-8 sequences.
    size_t entryLines = 0, lineStart = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "line end at byte " << i;
            const std::string line = bytes.substr(lineStart, i - 1 - lineStart);
            if (!line.empty() && line[0] != ';') ++entryLines;
            lineStart = i + 1;
        }
        const uint8_t b = uint8_t(bytes[i]);
        const bool utf8Pair = b >= 0xC2 && b <= 0xF4 && i + 1 < bytes.size() && (uint8_t(bytes[i + 1]) & 0xC0) == 0x80;
        ASSERT_FALSE(utf8Pair) << "UTF-8 sequence at byte " << i;
    }
    ASSERT_EQ(lineStart, bytes.size()) << "last line has no CR LF";

    std::vector<std::string> list;
    TargetMax = 0;
    LoadTargets(path, list);
    ASSERT_EQ(list.size(), entryLines);
    ASSERT_GE(list.size(), 20u);
    EXPECT_EQ(TargetMax, int32_t(list.size()) - 1);

    std::set<std::string> names;
    for (int k = 0; k <= TargetMax; ++k) {
        const TTargetRec& t = Targets[k];
        SCOPED_TRACE(list[size_t(k)]);
        EXPECT_TRUE(names.insert(t.Name).second) << "duplicate name";
        EXPECT_GT(t.PID, 0x400u);
        EXPECT_LT(t.PID, 0x1000u);
        EXPECT_EQ(t.Flash, 0x08000000u);
        EXPECT_EQ((t.FlEnde - t.Flash + 1) % 1024, 0u);
        EXPECT_GT(t.PageNum, 0);
        EXPECT_TRUE(t.PageTyp == 'P' || t.PageTyp == 'S');
        if (t.PageTyp == 'P') {
            EXPECT_EQ(uint64_t(t.PageNum) * t.SecLen, uint64_t(t.FlEnde - t.Flash + 1));
        }
    }
}

// --- the target lookup ---------------------------------------------------------------

class TargetLookup : public ::testing::Test {
protected:
    void Load(const std::string& text) {
        const std::string name = dir_.File("targets.cfi");
        std::ofstream(name, std::ios::binary) << text;
        std::vector<std::string> list;
        LoadTargets(name, list);
    }
    TempDir dir_;
};

TEST_F(TargetLookup, FirstEntryWithThePidWins) {
    Load("Typ A;0413;08000000;4000;080FFFFF;0;12;S\r\n"
         "Typ B;0410;08000000;400;0801FFFF;0;128;P\r\n"
         "Typ C;0410;08000000;400;0800FFFF;0;64;P\r\n");
    EXPECT_EQ(FindTargetByPid(0x410), 1);
    EXPECT_EQ(FindTargetByPid(0x413), 0);
    EXPECT_EQ(FindTargetByPid(0x999), -1);

    ClearIniRec();
    TakeTargetFromChipTest(1);
    EXPECT_EQ(IniRec.ChipName, "Typ B");
    EXPECT_EQ(IniRec.Flash, 0x08000000u);
    EXPECT_EQ(IniRec.FlashLen, 0x00020000u);  // the byte count, not the last offset
    EXPECT_EQ(IniRec.PageNum, 128);
    EXPECT_EQ(IniRec.PageTyp, 'P');
}

TEST_F(TargetLookup, AnEmptyListMatchesNothingNotEvenIdZero) {
    Load("; only a comment\r\n");
    EXPECT_EQ(FindTargetByPid(0), -1);
    Load("Typ A;0000;08000000;400;0801FFFF;0;128;P\r\n");  // a real entry with PID 0
    EXPECT_EQ(FindTargetByPid(0), 0);
    std::vector<std::string> list;
    LoadTargets(dir_.File("missing.cfi"), list);
    EXPECT_EQ(FindTargetByPid(0), -1);
}

}  // namespace
