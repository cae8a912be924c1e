// Device operations against the in-process virtual chip, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/Algorithmen.h"
#include "core/ComPort.h"
#include "core/Inifile.h"
#include "core/LoLevel.h"
#include "core/TextUtil.h"
#include "platform/Tick.h"
#include "sim/InProcess.h"
#include "tests/support/Recorders.h"
#include "tests/support/WiredChip.h"

namespace {

using platform::MB_ICONINFORMATION;
using platform::MB_ICONWARNING;
using platform::MB_OK;

class Operations : public ::testing::Test {
protected:
    void SetUp() override { Start(WiredChip()); }

    void Start(const sim::ChipConfig& cfg) {
        port_.reset();
        bench_.reset();  // the old bench restores the clock first
        bench_ = std::make_unique<sim::InProcessBench>(cfg);
        job_ = TJob();  // a new chip on the port: a new job
        ClearIniRec();
        IniRec.Flash = cfg.flashBase;
        IniRec.FlashLen = cfg.flashSize;
        IniRec.ResetNum = 1;  // DTR hi
        IniRec.BootNum = 3;   // RTS hi
        IniRec.PageNum = int32_t(cfg.flashSize / cfg.pageSize);
        std::memset(ImageBuf, 0xFF, ImageSize);
        LastMsg.clear();
        port_ = std::make_unique<TComPort>();
        port_->SetPort(1);
        port_->SetBaud(115200);
        port_->SetParity(2);
        ASSERT_TRUE(port_->Open());
    }

    sim::ChipModel& chip() { return bench_->Chip(); }
    TComPort& port() { return *port_; }

    int CountCommands(uint8_t code) const {
        const auto& log = bench_->Chip().Commands();
        return int(std::count_if(log.begin(), log.end(),
                                 [code](const auto& c) { return c.code == code; }));
    }
    void Connect() {
        ASSERT_TRUE(ConnectBootloader(port()));
        bench_->Chip().Fault() = sim::Faults();
    }
    // Fills the image with a pattern up to and including `last`.
    void Pattern(uint32_t last) {
        for (uint32_t k = 0; k <= last; ++k) ImageBuf[k] = uint8_t(k * 13 + 1);
        if (ImageBuf[last] == 0xFF) ImageBuf[last] = 0x5A;
    }

    std::unique_ptr<sim::InProcessBench> bench_;
    std::unique_ptr<TComPort> port_;
    RecordingStatus status_;
    TJob job_;  // one job per test, as the window makes one per click
};

TEST(UsedLength, LastDataByteRoundedUpToFour) {
    struct Case {
        int64_t last;  // -1: empty image
        uint32_t length;
    } cases[] = {{-1, 0}, {0, 4}, {3, 4}, {4, 8}, {0x1000, 0x1004}, {0x1003, 0x1004},
                 {0x1FFFFF, 0x200000}};
    for (const auto& c : cases) {
        std::memset(ImageBuf, 0xFF, ImageSize);
        if (c.last >= 0) ImageBuf[c.last] = 0x00;
        EXPECT_EQ(UsedImageLength(), c.length) << c.last;
    }
    // 0xFF bytes inside the data do not shorten it.
    std::memset(ImageBuf, 0xFF, ImageSize);
    ImageBuf[0] = 1;
    ImageBuf[0x40] = 2;
    EXPECT_EQ(UsedImageLength(), 0x44u);
}

TEST_F(Operations, EmptyImageSendsNothingAndDoesNotBeep) {
    BeepRecorder beeps;
    Connect();
    bench_->ClearTranscript();
    std::string result;
    const TOutcome program = ProgramImage(port(), status_, job_);
    result = program.Text;
    EXPECT_EQ(result, "nichts zu programmieren");
    EXPECT_EQ(program.Failure, TFailure::File);  // the file held nothing for the flash
    EXPECT_FALSE(program.Position);
    const uint32_t base = ReadBase = 0x1234;
    result = VerifyImage(port(), status_, job_).Text;
    EXPECT_EQ(result, "nichts zu verifizieren");
    EXPECT_EQ(ReadBase, base);
    EXPECT_TRUE(bench_->SentBytes().empty());
    EXPECT_TRUE(beeps.beeps.empty());
}

struct ProgramCase {
    uint32_t last;
    uint32_t flashSize;
    int blocks;
    const char* programmed;
    const char* verified;
};

class ProgramAndVerify : public Operations, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramAndVerify, BlocksTextsAndFlash) {
    const auto& c = GetParam();
    Start(WiredChip(c.flashSize));
    Pattern(c.last);
    Connect();
    BeepRecorder beeps;
    std::string result;
    result = ProgramImage(port(), status_, job_).Text;
    EXPECT_EQ(result, c.programmed);
    EXPECT_EQ(CountCommands(0x31), c.blocks);
    const uint32_t L = UsedImageLength();
    EXPECT_TRUE(std::equal(ImageBuf, ImageBuf + L, chip().Flash().begin()));
    const auto shown = status_.Shown();
    ASSERT_EQ(int(shown.size()), c.blocks);
    EXPECT_EQ(shown.front(), "programmiere $00000000");

    result = VerifyImage(port(), status_, job_).Text;
    EXPECT_EQ(result, c.verified);
    EXPECT_EQ(CountCommands(0x11), c.blocks);
    EXPECT_EQ(ReadBase, IniRec.Flash);
    EXPECT_EQ(beeps.beeps, (std::vector<uint32_t>{MB_OK, MB_OK}));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ProgramAndVerify,
    ::testing::Values(
        ProgramCase{0, 128 * 1024, 1, "..ende, programmiert bis 00000003",
                    "..ende, verifiziert bis $00000003"},
        ProgramCase{0x1000, 128 * 1024, 17, "..ende, programmiert bis 00001003",
                    "..ende, verifiziert bis $00001003"},
        ProgramCase{0x1003, 128 * 1024, 17, "..ende, programmiert bis 00001003",
                    "..ende, verifiziert bis $00001003"},
        ProgramCase{0x1FFFFF, 2 * 1024 * 1024, 8192, "..ende, programmiert bis 001FFFFF",
                    "..ende, verifiziert bis $001FFFFF"}));

TEST_F(Operations, ShortLastBlockHasItsOwnLength) {
    Pattern(0x1000);
    Connect();
    std::string result;
    result = ProgramImage(port(), status_, job_).Text;
    // The last Write Memory carries 4 bytes: length byte 3 right before them.
    const auto shown = status_.Shown();
    ASSERT_EQ(shown.size(), 17u);
    EXPECT_EQ(shown.back(), "programmiere $00001000");
    EXPECT_EQ(chip().Flash()[0x1003], 0xFF);
    EXPECT_EQ(chip().Flash()[0x1000], ImageBuf[0x1000]);
}

// A last block shorter than 256 bytes whose last byte carries data: it is
// written with its own length, all of it reaches the flash, and verify reads
// and compares exactly that block, with a progress text for each block.
TEST_F(Operations, ShortLastBlockEndingInDataIsWrittenAndVerifiedWhole) {
    Pattern(0x1083);  // last block 0x1000..0x1083, 0x84 bytes
    ASSERT_NE(ImageBuf[0x1083], 0xFF);
    Connect();
    bench_->ClearTranscript();
    std::string result;
    result = ProgramImage(port(), status_, job_).Text;
    EXPECT_EQ(result, "..ende, programmiert bis 00001083");
    EXPECT_TRUE(std::equal(ImageBuf, ImageBuf + 0x1084, chip().Flash().begin()));
    EXPECT_EQ(chip().Flash()[0x1084], 0xFF);
    // The last frame: length byte 0x83, 0x84 data bytes, checksum.
    const auto sent = bench_->SentBytes();
    ASSERT_GE(sent.size(), 0x84u + 2);
    const size_t frame = sent.size() - (0x84 + 2);
    EXPECT_EQ(sent[frame], 0x83);
    uint8_t sum = 0x83;
    for (uint32_t k = 0x1000; k <= 0x1083; ++k) sum ^= ImageBuf[k];
    EXPECT_EQ(sent.back(), sum);

    status_ = RecordingStatus();
    result = VerifyImage(port(), status_, job_).Text;
    EXPECT_EQ(result, "..ende, verifiziert bis $00001083");
    const auto shown = status_.Shown();
    ASSERT_EQ(shown.size(), 17u);
    EXPECT_EQ(shown.front(), "vergleiche $00000000");
    EXPECT_EQ(shown.at(1), "vergleiche $00000100");
    EXPECT_EQ(shown.back(), "vergleiche $00001000");
}

// A difference in the last byte of a full block and in the last byte of a
// short last block is found and named.
TEST_F(Operations, VerifySeesTheLastByteOfEachBlock) {
    struct Case {
        uint32_t differs;
        const char* result;
    } cases[] = {{0xFF, "Fehler bei 000000FF ist: 00 soll: "},
                 {0x1FF, "Fehler bei 000001FF ist: 00 soll: "},
                 {0x283, "Fehler bei 00000283 ist: 00 soll: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.differs);
        Start(WiredChip());
        Pattern(0x283);
        if (ImageBuf[c.differs] == 0x00) ImageBuf[c.differs] = 0x11;
        chip().LoadFlash(0, std::vector<uint8_t>(ImageBuf, ImageBuf + 0x284));
        chip().Flash()[c.differs] = 0x00;
        Connect();
        std::string result;
        result = VerifyImage(port(), status_, job_).Text;
        EXPECT_EQ(result, c.result + Hex2(ImageBuf[c.differs]));
    }
}

TEST_F(Operations, VerifyReportsTheFirstDifference) {
    Pattern(0x2FF);
    ImageBuf[0x123] = 0x12;
    chip().LoadFlash(0, std::vector<uint8_t>(ImageBuf, ImageBuf + 0x300));
    chip().Flash()[0x123] = 0xFF;
    chip().Flash()[0x200] = 0x00;  // a later difference is not reported
    Connect();
    BeepRecorder beeps;
    std::string result;
    const TOutcome out = VerifyImage(port(), status_, job_);
    result = out.Text;
    EXPECT_EQ(result, "Fehler bei 00000123 ist: FF soll: 12");
    EXPECT_EQ(out.Failure, TFailure::Mismatch);
    EXPECT_EQ(out.Position, 0x123u);
    EXPECT_EQ(beeps.beeps, (std::vector<uint32_t>{MB_ICONWARNING}));
    EXPECT_EQ(CountCommands(0x11), 2);  // blocks at 0 and 0x100, not 0x200
}

TEST_F(Operations, WriteFailureOnTheThirdBlockKeepsTheFirstTwo) {
    Pattern(0x3FF);
    Connect();
    chip().Fault().nackWriteData = 0x08000200;
    BeepRecorder beeps;
    std::string result;
    const TOutcome out = ProgramImage(port(), status_, job_);
    result = out.Text;
    EXPECT_EQ(result, "Fehler: 1F NAK bei $00000200");
    EXPECT_EQ(out.Failure, TFailure::Chip);
    EXPECT_EQ(out.Position, 0x200u);
    EXPECT_EQ(status_.Text(), result);
    EXPECT_EQ(beeps.beeps, (std::vector<uint32_t>{MB_ICONWARNING}));
    EXPECT_TRUE(std::equal(ImageBuf, ImageBuf + 0x200, chip().Flash().begin()));
    EXPECT_EQ(chip().Flash()[0x200], 0xFF);
    EXPECT_EQ(CountCommands(0x31), 3);
    EXPECT_EQ(result.find("..ende,"), std::string::npos);
}

TEST_F(Operations, ReadFailureNamesTheBlockWithoutBeep) {
    Pattern(0x3FF);
    chip().LoadFlash(0, std::vector<uint8_t>(ImageBuf, ImageBuf + 0x400));
    Connect();
    chip().Fault().nackReadAddress = 0x08000200;
    BeepRecorder beeps;
    std::string result;
    const TOutcome out = VerifyImage(port(), status_, job_);
    result = out.Text;
    EXPECT_EQ(result, "Fehler bei $00000200");
    EXPECT_EQ(out.Failure, TFailure::Chip);
    EXPECT_EQ(out.Position, 0x200u);
    EXPECT_EQ(status_.Text(), result);
    EXPECT_TRUE(beeps.beeps.empty());
}

TEST_F(Operations, SilentBootloaderFailsTheFirstBlock) {
    Pattern(0x10);
    std::string result;
    // Never synchronised: the chip waits for 0x7F and ignores the command.
    result = ProgramImage(port(), status_, job_).Text;
    EXPECT_EQ(result, "Fehler: 00 Timeout auf Schreibkommando");
}

// ---- chip erase ---------------------------------------------------------------

struct EraseCase {
    int mode;
    bool extended;
    int unprotects;  // Readout Unprotect and Write Unprotect commands each
    int eraseCommands;
    uint8_t eraseCode;
};

class EraseModes : public Operations, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseModes, CommandChoiceAndUnprotectSteps) {
    const auto& c = GetParam();
    sim::ChipConfig cfg = WiredChip(16 * 1024, c.extended);
    Start(cfg);
    chip().LoadFlash(0, std::vector<uint8_t>(0x800, 0x00));
    BeepRecorder beeps;
    std::string result;
    result = EraseChip(port(), c.mode, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, ", 0), 0u) << result;
    EXPECT_TRUE(chip().FlashBlank());
    EXPECT_EQ(CountCommands(0x92), c.unprotects);
    EXPECT_EQ(CountCommands(0x73), c.unprotects);
    EXPECT_EQ(CountCommands(c.eraseCode), c.eraseCommands);
    EXPECT_EQ(CountCommands(c.eraseCode == 0x44 ? 0x43 : 0x44), 0);
    EXPECT_TRUE(beeps.beeps.empty());  // erasing never beeps
    const auto shown = status_.Shown();
    EXPECT_EQ(shown.front(), " verbinde");
    EXPECT_EQ(shown.at(1), "Lese Commands");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Lösche"), shown.end());
    const bool unlocked = std::find(shown.begin(), shown.end(), "Disable ReadProtect") != shown.end();
    EXPECT_EQ(unlocked, c.unprotects > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EraseModes,
    ::testing::Values(EraseCase{0, false, 0, 1, 0x43}, EraseCase{1, false, 1, 1, 0x43},
                      // page-wise with only Erase listed: a global erase
                      EraseCase{2, false, 0, 1, 0x43}, EraseCase{3, false, 1, 1, 0x43},
                      EraseCase{0, true, 0, 1, 0x44}, EraseCase{1, true, 1, 1, 0x44},
                      EraseCase{2, true, 0, 16, 0x44}, EraseCase{3, true, 1, 16, 0x44}));

TEST_F(Operations, PageWiseEraseReportsTheLongestPage) {
    Start(WiredChip(16 * 1024, true));
    std::string result;
    result = EraseChip(port(), 2, 4, status_, job_).Text;
    EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, größte Löschzeit: ", 0), 0u) << result;
    const auto shown = status_.Shown();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Lösche Page 3"), shown.end());
}

TEST_F(Operations, EraseChoiceFollowsTheLastEraseCodeInTheGetReply) {
    struct Case {
        std::vector<uint8_t> listed;
        bool cutGet;  // empty Get reply
        uint8_t used;
    } cases[] = {{{0x00, 0x01, 0x02, 0x11, 0x31, 0x43, 0x44}, false, 0x44},
                 {{0x00, 0x01, 0x02, 0x11, 0x31, 0x44, 0x43}, false, 0x43},
                 {{0x00, 0x01, 0x02, 0x11, 0x31, 0x44}, true, 0x43}};
    for (const auto& c : cases) {
        sim::ChipConfig cfg = WiredChip();
        cfg.commands = c.listed;
        cfg.commands.push_back(0x43);  // the chip itself accepts both
        cfg.commands.push_back(0x44);
        Start(cfg);
        chip().Config().commands = c.listed;  // ...but lists only these
        if (c.cutGet) {
            chip().Config().commands.push_back(0x43);
            chip().Fault().cutCommand = 0x00;
            chip().Fault().cutBytes = 0;
        }
        std::string result;
        result = EraseChip(port(), 0, 1, status_, job_).Text;
        EXPECT_EQ(CountCommands(c.used), 1) << int(c.used);
        EXPECT_EQ(CountCommands(c.used == 0x43 ? 0x44 : 0x43), 0) << int(c.used);
        if (!c.cutGet) {
            EXPECT_EQ(result.rfind("OK,", 0), 0u) << result;
        }
    }
}

TEST_F(Operations, ConnectTextKeepsTheStatusThatWasThere) {
    status_.SetText("Hexdatei gelesen,");
    std::string result;
    result = EraseChip(port(), 0, 1, status_, job_).Text;
    EXPECT_EQ(status_.Shown().front(), "Hexdatei gelesen, verbinde");
}

TEST_F(Operations, ReadProtectedChipIsUnlockedAndErasedInMode1) {
    chip().LoadFlash(0, std::vector<uint8_t>(0x400, 0x42));
    chip().SetReadProtected(true);
    std::string result;
    result = EraseChip(port(), 1, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, ", 0), 0u) << result;
    EXPECT_FALSE(chip().ReadProtected());
    EXPECT_TRUE(chip().FlashBlank());
}

TEST_F(Operations, ReadProtectedChipRefusesThePlainErase) {
    chip().SetReadProtected(true);
    std::string result;
    result = EraseChip(port(), 0, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result, " NAK auf EraseMemory-Kommando ");
    EXPECT_EQ(result.find("OK,"), std::string::npos);
}

TEST_F(Operations, ChipSilentAfterReadoutUnprotectGetsFourAttempts) {
    // Bytes the chip still sends: sync ACK, the Get reply, both unprotect ACKs.
    const int getReply = int(chip().Config().commands.size()) + 4;
    chip().Fault().muteAfterBytes = 1 + getReply + 2;
    std::string result;
    result = EraseChip(port(), 1, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result, "keine Verbindung zum Chip");
    // One synchronisation before, four sequences of ten after the command.
    const auto sent = bench_->SentBytes();
    const auto at = std::find(sent.begin(), sent.end(), uint8_t(0x92));
    ASSERT_NE(at, sent.end());
    EXPECT_EQ(std::count(at, sent.end(), uint8_t(0x7F)), 40);
    EXPECT_EQ(CountCommands(0x73), 0);
}

// After each unprotect command the chip restarts and needs longer than one
// synchronisation to come back: the second of the four attempts connects,
// and the sequence goes on with the next step's text.
TEST_F(Operations, ResyncSucceedsOnTheSecondAttempt) {
    sim::ChipConfig cfg = WiredChip();
    cfg.resetWire = sim::Wire::None;  // only the chip's own restarts count
    cfg.bootWire = sim::Wire::None;
    cfg.bootStrapBootloader = true;
    cfg.timing.bootUs = 500000;  // longer than 20 + 100 + 10 x 30 ms
    Start(cfg);
    IniRec.ResetNum = 0;
    IniRec.BootNum = 0;
    platform::DelayMs(600);  // power-on boot
    chip().LoadFlash(0, std::vector<uint8_t>(0x400, 0x42));
    std::string result;
    result = EraseChip(port(), 1, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, ", 0), 0u) << result;
    EXPECT_TRUE(chip().FlashBlank());

    const auto sent = bench_->SentBytes();
    const auto readout = std::find(sent.begin(), sent.end(), uint8_t(0x92));
    const auto write = std::find(readout, sent.end(), uint8_t(0x73));
    ASSERT_NE(write, sent.end());
    const auto syncs = std::count(readout, write, uint8_t(0x7F));
    EXPECT_GT(syncs, 10);  // the first attempt ran out...
    EXPECT_LE(syncs, 20);  // ...the second connected
    EXPECT_EQ(CountCommands(0x73), 1);

    const auto shown = status_.Shown();
    const auto rp = std::find(shown.begin(), shown.end(), "Disable ReadProtect");
    const auto wp = std::find(rp, shown.end(), "Disable WriteProtect");
    EXPECT_NE(wp, shown.end());
    EXPECT_NE(std::find(wp, shown.end(), "Lösche"), shown.end());
}

TEST_F(Operations, UnprotectFailures) {
    std::string result;
    chip().Fault().nackCommands = {0x92};
    result = EraseChip(port(), 3, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result, "Fehler beim Readout Unprotect");

    chip().Fault().nackCommands = {0x73};
    result = EraseChip(port(), 1, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result, "no cmd wunprot 1FFehler beim Write Unprotect");
}

TEST_F(Operations, NoChipNoConnection) {
    chip().Fault().muteAfterBytes = 0;
    std::string result;
    result = EraseChip(port(), 0, 1, status_, job_).Text;
    EXPECT_EQ(result, "keine Verbindung zum Chip");
}

// ---- blank check ----------------------------------------------------------------

struct BlankCase {
    uint32_t flashLen;
    int reads;
    const char* result;
};

class BlankChecks : public Operations, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(BlankChecks, RangeAndResult) {
    IniRec.FlashLen = GetParam().flashLen;
    BeepRecorder beeps;
    std::string result;
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(CountCommands(0x11), GetParam().reads);
    EXPECT_TRUE(beeps.beeps.empty());
    EXPECT_EQ(ReadBase, IniRec.Flash);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BlankChecks,
                         ::testing::Values(BlankCase{0, 0, "Chip ist leer bis $00000000"},
                                           BlankCase{0x1FFFF, 512, "Chip ist leer bis $00020000"},
                                           BlankCase{0x20000, 512, "Chip ist leer bis $00020000"},
                                           BlankCase{0x101, 2, "Chip ist leer bis $00000200"}));

TEST_F(Operations, BlankCheckStopsAtTheFirstUsedByte) {
    chip().Flash()[0x345] = 0x00;
    chip().Flash()[0x346] = 0x00;
    BeepRecorder beeps;
    std::string result;
    const TOutcome out = BlankCheck(port(), status_, job_);
    result = out.Text;
    EXPECT_EQ(result, "Chip nicht leer bei $00000345");
    EXPECT_EQ(out.Failure, TFailure::Mismatch);
    EXPECT_EQ(out.Position, 0x345u);
    EXPECT_EQ(beeps.beeps, (std::vector<uint32_t>{MB_ICONINFORMATION}));
    EXPECT_EQ(CountCommands(0x11), 4);
    const auto shown = status_.Shown();
    EXPECT_EQ(shown.back(), "teste $08000300");  // absolute address in the progress
}

// Once Get has answered, the status says so before the first block is read
// (set, not repainted: the first progress text follows at once).
TEST_F(Operations, BlankCheckSaysTheBootloaderIsThere) {
    IniRec.FlashLen = 0x200;
    std::string result;
    result = BlankCheck(port(), status_, job_).Text;
    ASSERT_EQ(result, "Chip ist leer bis $00000200");
    std::vector<std::string> texts;
    for (const auto& e : status_.history) texts.push_back(e.text);
    const auto ok = std::find(texts.begin(), texts.end(), "Bootlader ok.");
    ASSERT_NE(ok, texts.end());
    ASSERT_NE(ok + 1, texts.end());
    EXPECT_EQ(*(ok + 1), "teste $08000000");
}

TEST_F(Operations, BlankCheckReadFailureNamesTheOffset) {
    chip().Fault().nackReadAddress = 0x08000100;
    BeepRecorder beeps;
    std::string result;
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, "00000100 (1F) NAK auf Adresse 08000100");
    EXPECT_TRUE(beeps.beeps.empty());
}

TEST_F(Operations, BlankCheckWithoutBootloader) {
    BeepRecorder beeps;
    std::string result;
    chip().Fault().muteAfterBytes = 0;
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, "Bootlader reagiert nicht");
    EXPECT_EQ(beeps.beeps, (std::vector<uint32_t>{MB_ICONINFORMATION}));

    chip().Fault() = sim::Faults();
    chip().Fault().cutCommand = 0x00;
    chip().Fault().cutBytes = 0;
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, "keine Antwort vom Bootlader");
    EXPECT_EQ(beeps.beeps.size(), 2u);
}

TEST_F(Operations, BlankCheckOfALargerFlashStaysInsideTheReadBuffer) {
    Start(WiredChip(4 * 1024 * 1024));
    std::string result;
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, "Chip ist leer bis $00200000 (nur die ersten 2 MiB geprüft)");
    EXPECT_EQ(CountCommands(0x11), 8192);
}

TEST_F(Operations, BlankCheckOpensThePortItself) {
    port().Close();
    std::string result;
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, "Chip ist leer bis $00020000");
    EXPECT_TRUE(port().Opened());
}

}  // namespace
