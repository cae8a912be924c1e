// The settings record and its configuration file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#ifndef _WIN32
#include <cctype>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/Cp1252.h"
#include "core/IniSettings.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A case's text as the name of its test: letters and digits kept, the
// rest '_', the case's number in front so that two texts never clash.
std::string CaseName(size_t index, const std::string& text) {
    std::string name = "Case" + std::to_string(index) + "_";
    for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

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
                      NumberCase{"COM\xB2 3", 3}),  // a superscript digit is no digit
    [](const ::testing::TestParamInfo<NumberCase>& i) { return CaseName(i.index, i.param.text); });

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
        LineCase{"CHIPNAM COMSCAN 0", "iScan", 0},
        // seven bytes go, whatever they hold: a keyword cut in half is gone,
        // and digits in the cut part no longer count
        LineCase{"INI COMSCAN 0", "iScan", 1}, LineCase{"HEX AUTOVFY 0", "iVerify", 1},
        LineCase{"HEX 7 x AUTOVFY 0", "iVerify", 0}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return CaseName(i.index, i.param.line); });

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
                      GeometryCase{"SCRNPL 10\nSCRNPT 20\nSCRNPH 30\nSCRNPW 0\n", false}),
                         [](const ::testing::TestParamInfo<GeometryCase>& i) {
                             return CaseName(i.index, i.param.taken ? "Taken" : "StartupValues");
                         });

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

// Links, modes, owners, size limits and pipes: the POSIX side of saving
// and reading.
#ifndef _WIN32
// A write that fails part-way (here: the file size limit) leaves the old
// file whole and no temporary file behind.
TEST_F(ConfigFile, FailedWriteLeavesTheOldFileWhole) {
    const std::string old = Write("keep.cfp", "BAUD    9600\r\n");
    IniRec.BaudNum = 115200;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto prevSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string why;
    const bool written = WriteConfig(old, &why);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, prevSignal);
    EXPECT_FALSE(written);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Slurp(old), "BAUD    9600\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Saving through a link writes the file behind it (beside it, not beside the
// link), keeps its mode, and leaves the link a link: relative and absolute
// links, a chain of two, a link to a file still to be made.
TEST_F(ConfigFile, SavingThroughALinkUpdatesTheFileBehindIt) {
    fs::create_directories(dir_ / "real");
    const std::string real = Write("real/a.cfp", "old\r\n");
    chmod(real.c_str(), 0600);
    fs::create_symlink("real/a.cfp", dir_ / "rel.cfp");
    fs::create_symlink(real, dir_ / "abs.cfp");
    fs::create_symlink("rel.cfp", dir_ / "chain.cfp");
    fs::create_symlink("real/later.cfp", dir_ / "dangling.cfp");
    IniRec.BaudNum = 0;
    for (const char* link : {"rel.cfp", "abs.cfp", "chain.cfp"}) {
        ++IniRec.BaudNum;
        ASSERT_TRUE(WriteConfig(Path(link))) << link;
        EXPECT_TRUE(fs::is_symlink(Path(link))) << link;
        const std::string head = "BAUD    " + std::to_string(IniRec.BaudNum) + "\r\nCOM";
        EXPECT_EQ(Slurp(real).substr(0, head.size()), head) << link;
        struct stat st {};
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << link;
    }
    ASSERT_TRUE(WriteConfig(Path("dangling.cfp")));
    EXPECT_TRUE(fs::is_symlink(Path("dangling.cfp")));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "real/later.cfp"));
    // Nothing was left beside the links or the files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5);
}

TEST_F(ConfigFile, SavingKeepsModeAndOwner) {
    const std::string path = Write("m.cfp", "old\r\n");
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
        chmod(path.c_str(), mode);
        ASSERT_TRUE(WriteConfig(path));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    if (geteuid() != 0) return;  // only root can give a file away
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(WriteConfig(path));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// When no temporary file can be made beside it, or its owner could not be
// kept, the file is not written at all: never in place, so the old text
// stays whatever happens. The reason says why, in German.
TEST_F(ConfigFile, WithoutATemporaryFileTheOldFileStays) {
    struct Case {
        const char* name;
        const char* reason;  // part of the reason given
        std::function<bool(const std::string& file)> setUp;  // in the child, before saving
        bool unprivileged;
    };
    const Case cases[] = {
        {"folder without write access", "keine temporäre Datei möglich (keine Berechtigung)",
         [&](const std::string&) { return chmod(dir_.c_str(), 0555) == 0; }, true},
        {"too many open files", "keine temporäre Datei möglich (zu viele offene Dateien)",
         [](const std::string&) {
             const rlimit none{0, 0};
             return setrlimit(RLIMIT_NOFILE, &none) == 0;
         },
         false},
        {"owner that cannot be kept", "gehört einem anderen Benutzer",
         [&](const std::string& file) {
             // Root's file, writable for all, in a folder that all may write.
             return chmod(dir_.c_str(), 0777) == 0 && chmod(file.c_str(), 0666) == 0;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unprivileged && geteuid() != 0) continue;  // needs a second user
        const std::string file = Write("keep.cfp", "BAUD    9600\r\n");
        IniRec.BaudNum = 115200;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            if (!c.setUp(file)) _exit(3);
            if (c.unprivileged && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(4);
            std::string why;
            const bool written = WriteConfig(file, &why);
            (void)!write(fds[1], why.data(), why.size());
            _exit(written ? 1 : 0);
        }
        close(fds[1]);
        std::string why;
        char buf[256];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) why.append(buf, size_t(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        chmod(dir_.c_str(), 0755);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(why, c.reason);
        EXPECT_EQ(Slurp(file), "BAUD    9600\r\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    }
}

// A full file system: with no inode left the temporary file cannot be made,
// with no block left it cannot be written. Either way the old file stays.
// Needs root for a tiny tmpfs of its own (in a private mount namespace).
TEST_F(ConfigFile, FullFileSystemLeavesTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs";
    struct Case {
        const char* name;
        const char* options;
        const char* reason;
    };
    const Case cases[] = {
        // The root folder and the settings file take the two inodes.
        {"no inode left", "size=64k,nr_inodes=2", "keine temporäre Datei möglich (kein Platz auf dem Datenträger)"},
        {"no block left", "size=64k", "Schreibfehler (kein Platz auf dem Datenträger)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = fork();
        if (pid == 0) {
            if (unshare(CLONE_NEWNS) != 0) _exit(77);
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
            const std::string mnt = dir_.string();
            if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, c.options) != 0) _exit(77);
            const std::string file = mnt + "/keep.cfp";
            const std::string old = "BAUD    9600\r\n";
            { std::ofstream(file, std::ios::binary) << old; }
            if (Slurp(file) != old) _exit(3);
            // Fill every block that is left.
            {
                std::ofstream filler(mnt + "/filler", std::ios::binary);
                if (std::string(c.options).find("nr_inodes") == std::string::npos) {
                    const std::string chunk(4096, 'x');
                    for (int i = 0; i < 64 && filler.write(chunk.data(), chunk.size()); ++i) filler.flush();
                }
            }
            IniRec.BaudNum = 115200;
            std::string why;
            if (WriteConfig(file, &why)) _exit(1);
            if (why != c.reason) {
                std::fprintf(stderr, "reason: %s\n", why.c_str());
                _exit(2);
            }
            if (Slurp(file) != old) _exit(4);
            // Nothing of ours is left beside it.
            for (const auto& e : fs::directory_iterator(mnt))
                if (e.path().filename().string().find(".tmp~") != std::string::npos) _exit(5);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs mount possible here";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// A save killed half-way leaves the old file and a temporary file of a
// process that is gone; the next save removes that one. Temporary files of
// a process that still runs may be a save in progress and stay.
TEST_F(ConfigFile, KilledSaveLeavesTheOldFileAndTheNextSaveTidiesUp) {
    const std::string file = Write("keep.cfp", "BAUD    9600\r\n");
    const pid_t pid = fork();
    if (pid == 0) {
        platform::FileReplacement half;
        if (!half.Begin(file)) _exit(1);
        half.Write("BAUD    11", 10);
        raise(SIGKILL);
        _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(Slurp(file), "BAUD    9600\r\n");
    const std::string left = Path(("." "keep.cfp." + std::to_string(pid) + ".0.tmp~").c_str());
    ASSERT_TRUE(fs::exists(left));
    // Of a running process (init), and a name that only looks like ours.
    const std::string running = Write(".keep.cfp.1.0.tmp~", "x");
    const std::string other = Write(".keep.cfp.x.0.tmp~", "x");

    IniRec.BaudNum = 57600;
    ASSERT_TRUE(WriteConfig(file));
    EXPECT_EQ(Slurp(file).substr(0, 14), "BAUD    57600\r");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(other));
}

// Names that are not regular files are refused at once, never read to their
// end or waited on: a pipe without writer, endless devices, a link loop, a
// file far larger than any configuration. Saving never replaces them either.
TEST_F(ConfigFile, OnlyRegularFilesOfSensibleSizeAreRead) {
    const std::string fifo = Path("pipe.cfp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("loop2.cfp", dir_ / "loop1.cfp");
    fs::create_symlink("loop1.cfp", dir_ / "loop2.cfp");
    fs::create_symlink("/dev/zero", dir_ / "zero.cfp");
    std::string big(kMaxConfigBytes + 1, ' ');
    big.replace(0, 11, "BAUD 57600\n");
    const std::string large = Write("large.cfp", big);
    big.resize(kMaxConfigBytes);
    const std::string limit = Write("limit.cfp", big);

    IniRec.BaudNum = 4711;
    for (const std::string& name : {fifo, Path("loop1.cfp"), Path("zero.cfp"), std::string("/dev/null"), large})
        EXPECT_FALSE(ReadConfig(name)) << name;
    EXPECT_EQ(IniRec.BaudNum, 4711);
    EXPECT_TRUE(ReadConfig(limit));
    EXPECT_EQ(IniRec.BaudNum, 57600);

    std::string why;
    EXPECT_FALSE(WriteConfig(fifo, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(WriteConfig(Path("loop1.cfp")));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(Path("loop1.cfp")));
}

// Which names count as an existing file: links by what they lead to, so a
// loop or a dangling link is missing (and a closing save then goes to
// default.cfp rather than into the loop).
TEST_F(ConfigFile, FileExistsFollowsLinks) {
    Write("file.cfp", "x");
    fs::create_directories(dir_ / "folder");
    fs::create_symlink("file.cfp", dir_ / "link.cfp");
    fs::create_symlink("loop2.cfp", dir_ / "loop1.cfp");
    fs::create_symlink("loop1.cfp", dir_ / "loop2.cfp");
    fs::create_symlink("self.cfp", dir_ / "self.cfp");
    fs::create_symlink("gone.cfp", dir_ / "dangling.cfp");
    fs::create_symlink("folder", dir_ / "folderlink");
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"file.cfp", true},  {"link.cfp", true},      {"loop1.cfp", false}, {"self.cfp", false},
        {"dangling.cfp", false}, {"folder", false},   {"folderlink", false}, {"missing.cfp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::FileExists(Path(c.name)), c.exists) << c.name;
}

// Configuration and target files by UTF-8 names, an existing file replaced.
#endif  // _WIN32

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
