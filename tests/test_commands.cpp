// The user's commands against the in-process virtual chip, in virtual time:
// the read-out with its end-offset rules and file, program / verify / erase /
// blank and the AUTO sequence with its texts and outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/Algorithmen.h"
#include "core/Commands.h"
#include "core/ComPort.h"
#include "core/Inifile.h"
#include "core/LoLevel.h"
#include "core/TextUtil.h"
#include "sim/InProcess.h"
#include "tests/support/ChipOnPort.h"
#include "tests/support/TempDir.h"

namespace {

// A file that cannot be opened gives an empty vector, the same as an empty file. A test that must
// tell the two apart also asks Exists() or asserts the size first.
std::vector<uint8_t> ReadFile(const std::string& name) {
    std::ifstream in(std::filesystem::u8path(name), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// The error_code overload does not throw for a file system error, so a path that cannot be
// examined simply counts as not there.
bool Exists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::u8path(name), ec);
}

// --- the read-out field ---------------------------------------------------------------

TEST(CommandsReadoutField, EndOffsetRules) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t number;
        uint32_t v;  // with FlashLen 0x20000
    };
    const Case cases[] = {
        {"bis 0001FFFF", true, 0x1FFFF, 0x1FFFF},
        {"1ff", true, 0x1FF, 0x1FF},                   // no BIS: parsing from the start
        {"bis 0", true, 0, 0x20000},                   // 0 means the flash length
        {"bis 200000", true, 0x200000, 0x20000},       // beyond ReadBuf: flash length
        {"bis 1FFFFF", true, 0x1FFFFF, 0x1FFFFF},      // the last offset ReadBuf holds
        {"abis 12", true, 0x12, 0x12},                 // BIS later: still from the 4th
        {"bis xyz", false, 0, 0},                      // nothing left: the field turns red
        {"", false, 0, 0},
        {"bis 1 2-3", true, 0x123, 0x123},              // other characters are dropped
        {"12bis 3", true, 0x3, 0x3},                   // the 4th character is 'I'
        {"bis 0000000000000000000012", true, 0x12, 0x12},  // leading zeros do not count
        {"bis FFFFFFFFFFFFFFFF", true, UINT64_MAX, 0x20000},
        {"bis 10000000000000000", false, 0, 0},        // 65 bits
        // The 4th character of the 8-bit text, not the 4th UTF-8 byte: the
        // 'b' of "bis" stands before it and is no digit.
        {"ä bis 12", true, 0x12, 0x12},
        {"€bis 5", true, 0x5, 0x5},
        {"✓bis 7", true, 0x7, 0x7},                   // not in Windows-1252: one '?'
        {"bisä1ff", true, 0x1FF, 0x1FF},               // 'ä' is dropped like any other
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t n = 0;
        EXPECT_EQ(ParseReadoutEnd(c.text, n), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(n, c.number);
        EXPECT_EQ(ReadoutEnd(n, 0x20000), c.v);
    }
}

// --- commands against the virtual chip -------------------------------------------------

// The commands on the chip on the port (tests/support/ChipOnPort.h), with a
// folder for firmware and read-out files.
class Commands : public ChipOnPort {
protected:
    // A chip whose flash holds a pattern, so a read-out shows where bytes came from.
    void FillFlash() {
        for (size_t k = 0; k < chip().Flash().size(); ++k) chip().Flash()[k] = uint8_t(k * 7 + 3);
    }
    // An Intel HEX file of `n` pattern bytes at the flash start.
    std::string HexFile(uint32_t n) {
        const std::string name = dir_.File("fw.hex");
        std::ofstream out(name, std::ios::binary);
        for (uint32_t a = 0; a < n; a += 16) {
            const uint32_t len = std::min<uint32_t>(16, n - a);
            uint32_t sum = len + (a >> 8) + (a & 0xFF);
            char buf[80];
            std::snprintf(buf, sizeof buf, ":%02X%04X00", len, a);
            std::string line = buf;
            for (uint32_t i = 0; i < len; ++i) {
                const uint8_t b = uint8_t((a + i) * 5 + 1);
                std::snprintf(buf, sizeof buf, "%02X", b);
                line += buf;
                sum += b;
            }
            std::snprintf(buf, sizeof buf, "%02X\r\n", uint8_t(-sum));
            out << line << buf;
        }
        out << ":00000001FF\r\n";
        return name;
    }

    TempDir dir_{"brennwerk-commands-"};
};

TEST_F(Commands, ReadOutWritesOffsetsZeroToV) {
    struct Case {
        uint32_t v;
        size_t fileSize;
        int blocks;
        std::string note;
    };
    const Case cases[] = {
        {0x1FFFF, 0x20000, 512, ""},
        {0x1FF, 0x200, 2, ""},
        {0x20000, 0x20001, 513, ""},  // FlashLen as the chip test sets it: one byte more
        {0x0, 0x1, 1, ""},
        {0x200000, 0x200000, 8192, " (nur die ersten 2 MiB gelesen)"},  // cut to ReadBuf
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        sim::ChipConfig cfg = WiredChip();
        cfg.flashSize = 2 * 1024 * 1024;
        Start(cfg);
        FillFlash();
        ASSERT_TRUE(ConnectBootloader(port()));
        const int before = Count(0x11);
        const std::string file = dir_.File("out.bin");
        const TOutcome out = ReadOutCommand(port(), status_, job_, c.v, file);
        EXPECT_EQ(out.Failure, TFailure::None) << status_.Text();
        EXPECT_TRUE(out.Finished);
        EXPECT_EQ(Count(0x11) - before, c.blocks);
        const std::vector<uint8_t> data = ReadFile(file);
        ASSERT_EQ(data.size(), c.fileSize);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), chip().Flash().begin()));
        const uint32_t last = std::min<uint32_t>(c.v, 0x1FFFFF);
        const std::string text = status_.Text();
        EXPECT_EQ(text.rfind("gelesen bis $" + Hex8(last) + ", fertig nach ", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - c.note.size() - 4), " ms." + c.note);
        EXPECT_EQ(ReadBase, 0x08000000u);
    }
}

TEST_F(Commands, ReadOutWithAFailingThirdBlock) {
    FillFlash();
    chip().Fault().nackReadAddress = 0x08000200;
    const std::string file = dir_.File("out.bin");
    const TOutcome out = ReadOutCommand(port(), status_, job_, 0x1FFFF, file);
    EXPECT_EQ(out.Failure, TFailure::Chip);
    EXPECT_FALSE(out.Finished);  // no application start
    EXPECT_EQ(status_.Text().rfind("00000200 ", 0), 0u) << status_.Text();
    EXPECT_GT(status_.Text().size(), 9u);  // ReadMemory's own text follows
    const std::vector<uint8_t> data = ReadFile(file);
    ASSERT_EQ(data.size(), 0x1FFFFu);  // v bytes
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x200, chip().Flash().begin()));
    EXPECT_TRUE(std::all_of(data.begin() + 0x200, data.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(Commands, ReadOutFileProblemsNeverReportSuccess) {
    // No synchronisation: the file exists and is empty.
    Start(WiredChip(), /*open=*/false);
    const std::string file = dir_.File("out.bin");
    TOutcome out = ReadOutCommand(port(), status_, job_, 0xFF, file);
    EXPECT_EQ(out.Failure, TFailure::Connection);
    EXPECT_EQ(status_.Text(), "keine Verbindung.");
    EXPECT_TRUE(Exists(file));
    EXPECT_TRUE(ReadFile(file).empty());

    // A file that cannot be created: nothing reaches the chip.
    Start(WiredChip());
    bench_->ClearTranscript();
    const std::string bad = dir_.File("no-such-folder/out.bin");
    out = ReadOutCommand(port(), status_, job_, 0xFF, bad);
    EXPECT_EQ(out.Failure, TFailure::File);
    EXPECT_EQ(status_.Text(), bad + " kann nicht angelegt werden");
    EXPECT_TRUE(bench_->SentBytes().empty());

    // A device that takes no data: the write fails when the file is closed.
    if (Exists("/dev/full")) {
        out = ReadOutCommand(port(), status_, job_, 0xFF, "/dev/full");
        EXPECT_EQ(out.Failure, TFailure::File);
        EXPECT_FALSE(out.Finished);
        EXPECT_EQ(status_.Text(), "Fehler beim Schreiben von /dev/full");
    }
}

#ifndef _WIN32
// Every outcome replaces the old file only once its content is complete: a
// full read, the v bytes of a failed block, the empty file without a
// connection. A write that fails (here the file size limit, as on a full
// disk) leaves the old file byte for byte, and no temporary file behind.
TEST_F(Commands, ReadOutReplacesTheOldFileOnlyWithCompleteContent) {
    const std::vector<uint8_t> old = {'a', 'l', 't', 0, 0xFF, '\n'};
    struct Case {
        const char* name;
        bool oldFile;         // out.bin exists before
        bool connect;
        uint32_t failAt;      // address of a refused block, 0: none
        rlim_t sizeLimit;     // RLIM_INFINITY: none
        TFailure failure;
        size_t newSize;       // 0 with `keepsOld`
        bool keepsOld;
        bool namesFile;       // the status names the file that was not written
    };
    const Case cases[] = {
        {"complete", true, true, 0, RLIM_INFINITY, TFailure::None, 0x400, false, false},
        {"third block fails", true, true, 0x08000200, RLIM_INFINITY, TFailure::Chip, 0x3FF, false, false},
        // Nothing came from the chip: the file that was there stays.
        {"no connection", true, false, 0, RLIM_INFINITY, TFailure::Connection, 0, true, false},
        {"first block fails", true, true, 0x08000000, RLIM_INFINITY, TFailure::Chip, 0, true, false},
        // A new name gets what it always got: an empty file, or v bytes.
        {"no connection, new name", false, false, 0, RLIM_INFINITY, TFailure::Connection, 0, false, false},
        {"first block fails, new name", false, true, 0x08000000, RLIM_INFINITY, TFailure::Chip, 0x3FF, false,
         false},
        {"disk full", true, true, 0, 0x100, TFailure::File, 0, true, true},
        {"disk full after a failed block", true, true, 0x08000200, 0x100, TFailure::Chip, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip(), c.connect);
        FillFlash();
        if (c.failAt) chip().Fault().nackReadAddress = c.failAt;
        const std::string file = dir_.File("out.bin");
        std::filesystem::remove(file);
        if (c.oldFile) std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), old.size());

        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto prevSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before;
        limit.rlim_cur = c.sizeLimit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const TOutcome out = ReadOutCommand(port(), status_, job_, 0x3FF, file);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, prevSignal);

        EXPECT_EQ(out.Failure, c.failure) << status_.Text();
        ASSERT_TRUE(std::filesystem::exists(file));
        const std::vector<uint8_t> data = ReadFile(file);
        if (c.keepsOld) {
            EXPECT_EQ(data, old);
        } else {
            ASSERT_EQ(data.size(), c.newSize);
            const size_t fromChip = c.failAt ? c.failAt - 0x08000000 : c.newSize;
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(fromChip), chip().Flash().begin()));
            EXPECT_TRUE(std::all_of(data.begin() + long(fromChip), data.end(), [](uint8_t b) { return b == 0xFF; }));
        }
        EXPECT_EQ(status_.Text().find(file) != std::string::npos, c.namesFile) << status_.Text();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// A pipe has no old content to keep: it is written directly, also when it
// is named through a link only the kernel can follow (/dev/stdout leads to
// /proc/self/fd/1, and that to "pipe:[...]").
TEST_F(Commands, ReadOutIntoAPipeWritesDirectly) {
    FillFlash();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const TOutcome out =
        ReadOutCommand(port(), status_, job_, 0xFF, "/proc/self/fd/" + std::to_string(fds[1]));
    close(fds[1]);
    std::vector<uint8_t> got(0x200);
    size_t n = 0;
    for (ssize_t r; (r = read(fds[0], got.data() + n, got.size() - n)) > 0;) n += size_t(r);
    close(fds[0]);
    EXPECT_EQ(out.Failure, TFailure::None) << status_.Text();
    ASSERT_EQ(n, 0x100u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 0x100, chip().Flash().begin()));
}

// A status line that ends the process, without any clean-up, when the
// read-out shows a given text: a kill -9 at that point of the read.
class KillingStatus : public RecordingStatus {
public:
    explicit KillingStatus(std::string at) : at_(std::move(at)) {}
    // The text is compared before the base class records it. SIGKILL cannot be caught, so no
    // destructor runs and no buffer is written out, and a half-finished read-out stays exactly as
    // it is on disk.
    void Repaint() override {
        if (Text() == at_) raise(SIGKILL);
        RecordingStatus::Repaint();
    }

private:
    std::string at_;
};

// kill -9 in the middle of the read: the old file is left byte for byte;
// the next read-out to that file removes the temporary file the killed one
// left and replaces the file.
TEST_F(Commands, ReadOutKilledMidReadLeavesTheOldFile) {
    FillFlash();
    const std::string file = dir_.File("out.bin");
    const std::string old = "altes Abbild\n";
    { std::ofstream(file, std::ios::binary) << old; }
    const pid_t pid = fork();
    if (pid == 0) {
        KillingStatus killer("lese $08000400");
        ReadOutCommand(port(), killer, job_, 0x1FFFF, file);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<uint8_t> kept = ReadFile(file);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), old);
    auto entries = [&] {
        return std::distance(std::filesystem::directory_iterator(dir_.Path()),
                             std::filesystem::directory_iterator());
    };
    EXPECT_EQ(entries(), 2);  // the file and the killed run's temporary file

    const TOutcome out = ReadOutCommand(port(), status_, job_, 0x3FF, file);
    EXPECT_EQ(out.Failure, TFailure::None) << status_.Text();
    EXPECT_EQ(ReadFile(file).size(), 0x400u);
    EXPECT_EQ(entries(), 1);
}

#endif  // _WIN32

TEST(CommandsFlashRange, EndsAtFourGiBAtTheLatest) {
    const struct {
        uint32_t start;
        uint64_t bytes;
        bool fits;
    } cases[] = {
        {0x08000000, 0x200000, true},     {0xFFFFFF00, 0x100, true},
        {0xFFFFFF00, 0x101, false},       {0xFFFFFF00, 0x3FF, false},
        {0x00000000, 0x100000000, true},  {0x00000001, 0x100000000, false},
        {0xFFFFFFFF, 0, true},            {0xFFFFFFFF, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitsBelow4GiB(c.start, c.bytes), c.fits) << std::hex << c.start << " + " << c.bytes;
    EXPECT_EQ(Beyond4GiBText(0xFFFFFF00, 0x400), "Flash $FFFFFF00 + 00000400 reicht über 4 GiB");
}

// A flash start near the top of the 32-bit address space: every command
// that addresses start + offset refuses a range that would wrap to 0,
// before anything is sent (AUTO before its erase).
TEST_F(Commands, RangesPastFourGiBAreRefusedBeforeAnythingIsSent) {
    const std::string fw = HexFile(0x400);
    const struct {
        const char* name;
        std::function<TOutcome()> run;
        uint32_t start;
        uint64_t bytes;  // as the text shows them
    } cases[] = {
        {"program", [&] { return ProgramCommand(port(), status_, job_, fw); }, 0xFFFFFF00, 0x400},
        {"verify", [&] { return VerifyCommand(port(), status_, job_, fw); }, 0xFFFFFF00, 0x400},
        {"auto", [&] { return AutoCommand(port(), status_, job_, fw, 0, 1, true); }, 0xFFFFFF00, 0x400},
        {"blank", [&] { return BlankCommand(port(), status_, job_); }, 0xFFFFFF00, 0x400},
        {"read-out", [&] { return ReadOutCommand(port(), status_, job_, 0x3FF, dir_.File("r.bin")); }, 0xFFFFFF00, 0x400},
        // 0x80 bytes would fit, but the block read for them would not.
        {"read-out, last block", [&] { return ReadOutCommand(port(), status_, job_, 0x7F, dir_.File("r.bin")); },
         0xFFFFFF80, 0x100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench_->ClearTranscript();
        IniRec.Flash = c.start;
        IniRec.FlashLen = 0x3FF;
        const TOutcome out = c.run();
        EXPECT_EQ(out.Failure, TFailure::Range);
        EXPECT_FALSE(out.Finished);
        EXPECT_EQ(status_.Text(), Beyond4GiBText(c.start, c.bytes));
        EXPECT_TRUE(bench_->SentBytes().empty());
        EXPECT_FALSE(Exists(dir_.File("r.bin")));
    }
    IniRec.Flash = 0xFFFFFF00;
    bench_->ClearTranscript();
    // The device operations refuse on their own too.
    std::string result;
    result = ProgramImage(port(), status_, job_).Text;
    EXPECT_EQ(result, Beyond4GiBText(0xFFFFFF00, 0x400));
    result = VerifyImage(port(), status_, job_).Text;
    EXPECT_EQ(result, Beyond4GiBText(0xFFFFFF00, 0x400));
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, Beyond4GiBText(0xFFFFFF00, 0x400));
    EXPECT_TRUE(bench_->SentBytes().empty());
}

TEST_F(Commands, ProgramAndVerifyTexts) {
    const std::string fw = HexFile(0x300);
    TOutcome out = ProgramCommand(port(), status_, job_, fw);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_TRUE(out.Finished);
    EXPECT_EQ(status_.Text(), "..ende, programmiert bis 000002FF");
    const std::vector<std::string> shown = status_.Shown();
    EXPECT_EQ(shown.front(), "lese Hexdatei..");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "verbinde.."), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "programmiere.."), shown.end());

    out = VerifyCommand(port(), status_, job_, fw);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "..ende, verifiziert bis $000002FF");

    chip().Flash()[0x123] ^= 0x10;
    out = VerifyCommand(port(), status_, job_, fw);
    EXPECT_EQ(out.Failure, TFailure::Mismatch);
    EXPECT_TRUE(out.Finished);  // the application still starts after a difference
    EXPECT_EQ(status_.Text().rfind("Fehler bei 00000123 ist: ", 0), 0u) << status_.Text();
}

TEST_F(Commands, FailuresStopBeforeTheChip) {
    struct Case {
        const char* name;
        std::string file;
        bool portOpen;
        std::string text;
        TFailure failure;
    };
    const std::string fw = HexFile(0x100);
    const std::vector<Case> cases = {
        {"no firmware file named", "", true, "...falsche Datei-Endung", TFailure::File},
        {"no synchronisation", fw, false, "keine Verbindung.", TFailure::Connection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int verify = 0; verify < 2; ++verify) {
            Start(WiredChip(), c.portOpen);
            const TOutcome out = verify ? VerifyCommand(port(), status_, job_, c.file)
                                               : ProgramCommand(port(), status_, job_, c.file);
            EXPECT_EQ(status_.Text(), c.text);
            EXPECT_EQ(out.Failure, c.failure);
            EXPECT_FALSE(out.Finished);
            EXPECT_EQ(Count(0x31) + Count(0x11), 0);
        }
    }
}

TEST_F(Commands, AutoErasesProgramsAndVerifies) {
    const std::string fw = HexFile(0x1000);
    chip().Flash()[0x2000] = 0x00;  // must be erased
    const TOutcome out = AutoCommand(port(), status_, job_, fw, 0, IniRec.PageNum, true);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_TRUE(out.Finished);
    const std::string text = status_.Text();
    EXPECT_EQ(text.rfind("programmiert in ", 0), 0u) << text;
    EXPECT_NE(text.find(" ms, ..ende, verifiziert bis $00000FFF in "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 3), " ms");
    EXPECT_EQ(chip().Flash()[0x2000], 0xFF);
    EXPECT_TRUE(std::equal(ImageBuf, ImageBuf + 0x1000, chip().Flash().begin()));
    const std::vector<std::string> shown = status_.Shown();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Hexdatei gelesen, verbinde"), shown.end());
}

TEST_F(Commands, AutoWithoutVerifyReadsNothingBack) {
    const std::string fw = HexFile(0x400);
    const TOutcome out = AutoCommand(port(), status_, job_, fw, 0, IniRec.PageNum, false);
    EXPECT_TRUE(out.Finished);
    const std::string text = status_.Text();
    EXPECT_EQ(text.rfind("programmiert in ", 0), 0u);
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    EXPECT_EQ(Count(0x11), 0);
}

TEST_F(Commands, AutoStopsWhenEraseOrProgrammingFails) {
    const std::string fw = HexFile(0x400);
    Start(WiredChip(), /*open=*/false);  // the erase cannot synchronise
    TOutcome out = AutoCommand(port(), status_, job_, fw, 0, IniRec.PageNum, true);
    EXPECT_EQ(status_.Text(), "keine Verbindung zum Chip");
    EXPECT_EQ(out.Failure, TFailure::Connection);
    EXPECT_FALSE(out.Finished);

    Start(WiredChip());
    chip().Fault().nackWriteAddress = 0x08000100;
    out = AutoCommand(port(), status_, job_, fw, 0, IniRec.PageNum, true);
    EXPECT_EQ(status_.Text().rfind("Fehler: ", 0), 0u) << status_.Text();
    EXPECT_EQ(out.Failure, TFailure::Chip);
    EXPECT_FALSE(out.Finished);
    EXPECT_EQ(Count(0x11), 0);  // no verify
}

TEST_F(Commands, EraseAndBlankOutcomes) {
    TOutcome out = EraseCommand(port(), status_, job_, 0, IniRec.PageNum);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_FALSE(out.Finished);  // never an application start after an erase
    EXPECT_EQ(status_.Shown().front(), " verbinde");  // the empty text + " verbinde"
    EXPECT_EQ(status_.Text().rfind("OK, Chip ist gelöscht, ", 0), 0u);

    out = BlankCommand(port(), status_, job_);
    EXPECT_EQ(out.Failure, TFailure::None) << status_.Text();
    EXPECT_TRUE(out.Finished);
    chip().Flash()[0x345] = 0;
    out = BlankCommand(port(), status_, job_);
    EXPECT_EQ(out.Failure, TFailure::Mismatch);
    EXPECT_EQ(status_.Text(), "Chip nicht leer bei $00000345");

    Start(WiredChip(), false);
    out = EraseCommand(port(), status_, job_, 0, IniRec.PageNum);
    EXPECT_EQ(out.Failure, TFailure::Connection);
    EXPECT_EQ(status_.Text(), "keine Verbindung zum Chip");
}

// The block loops hand their numbers to the status line: done counts the
// block about to go, so the last block reaches the total; texts of no block
// carry none.
TEST_F(Commands, BlockLoopsReportHowFarTheyHaveGot) {
    auto stepOf = [&](const std::string& text) -> const RecordingStatus::Step* {
        for (const RecordingStatus::Step& s : status_.steps)
            if (s.text == text) return &s;
        return nullptr;
    };
    struct Case {
        const char* text;
        TStage stage;
        uint64_t done, total;
    };
    auto expect = [&](const Case& c) {
        const RecordingStatus::Step* s = stepOf(c.text);
        ASSERT_NE(s, nullptr) << c.text;
        EXPECT_EQ(int(s->stage), int(c.stage)) << c.text;
        EXPECT_EQ(s->done, c.done) << c.text;
        EXPECT_EQ(s->total, c.total) << c.text;
    };

    BlankCommand(port(), status_, job_);
    expect({"teste $08000100", TStage::BlankCheck, 0x200, 0x20000});
    const std::string fw = HexFile(0x4000);  // 16 KiB to program
    AutoCommand(port(), status_, job_, fw, 0, IniRec.PageNum, true);
    expect({"programmiere $00000000", TStage::Program, 0x100, 0x4000});
    expect({"vergleiche $00003F00", TStage::Verify, 0x4000, 0x4000});
    ReadOutCommand(port(), status_, job_, 0x1FF, dir_.File("out.bin"));
    expect({"lese $08000100", TStage::ReadOut, 0x200, 0x200});
    for (const RecordingStatus::Step& s : status_.steps)
        for (const char* plain : {"verbinde..", "programmiere..", "Hexdatei gelesen, verbinde"})
            EXPECT_NE(s.text, plain);

    Start(WiredChip(0x2000, /*extendedErase=*/true));
    status_.steps.clear();
    EraseCommand(port(), status_, job_, 2, 8);
    expect({"Lösche Page 3", TStage::ErasePages, 4, 8});
    EXPECT_EQ(status_.steps.size(), 8u);
}

}  // namespace

namespace {

// The sample firmware shipped for newcomers: AUTO programs it, and the
// flash then starts with the bytes of its binary twin.
TEST_F(Commands, AutoProgramsTheShippedSample) {
    const std::string dir = std::string(BRENNWERK_SOURCE_DIR) + "/data/sample/";
    const std::vector<uint8_t> bin = ReadFile(dir + "blink-f103.bin");
    ASSERT_EQ(bin.size(), 256u);
    const TOutcome out =
        AutoCommand(port(), status_, job_, dir + "blink-f103.hex", 0, IniRec.PageNum, true);
    EXPECT_EQ(out.Failure, TFailure::None) << status_.Text();
    EXPECT_TRUE(std::equal(bin.begin(), bin.end(), chip().Flash().begin()));
}

// The command line's AUTO with the used pages only, before it takes over a chip.
class CommandsUsedPages : public ChipOnPort {
protected:
    CommandsUsedPages() : ChipOnPort(Settings::StartupLayout) {}
    void UseTargetList() {
        std::vector<std::string> list;
        LoadTargets(BRENNWERK_SOURCE_DIR "/data/targets.cfi", list);
    }
};

TEST_F(CommandsUsedPages, AutoWithUsedPagesKeepsThePagesOutsideTheImage) {
    UseTargetList();
    TakeTargetFromChipTest(FindTargetByPid(0x410));  // 128 pages of 1 KiB
    // A calibration page (5) and a page past the image (20) hold data.
    std::fill(chip().Flash().begin() + 5 * 1024, chip().Flash().begin() + 6 * 1024, 0xCA);
    std::fill(chip().Flash().begin() + 20 * 1024, chip().Flash().begin() + 21 * 1024, 0xCB);
    std::fill(chip().Flash().begin(), chip().Flash().begin() + 1024, 0x00);  // old code
    // The image: pages 0-4 and 6-7, a gap at page 5.
    TempDir dir;
    std::vector<uint8_t> image(8 * 1024, 0xFF);
    for (uint32_t k = 0; k < image.size(); ++k)
        if (k / 1024 != 5) image[k] = uint8_t((k * 3) | 1);
    {
        FILE* f = std::fopen(dir.File("fw.bin").c_str(), "wb");
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    TAutoExtras extras;
    extras.UsedPagesOnly = true;
    const TOutcome out =
        AutoCommand(port(), status_, job_, dir.File("fw.bin"), 0, IniRec.PageNum, true, extras);
    EXPECT_EQ(out.Failure, TFailure::None) << status_.Text();
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 5 * 1024, chip().Flash().begin()));
    EXPECT_TRUE(std::equal(image.begin() + 6 * 1024, image.end(), chip().Flash().begin() + 6 * 1024));
    EXPECT_TRUE(std::all_of(chip().Flash().begin() + 5 * 1024, chip().Flash().begin() + 6 * 1024,
                            [](uint8_t b) { return b == 0xCA; }));
    EXPECT_TRUE(std::all_of(chip().Flash().begin() + 20 * 1024, chip().Flash().begin() + 21 * 1024,
                            [](uint8_t b) { return b == 0xCB; }));
    EXPECT_FALSE(job_.Blocks.SkipBlankBlocks);  // back as the window has it
}

}  // namespace
