// The settings record and its configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/Cp1252.h"
#include "core/IniSettings.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct NumberCase {
    const char* text;
    int32_t value;
};

class ExtractNumberCases : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ExtractNumberCases, Value) { EXPECT_EQ(ExtractNumber(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractNumberCases,
    ::testing::Values(NumberCase{"BAUD 115200", 115200}, NumberCase{"BAUD 115 200", 115200},
                      NumberCase{"BAUD schnell", 0}, NumberCase{"", 0},
                      NumberCase{"SCRNPL -20", 20},  // signs are skipped
                      NumberCase{"FLASH 0x08000000", 8000000},  // only the digits count
                      NumberCase{"FLASH 134217728", 134217728}, NumberCase{"x 2147483647", 2147483647},
                      NumberCase{"x 2147483648", 0}, NumberCase{"x 99999999999999999999999", 0},
                      NumberCase{"x 000000000000000000042", 42}, NumberCase{"COM 1 (9600 Bd)", 19600},
                      NumberCase{"COM\xB2 3", 3}));  // a superscript digit is no digit

TEST(ExtractValueChar, Cases) {
    EXPECT_EQ(ExtractValueChar("PAGETYP S"), 'S');
    EXPECT_EQ(ExtractValueChar("PAGETYP     Sx"), 'S');
    EXPECT_EQ(ExtractValueChar("PAGETYP "), ' ');
    EXPECT_EQ(ExtractValueChar("PAGETYP    "), ' ');
}

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Parameterised test names hold '/': keep the folder one level deep.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        scratch_ = std::make_unique<TempDir>("brennwerk-cfg-" + name + "-");
        ASSERT_TRUE(scratch_->Ok());
        dir_ = scratch_->Path();
        ClearIniRec();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        scratch_.reset();
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    std::string Write(const char* name, const std::string& bytes) {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::unique_ptr<TempDir> scratch_;
    fs::path dir_;
};

TEST_F(ConfigFile, EmptyNameChangesNothing) {
    IniRec.ChipName = "keep";
    EXPECT_FALSE(ReadConfig(""));
    EXPECT_FALSE(WriteConfig(""));
    EXPECT_EQ(IniRec.ChipName, "keep");
}

TEST_F(ConfigFile, UnreadableFileReturnsFalseAndKeepsTheRecord) {
    IniRec.ChipName = "keep";
    IniRec.BaudNum = 4711;
    EXPECT_FALSE(ReadConfig(Path("missing.cfp")));
    EXPECT_FALSE(ReadConfig(dir_.string()));  // a folder is no file
    EXPECT_EQ(IniRec.ChipName, "keep");
    EXPECT_EQ(IniRec.BaudNum, 4711);
}

TEST_F(ConfigFile, EmptyFileClearsOnlyTheTwoTexts) {
    IniRec.ChipName = "c";
    IniRec.Inifilename = "i";
    IniRec.Hexfilename = "h";
    IniRec.BaudNum = 9600;
    EXPECT_TRUE(ReadConfig(Write("e.cfp", "")));
    EXPECT_EQ(IniRec.ChipName, "");
    EXPECT_EQ(IniRec.Inifilename, "");
    EXPECT_EQ(IniRec.Hexfilename, "h");
    EXPECT_EQ(IniRec.BaudNum, 9600);
}

struct LineCase {
    const char* line;
    const char* what;  // field checked
    int64_t expect;    // numbers; for texts see TextLineCase
};

class ConfigLines : public ConfigFile, public ::testing::WithParamInterface<LineCase> {};

int64_t FieldValue(const std::string& what) {
    if (what == "BaudNum") return IniRec.BaudNum;
    if (what == "Flash") return IniRec.Flash;
    if (what == "FlashLen") return IniRec.FlashLen;
    if (what == "ComNum") return IniRec.ComNum;
    if (what == "PageTyp") return IniRec.PageTyp;
    if (what == "iScan") return IniRec.iScan;
    if (what == "iVerify") return IniRec.iVerify;
    if (what == "LaberBaud") return IniRec.LaberBaud;
    return -999;
}

TEST_P(ConfigLines, OneLine) {
    IniRec.BaudNum = 1234;
    IniRec.Flash = 1234;
    IniRec.ComNum = 1234;
    IniRec.PageTyp = 'Q';
    IniRec.iScan = true;
    IniRec.iVerify = true;
    IniRec.LaberBaud = 1234;
    ASSERT_TRUE(ReadConfig(Write("l.cfp", std::string(GetParam().line) + "\r\n")));
    EXPECT_EQ(FieldValue(GetParam().what), GetParam().expect) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigLines,
    ::testing::Values(
        LineCase{"BAUD 115200", "BaudNum", 115200}, LineCase{"BAUD 115 200", "BaudNum", 115200},
        LineCase{"BAUD schnell", "BaudNum", 0},
        // lower case, indented or glued keywords are no keywords
        LineCase{"baud 57600", "BaudNum", 1234}, LineCase{" BAUD 57600", "BaudNum", 1234},
        LineCase{"BAUD57600", "BaudNum", 1234}, LineCase{"FLASH 0x08000000", "Flash", 8000000},
        LineCase{"FLASH 134217728", "Flash", 0x08000000}, LineCase{"FLASH 2147483648", "Flash", 0},
        LineCase{"COM     7", "ComNum", 7}, LineCase{"LABER   115200", "LaberBaud", 115200},
        LineCase{"PAGETYP S", "PageTyp", 'S'}, LineCase{"PAGETYP     Sx", "PageTyp", 'S'},
        LineCase{"PAGETYP ", "PageTyp", ' '}, LineCase{"xx COMSCAN yy 1", "iScan", 1},
        LineCase{"COMSCAN", "iScan", 0}, LineCase{"AUTOVFY 0", "iVerify", 0},
        // the text rows cut the line, and the later rows test what is left
        LineCase{"CHIPNAM COMSCAN 0", "iScan", 0}));

TEST_F(ConfigFile, TextValuesCutSevenBytesAndLeadingBlanks) {
    ASSERT_TRUE(ReadConfig(Write("t.cfp",
                                 "CHIPNAM    STM32F103  \r\n"
                                 "INI C:\\cfg\\a.cfp\r\n"
                                 "HEX     fw.hex\r\n")));
    EXPECT_EQ(IniRec.ChipName, "STM32F103  ");  // trailing blanks stay
    EXPECT_EQ(IniRec.Inifilename, "cfg\\a.cfp");
    EXPECT_EQ(IniRec.Hexfilename, "fw.hex");

    ASSERT_TRUE(ReadConfig(Write("u.cfp", "INI \r\nHEX\r\n")));
    EXPECT_EQ(IniRec.Inifilename, "");
    EXPECT_EQ(IniRec.Hexfilename, "fw.hex");  // "HEX" without blank is no keyword
}

TEST_F(ConfigFile, WindowsTextIsConvertedBothWays) {
    // "Prüfling" in Windows-1252, the cut counting bytes.
    ASSERT_TRUE(ReadConfig(Write("w.cfp", "CHIPNAM Pr\xFC" "fling\r\nHEX     C:\\Fl\xE4sh\\\x80.hex\r\n")));
    EXPECT_EQ(IniRec.ChipName, "Prüfling");
    EXPECT_EQ(IniRec.Hexfilename, "C:\\Fläsh\\€.hex");
    ASSERT_TRUE(WriteConfig(Path("out.cfp")));
    const std::string text = Slurp(Path("out.cfp"));
    EXPECT_NE(text.find("CHIPNAM Pr\xFC" "fling\r\n"), std::string::npos);
    EXPECT_NE(text.find("HEX     C:\\Fl\xE4sh\\\x80.hex\r\n"), std::string::npos);
}

TEST_F(ConfigFile, LinuxLineEndsReadAlike) {
    ASSERT_TRUE(ReadConfig(Write("lf.cfp", "BAUD 57600\nCHIPNAM abc\nCOM 3")));
    EXPECT_EQ(IniRec.BaudNum, 57600);
    EXPECT_EQ(IniRec.ChipName, "abc");
    EXPECT_EQ(IniRec.ComNum, 3);
}

struct GeometryCase {
    const char* text;
    bool taken;
};

class Geometry : public ConfigFile, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(Geometry, AllFourOrNothing) {
    IniRec.iLeft = 1;
    IniRec.iTop = 2;
    IniRec.iHeight = 3;
    IniRec.iWidth = 4;
    ASSERT_TRUE(ReadConfig(Write("g.cfp", GetParam().text)));
    if (GetParam().taken) {
        EXPECT_EQ(IniRec.iLeft, 10);
        EXPECT_EQ(IniRec.iTop, 20);
        EXPECT_EQ(IniRec.iHeight, 30);
        EXPECT_EQ(IniRec.iWidth, 40);
    } else {
        EXPECT_EQ(IniRec.iLeft, 1);
        EXPECT_EQ(IniRec.iTop, 2);
        EXPECT_EQ(IniRec.iHeight, 3);
        EXPECT_EQ(IniRec.iWidth, 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Geometry,
    ::testing::Values(GeometryCase{"SCRNPL 10\nSCRNPT 20\nSCRNPH 30\nSCRNPW 40\n", true},
                      GeometryCase{"SCRNPL -10\nSCRNPT 20\nSCRNPH 30\nSCRNPW 40\n", true},
                      GeometryCase{"SCRNPT 20\nSCRNPH 30\nSCRNPW 40\n", false},
                      GeometryCase{"SCRNPL 10\nSCRNPT 0\nSCRNPH 30\nSCRNPW 40\n", false},
                      GeometryCase{"SCRNPL 10\nSCRNPT 20\nSCRNPH 30\nSCRNPW 0\n", false}));

TEST_F(ConfigFile, WriteConfigWritesTwentyFixedLines) {
    IniRec.BaudNum = 115200;
    IniRec.ComNum = 3;
    IniRec.ResetNum = 1;
    IniRec.BootNum = -4;
    IniRec.Appstart = 1;
    IniRec.Entsperr = 2;
    IniRec.ChipName = "STM32F103C8";
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = 0xFFFFFFFF;
    IniRec.PageNum = 64;
    IniRec.PageTyp = 'P';
    IniRec.LaberBaud = 9600;
    IniRec.iLeft = 686;
    IniRec.iTop = 386;
    IniRec.iHeight = 389;
    IniRec.iWidth = 608;
    IniRec.iScan = true;
    ASSERT_TRUE(WriteConfig(Path("w.cfp")));
    EXPECT_EQ(Slurp(Path("w.cfp")),
              "BAUD    115200\r\n"
              "COM     3\r\n"
              "RESET   1\r\n"
              "BOOT    -4\r\n"
              "APSTART 1\r\n"
              "UNLOCK  2\r\n"
              "CHIPNAM STM32F103C8\r\n"
              "FLASH   134217728\r\n"
              "FLENG   4294967295\r\n"
              "PAGES   64\r\n"
              "PAGETYP P\r\n"
              "INI     \r\n"
              "HEX     \r\n"
              "LABER   9600\r\n"
              "SCRNPL  686\r\n"
              "SCRNPT  386\r\n"
              "SCRNPH  389\r\n"
              "SCRNPW  608\r\n"
              "COMSCAN 1\r\n"
              "AUTOVFY 0\r\n");
}

TEST_F(ConfigFile, RoundTripKeepsTheRecordExceptTheDocumentedLosses) {
    IniRec.BaudNum = 57600;
    IniRec.ComNum = 12;
    IniRec.ResetNum = 2;
    IniRec.BootNum = 4;
    IniRec.Appstart = 1;
    IniRec.Entsperr = 3;
    IniRec.ChipName = "  STM32G431 ";
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = 0x1FFFF;
    IniRec.PageNum = 64;
    IniRec.PageTyp = 'S';
    IniRec.Inifilename = "/home/u/a.cfp";
    IniRec.Hexfilename = "/home/u/fw.s19";
    IniRec.LaberBaud = 115200;
    IniRec.iLeft = 10;
    IniRec.iTop = 20;
    IniRec.iHeight = 375;
    IniRec.iWidth = 598;
    IniRec.iScan = true;
    IniRec.iVerify = false;
    const TIniRec before = IniRec;
    ASSERT_TRUE(WriteConfig(Path("r.cfp")));
    ClearIniRec();
    ASSERT_TRUE(ReadConfig(Path("r.cfp")));
    EXPECT_EQ(IniRec.BaudNum, before.BaudNum);
    EXPECT_EQ(IniRec.ComNum, before.ComNum);
    EXPECT_EQ(IniRec.ResetNum, before.ResetNum);
    EXPECT_EQ(IniRec.BootNum, before.BootNum);
    EXPECT_EQ(IniRec.Appstart, before.Appstart);
    EXPECT_EQ(IniRec.Entsperr, before.Entsperr);
    EXPECT_EQ(IniRec.ChipName, "STM32G431 ");  // leading blanks are lost
    EXPECT_EQ(IniRec.Flash, before.Flash);
    EXPECT_EQ(IniRec.FlashLen, before.FlashLen);
    EXPECT_EQ(IniRec.PageNum, before.PageNum);
    EXPECT_EQ(IniRec.PageTyp, before.PageTyp);
    EXPECT_EQ(IniRec.Inifilename, before.Inifilename);
    EXPECT_EQ(IniRec.Hexfilename, before.Hexfilename);
    EXPECT_EQ(IniRec.LaberBaud, before.LaberBaud);
    EXPECT_EQ(IniRec.iLeft, before.iLeft);
    EXPECT_EQ(IniRec.iTop, before.iTop);
    EXPECT_EQ(IniRec.iHeight, before.iHeight);
    EXPECT_EQ(IniRec.iWidth, before.iWidth);
    EXPECT_EQ(IniRec.iScan, before.iScan);
    EXPECT_EQ(IniRec.iVerify, before.iVerify);
}

// Whether a folder without write permission refuses new files here (not for
// root, nor on Windows, where the read-only flag of a folder means nothing).
bool ReadOnlyFoldersBind(const fs::path& dir) {
    const fs::path probe = dir / "probe";
    fs::create_directories(probe);
    fs::permissions(probe, fs::perms::owner_read | fs::perms::owner_exec);
    const bool refused = !std::ofstream(probe / "x").is_open();
    fs::permissions(probe, fs::perms::owner_all);
    fs::remove_all(probe);
    return refused;
}

TEST_F(ConfigFile, FailedWriteLeavesTheOldFileWhole) {
    {
        // A folder where the temporary file would go makes any write fail.
        const std::string old = Write("keep.cfp", "BAUD    9600\r\n");
        fs::create_directories(old + ".tmp~/x");
        IniRec.BaudNum = 115200;
        EXPECT_FALSE(WriteConfig(old));
        EXPECT_EQ(Slurp(old), "BAUD    9600\r\n");
    }
    if (!ReadOnlyFoldersBind(dir_)) return;
    const std::string old = Write("ro.cfp", "BAUD    9600\r\n");
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(WriteConfig(old));
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(Slurp(old), "BAUD    9600\r\n");
}

// Configuration and target files by UTF-8 names, an existing file replaced.
TEST_F(ConfigFile, NamesWithUmlautsWriteReplaceAndRead) {
    const fs::path folder = dir_ / fs::u8path("Grüße");
    fs::create_directories(folder);
    const std::string name = (folder / fs::u8path("Einstellung-ä.cfp")).u8string();
    IniRec.BaudNum = 57600;
    ASSERT_TRUE(WriteConfig(name));
    IniRec.BaudNum = 115200;
    ASSERT_TRUE(WriteConfig(name));  // over the old file
    IniRec.BaudNum = 0;
    ASSERT_TRUE(ReadConfig(name));
    EXPECT_EQ(IniRec.BaudNum, 115200);
}

TEST_F(ConfigFile, WriteIntoAMissingFolderFails) {
    EXPECT_FALSE(WriteConfig(Path("no/such/folder/x.cfp")));
}

TEST(Cp1252, RoundTripOfEveryByte) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += char(b);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
    EXPECT_EQ(Utf8ToCp1252("日本"), "??");
}

}  // namespace
