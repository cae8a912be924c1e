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
#include "tests/support/ChipOnPort.h"

namespace {

using platform::MB_ICONINFORMATION;
using platform::MB_ICONWARNING;
using platform::MB_OK;

// The device operations on the chip on the port (tests/support/ChipOnPort.h).
class AlgorithmenOps : public ChipOnPort {
protected:
    int CountCommands(uint8_t code) const { return Count(code); }
    void Connect() {
        ASSERT_TRUE(ConnectBootloader(port()));
        bench_->Chip().Fault() = sim::Faults();
    }
    // Fills the image with a pattern up to and including `last`.
    void Pattern(uint32_t last) {
        for (uint32_t k = 0; k <= last; ++k) ImageBuf[k] = uint8_t(k * 13 + 1);
        if (ImageBuf[last] == 0xFF) ImageBuf[last] = 0x5A;
    }
};

TEST(AlgorithmenUsedLength, LastDataByteRoundedUpToFour) {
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

TEST_F(AlgorithmenOps, EmptyImageSendsNothingAndDoesNotBeep) {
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

class AlgorithmenProgramVerify : public AlgorithmenOps, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(AlgorithmenProgramVerify, BlocksTextsAndFlash) {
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
    Lengths, AlgorithmenProgramVerify,
    ::testing::Values(
        ProgramCase{0, 128 * 1024, 1, "..ende, programmiert bis 00000003",
                    "..ende, verifiziert bis $00000003"},
        ProgramCase{0x1000, 128 * 1024, 17, "..ende, programmiert bis 00001003",
                    "..ende, verifiziert bis $00001003"},
        ProgramCase{0x1003, 128 * 1024, 17, "..ende, programmiert bis 00001003",
                    "..ende, verifiziert bis $00001003"},
        ProgramCase{0x1FFFFF, 2 * 1024 * 1024, 8192, "..ende, programmiert bis 001FFFFF",
                    "..ende, verifiziert bis $001FFFFF"}),
    [](const ::testing::TestParamInfo<ProgramCase>& i) { return "LastByte" + Hex8(i.param.last); });

TEST_F(AlgorithmenOps, ShortLastBlockHasItsOwnLength) {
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
TEST_F(AlgorithmenOps, ShortLastBlockEndingInDataIsWrittenAndVerifiedWhole) {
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
TEST_F(AlgorithmenOps, VerifySeesTheLastByteOfEachBlock) {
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

TEST_F(AlgorithmenOps, VerifyReportsTheFirstDifference) {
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

TEST_F(AlgorithmenOps, WriteFailureOnTheThirdBlockKeepsTheFirstTwo) {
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

TEST_F(AlgorithmenOps, ReadFailureNamesTheBlockWithoutBeep) {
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

TEST_F(AlgorithmenOps, SilentBootloaderFailsTheFirstBlock) {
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

class AlgorithmenEraseModes : public AlgorithmenOps, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(AlgorithmenEraseModes, CommandChoiceAndUnprotectSteps) {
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
    Modes, AlgorithmenEraseModes,
    ::testing::Values(EraseCase{0, false, 0, 1, 0x43}, EraseCase{1, false, 1, 1, 0x43},
                      // page-wise with only Erase listed: a global erase
                      EraseCase{2, false, 0, 1, 0x43}, EraseCase{3, false, 1, 1, 0x43},
                      EraseCase{0, true, 0, 1, 0x44}, EraseCase{1, true, 1, 1, 0x44},
                      EraseCase{2, true, 0, 16, 0x44}, EraseCase{3, true, 1, 16, 0x44}),
    [](const ::testing::TestParamInfo<EraseCase>& i) {
        return "Mode" + std::to_string(i.param.mode) + (i.param.extended ? "ExtendedErase" : "Erase");
    });

TEST_F(AlgorithmenOps, PageWiseEraseReportsTheLongestPage) {
    Start(WiredChip(16 * 1024, true));
    std::string result;
    result = EraseChip(port(), 2, 4, status_, job_).Text;
    EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, größte Löschzeit: ", 0), 0u) << result;
    const auto shown = status_.Shown();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Lösche Page 3"), shown.end());
}

TEST_F(AlgorithmenOps, EraseChoiceFollowsTheLastEraseCodeInTheGetReply) {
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

TEST_F(AlgorithmenOps, ConnectTextKeepsTheStatusThatWasThere) {
    status_.SetText("Hexdatei gelesen,");
    std::string result;
    result = EraseChip(port(), 0, 1, status_, job_).Text;
    EXPECT_EQ(status_.Shown().front(), "Hexdatei gelesen, verbinde");
}

TEST_F(AlgorithmenOps, ReadProtectedChipIsUnlockedAndErasedInMode1) {
    chip().LoadFlash(0, std::vector<uint8_t>(0x400, 0x42));
    chip().SetReadProtected(true);
    std::string result;
    result = EraseChip(port(), 1, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, ", 0), 0u) << result;
    EXPECT_FALSE(chip().ReadProtected());
    EXPECT_TRUE(chip().FlashBlank());
}

TEST_F(AlgorithmenOps, ReadProtectedChipRefusesThePlainErase) {
    chip().SetReadProtected(true);
    std::string result;
    result = EraseChip(port(), 0, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result, " NAK auf EraseMemory-Kommando ");
    EXPECT_EQ(result.find("OK,"), std::string::npos);
}

TEST_F(AlgorithmenOps, ChipSilentAfterReadoutUnprotectGetsFourAttempts) {
    // Bytes the chip still sends: sync ACK, the Get reply, both unprotect ACKs.
    const int getReply = int(chip().Config().commands.size()) + 4;
    chip().Fault().muteAfterBytes = 1 + getReply + 2;
    std::string result;
    result = EraseChip(port(), 1, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result, "keine Verbindung zum Chip");
    // One synchronisation before, four sequences after the command, each
    // 600 ms of attempts after its reset.
    const auto sent = bench_->SentBytes();
    const auto at = std::find(sent.begin(), sent.end(), uint8_t(0x92));
    ASSERT_NE(at, sent.end());
    EXPECT_EQ(std::count(at, sent.end(), uint8_t(0x7F)), 4 * 20);
    EXPECT_EQ(CountCommands(0x73), 0);
}

// After each unprotect command the chip restarts and needs longer than one
// synchronisation to come back: the second of the four attempts connects,
// and the sequence goes on with the next step's text.
TEST_F(AlgorithmenOps, ResyncSucceedsOnTheSecondAttempt) {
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

TEST_F(AlgorithmenOps, UnprotectFailures) {
    std::string result;
    chip().Fault().nackCommands = {0x92};
    result = EraseChip(port(), 3, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result, "Fehler beim Readout Unprotect");

    chip().Fault().nackCommands = {0x73};
    result = EraseChip(port(), 1, IniRec.PageNum, status_, job_).Text;
    EXPECT_EQ(result, "no cmd wunprot 1FFehler beim Write Unprotect");
}

// The chip acknowledges the erase or unprotect command, then refuses its
// end or says nothing where the end would come: the erase sequence fails
// with the step's words, never "OK, Chip ist gelöscht", and the flash keeps
// what it held.
TEST_F(AlgorithmenOps, AChipThatTakesTheCommandButNotItsEnd) {
    using Ending = sim::Faults::Ending;
    struct Case {
        const char* name;
        bool extended;
        int32_t mode;
        uint8_t code;
        Ending ending;
        const char* text;
    };
    const Case cases[] = {
        {"erase, refused", false, 0, 0x43, Ending::Nack, "NAK nach Löschen "},
        {"erase, silent", false, 0, 0x43, Ending::Silence, " Timeout beim Löschen "},
        {"extended erase, refused", true, 0, 0x44, Ending::Nack, "NAK nach Löschen (ExtErase) "},
        {"extended erase, silent", true, 0, 0x44, Ending::Silence, "Timeout beim Löschen (ExtErase) "},
        {"page erase, refused", true, 2, 0x44, Ending::Nack, "NAK nach Löschen (ExtErase) Page 0"},
        {"page erase, silent", true, 2, 0x44, Ending::Silence, "Timeout beim Löschen (ExtErase) Page 0"},
        {"readout unprotect, refused", false, 1, 0x92, Ending::Nack, "Fehler beim Readout Unprotect"},
        {"readout unprotect, silent", false, 1, 0x92, Ending::Silence, "Fehler beim Readout Unprotect"},
        {"write unprotect, refused", false, 1, 0x73, Ending::Nack, "no proc wunprot 1FFehler beim Write Unprotect"},
        {"write unprotect, silent", false, 1, 0x73, Ending::Silence, "no proc wunprot 00Fehler beim Write Unprotect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip(128 * 1024, c.extended));
        std::fill(chip().Flash().begin(), chip().Flash().end(), 0x5A);
        chip().Fault().endings[c.code] = c.ending;
        const TOutcome out = EraseChip(port(), c.mode, 4, status_, job_);
        EXPECT_EQ(out.Failure, TFailure::Chip);
        EXPECT_EQ(out.Text, c.text);
        // Before Write Unprotect, Readout Unprotect has wiped the flash.
        EXPECT_EQ(chip().Flash()[0], c.code == 0x73 ? 0xFF : 0x5A);
        EXPECT_EQ(Count(c.extended ? 0x44 : 0x43), c.code == 0x43 || c.code == 0x44 ? 1 : 0);
    }
}

TEST_F(AlgorithmenOps, NoChipNoConnection) {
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

class AlgorithmenBlankChecks : public AlgorithmenOps, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(AlgorithmenBlankChecks, RangeAndResult) {
    IniRec.FlashLen = GetParam().flashLen;
    BeepRecorder beeps;
    std::string result;
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(CountCommands(0x11), GetParam().reads);
    EXPECT_TRUE(beeps.beeps.empty());
    EXPECT_EQ(ReadBase, IniRec.Flash);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AlgorithmenBlankChecks,
                         ::testing::Values(BlankCase{0, 0, "Chip ist leer bis $00000000"},
                                           BlankCase{0x1FFFF, 512, "Chip ist leer bis $00020000"},
                                           BlankCase{0x20000, 512, "Chip ist leer bis $00020000"},
                                           BlankCase{0x101, 2, "Chip ist leer bis $00000200"}),
                         [](const ::testing::TestParamInfo<BlankCase>& i) {
                             return "FlashLen" + Hex8(i.param.flashLen);
                         });

TEST_F(AlgorithmenOps, BlankCheckStopsAtTheFirstUsedByte) {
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
TEST_F(AlgorithmenOps, BlankCheckSaysTheBootloaderIsThere) {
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

TEST_F(AlgorithmenOps, BlankCheckReadFailureNamesTheOffset) {
    chip().Fault().nackReadAddress = 0x08000100;
    BeepRecorder beeps;
    std::string result;
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, "00000100 (1F) NAK auf Adresse 08000100");
    EXPECT_TRUE(beeps.beeps.empty());
}

TEST_F(AlgorithmenOps, BlankCheckWithoutBootloader) {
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

TEST_F(AlgorithmenOps, BlankCheckOfALargerFlashStaysInsideTheReadBuffer) {
    Start(WiredChip(4 * 1024 * 1024));
    std::string result;
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, "Chip ist leer bis $00200000 (nur die ersten 2 MiB geprüft)");
    EXPECT_EQ(CountCommands(0x11), 8192);
}

TEST_F(AlgorithmenOps, BlankCheckOpensThePortItself) {
    port().Close();
    std::string result;
    result = BlankCheck(port(), status_, job_).Text;
    EXPECT_EQ(result, "Chip ist leer bis $00020000");
    EXPECT_TRUE(port().Opened());
}

// ---- pages erased by list, and retries (the command line's additions) -----------------

// As the command line has them before it takes over a chip.
class AlgorithmenOnTheLine : public ChipOnPort {
protected:
    AlgorithmenOnTheLine() : ChipOnPort(Settings::StartupLayout) {}
};

// With unprotection asked for, only the write protection is lifted: the
// read-out unprotection would wipe the pages to keep.
TEST_F(AlgorithmenOnTheLine, UsedPagesEraseLiftsOnlyTheWriteProtection) {
    std::fill(chip().Flash().begin(), chip().Flash().end(), 0x00);
    chip().SetWriteProtected(true);
    std::string result;
    result = ErasePageListChip(port(), 1, {0, 2}, status_, job_).Text;
    EXPECT_EQ(result, "OK, Chip ist gelöscht, 2 Pages gelöscht");
    EXPECT_EQ(Count(0x92), 0);
    EXPECT_EQ(Count(0x73), 1);
    EXPECT_EQ(chip().Flash()[0], 0xFF);
    EXPECT_EQ(chip().Flash()[1024], 0x00);
    EXPECT_EQ(chip().Flash()[2048], 0xFF);
}

// Pages 1 and 3 erased, with either erase command; pages 0, 2 and 4 keep
// their bytes.
TEST_F(AlgorithmenOnTheLine, PageListErasesOnlyTheListedPages) {
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "Extended Erase" : "Erase");
        Start(WiredChip(128 * 1024, extended));
        std::fill(chip().Flash().begin(), chip().Flash().end(), 0x00);
        ASSERT_TRUE(ConnectBootloader(port()));
        bench_->ClearTranscript();
        ASSERT_TRUE(ErasePageList(port(), extended, {1, 3}, status_)) << LastMsg;
        EXPECT_EQ(LastMsg, "2 Pages gelöscht");
        const std::vector<uint8_t> expected =
            extended ? std::vector<uint8_t>{0x44, 0xBB, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x03}
                     : std::vector<uint8_t>{0x43, 0xBC, 0x01, 0x01, 0x03, 0x03};
        EXPECT_EQ(bench_->SentBytes(), expected);
        for (uint32_t page = 0; page < 5; ++page) {
            const uint8_t want = (page == 1 || page == 3) ? 0xFF : 0x00;
            EXPECT_EQ(chip().Flash()[page * 1024], want) << page;
            EXPECT_EQ(chip().Flash()[page * 1024 + 1023], want) << page;
        }
    }
    // More pages than one command carries: several commands.
    Start(WiredChip(128 * 1024, true));
    ASSERT_TRUE(ConnectBootloader(port()));
    std::vector<uint32_t> many(70);
    for (uint32_t k = 0; k < many.size(); ++k) many[k] = k;
    EXPECT_TRUE(ErasePageList(port(), true, many, status_));
    EXPECT_EQ(Count(0x44), 3);
    // Erase names pages by one byte: page 256 cannot be named.
    EXPECT_FALSE(ErasePageList(port(), false, {256}, status_));
    EXPECT_EQ(LastMsg, "Page 256 ist mit Erase nicht zu löschen");
    // A refused page list names the pages.
    chip().Fault().nackCommands = {0x44};
    EXPECT_FALSE(ErasePageList(port(), true, {4, 5}, status_));
    EXPECT_EQ(LastMsg, "NAK auf ExtErase-Kommando vor Pages 4-5");
}

TEST_F(AlgorithmenOnTheLine, RetriesAfterANackedBlock) {
    for (uint32_t k = 0; k < 0x1000; ++k) ImageBuf[k] = uint8_t(k);
    IniRec.Flash = 0x08000000;
    struct Case {
        const char* name;
        bool once;
        int32_t retries;
        bool ok;
        int32_t used;
        int writes;  // Write Memory commands the chip saw
    };
    const Case cases[] = {
        {"no retries: the old behaviour", true, 0, false, 0, 3},
        {"a NACK once, one retry", true, 1, true, 1, 17},
        {"a NACK once, three allowed", true, 3, true, 1, 17},
        {"always refused", false, 2, false, 2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip());
        for (uint32_t k = 0; k < 0x1000; ++k) ImageBuf[k] = uint8_t(k);
        chip().Fault().nackWriteData = 0x08000200;
        chip().Fault().nackOnce = c.once;
        job_.Blocks = TBlockRules();
        job_.Blocks.Retries = c.retries;
        ASSERT_TRUE(ConnectBootloader(port()));
        std::string result;
        result = ProgramImage(port(), status_, job_).Text;
        EXPECT_EQ(result.rfind("..ende,", 0) == 0, c.ok) << result;
        EXPECT_EQ(job_.Blocks.RetriesUsed, c.used);
        EXPECT_EQ(Count(0x31), c.writes);
    }
    // Reads as well: verify and the read-out.
    Start(WiredChip());
    for (uint32_t k = 0; k < 0x1000; ++k) chip().Flash()[k] = ImageBuf[k] = uint8_t(k);
    chip().Fault().nackReadAddress = 0x08000300;
    chip().Fault().nackOnce = true;
    job_.Blocks = TBlockRules();
    job_.Blocks.Retries = 1;
    ASSERT_TRUE(ConnectBootloader(port()));
    std::string result;
    result = VerifyImage(port(), status_, job_).Text;
    EXPECT_EQ(result, "..ende, verifiziert bis $00000FFF");
    EXPECT_EQ(job_.Blocks.RetriesUsed, 1);
}

}  // namespace

// Verify by CRC (Get Checksum, AN3155's frame): a match ends it; otherwise
// the chip is read back, and after a Get Checksum that failed the chip is
// synchronised again first, so that nothing of the failed exchange (a late
// ACK and CRC, a frame the chip still waits to complete) meets the first
// Read Memory.
TEST_F(AlgorithmenOps, VerifyByCrcAndTheReadBackAfterIt) {
    struct Case {
        const char* name;
        sim::Micros crcUsPerKiB;
        bool refuse;    // listed, but refused
        bool differs;   // a byte of the flash is not the image's
        const char* note;  // empty: none
        const char* text;
    };
    const Case cases[] = {
        {"the CRCs match", 100, false, false, "", "..ende, verifiziert bis $0001FFFF per CRC "},
        {"the CRC comes after the 3 s", 30000, false, false,
         "Get Checksum: 00 Timeout bei Checksum, vergleiche durch Lesen", "..ende, verifiziert bis $0001FFFF"},
        {"refused", 100, true, false, "Get Checksum:  NAK auf Checksum-Kommando, vergleiche durch Lesen",
         "..ende, verifiziert bis $0001FFFF"},
        {"the CRCs differ", 100, false, true, "CRC ungleich", "Fehler bei 00000010 ist: 00 soll: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ChipConfig cfg = WiredChip();
        cfg.UseGetChecksum(true);
        cfg.timing.crcUsPerKiB = c.crcUsPerKiB;
        Start(cfg);
        Pattern(0x1FFFF);
        chip().LoadFlash(0, std::vector<uint8_t>(ImageBuf, ImageBuf + 0x20000));
        if (c.differs) chip().Flash()[0x10] = 0x00;
        if (c.refuse) chip().Fault().nackCommands = {0xA1};
        std::string note;
        job_.CrcNote = [&](const std::string& text) { note = text; };
        ASSERT_TRUE(ConnectBootloader(port()));
        const TOutcome o = VerifyImageByChecksum(port(), status_, job_);
        EXPECT_EQ(o.Text.rfind(c.text, 0), 0u) << o.Text;
        EXPECT_EQ(note.rfind(c.note, 0), 0u) << note;
        EXPECT_EQ(Refused(0x11), 0);  // every read of the read-back was taken
    }
}
