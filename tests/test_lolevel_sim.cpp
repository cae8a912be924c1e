// The protocol routines against the virtual chip in virtual time: what a
// bootloader that keeps its own state makes of our bytes, and what our
// routines make of its answers and of the faults it can be told to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ComPort.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "sim/ChipModel.h"
#include "sim/InProcess.h"
#include "tests/support/ChipOnPort.h"
#include "tests/support/Recorders.h"

using sim::ChipConfig;
using sim::ChipModel;
using sim::InProcessBench;
using sim::Wire;

namespace {

using Bytes = std::vector<uint8_t>;

// The protocol on the virtual chip (tests/support/ChipOnPort.h): the tests
// wire the lines themselves and start the chip they need.
class LoLevelOnChip : public ChipOnPort {
protected:
    LoLevelOnChip() : ChipOnPort(Settings::Bare) {}

    // A fresh chip and a port opened on it with the bootloader's settings
    // already in place, so that ConnectBootloader does not re-open it.
    void Start(const ChipConfig& cfg = ChipConfig()) {
        ChipOnPort::Start(cfg);
        // Let the chip see the lines that the open raised, and start up.
        bench_->Advance(5);
    }
    // Started and synchronised; the transcript then holds only what follows.
    void Ready(const ChipConfig& cfg = ChipConfig()) {
        Start(cfg);
        ASSERT_TRUE(ConnectBootloader(port())) << LastMsg;
        bench_->ClearTranscript();
    }
    ChipModel& Chip() { return bench_->Chip(); }
    uint32_t Now() const { return bench_->Now(); }
    Bytes Sent() const { return bench_->SentBytes(); }
};

// On a paced line the data of a block come in over 22 ms; however the host
// spreads its reads, the read ends the moment the last byte arrives, and
// the bytes are the flash's.
TEST_F(LoLevelOnChip, PacedBlockEndsWithItsLastByte) {
    ChipConfig cfg;
    cfg.paceBaud = 115200;
    Ready(cfg);
    std::vector<uint8_t> flash(256);
    for (size_t k = 0; k < flash.size(); ++k) flash[k] = uint8_t(k * 5 + 1);
    Chip().LoadFlash(0x300, flash);
    for (int32_t count : {256, 255, 17, 1}) {
        SCOPED_TRACE(count);
        bench_->ClearTranscript();
        std::string msg;
        ASSERT_TRUE(ReadMemory(port(), 0x08000300, count, msg)) << msg;
        sim::Micros last = 0;
        for (const auto& e : bench_->Transcript())
            if (e.kind == sim::HostEvent::Received) last = e.atUs;
        EXPECT_EQ(bench_->NowUs(), last);
        EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + count, ReadBuf + 0x300));
    }
}

ChipConfig ExtendedEraseChip() {
    ChipConfig c;
    c.UseExtendedErase(true);
    return c;
}

// ---------------------------------------------------------------------------
// Reset pulse and boot-mode line, as the chip's pins see them.

TEST_F(LoLevelOnChip, ResetPulseAndBootLineForEachWiring) {
    const std::pair<int, int> wirings[] = {{1, 3}, {2, 4}, {3, 1}, {4, 2}};
    for (const auto& [resetNum, bootNum] : wirings) {
        SCOPED_TRACE("reset " + std::to_string(resetNum) + " boot " + std::to_string(bootNum));
        ChipConfig cfg;
        cfg.resetWire = Wire(resetNum);
        cfg.bootWire = Wire(bootNum);
        cfg.bootStrapBootloader = false;  // only a driven boot line selects the bootloader
        IniRec.ResetNum = resetNum;
        IniRec.BootNum = bootNum;
        Start(cfg);

        for (int round = 0; round < 2; ++round) {
            const size_t resetsBefore = Chip().Resets().size();
            const sim::Micros t0 = bench_->NowUs();
            ASSERT_TRUE(ConnectBootloader(port())) << LastMsg;
            bench_->AdvanceUs(0);
            // A wired reset line restarts the chip every time, so even the
            // second connect meets an unsynchronised bootloader.
            EXPECT_EQ(LastMsg, "verbunden beim 1. Sync, nach 0 ms");
            ASSERT_EQ(Chip().Resets().size(), resetsBefore + 1);
            const auto& reset = Chip().Resets().back();
            EXPECT_EQ(reset.at, t0 + 20000);  // released after the 20 ms pulse
            EXPECT_EQ(reset.cause, "pin");
            EXPECT_EQ(reset.into, ChipModel::Mode::Bootloader);
            EXPECT_FALSE(Chip().ResetPinActive());
            EXPECT_TRUE(Chip().BootPinBootloader());  // stays selected after success
        }

        // The first sync byte leaves 100 ms after the release.
        const sim::Micros t0 = bench_->NowUs();
        bench_->ClearTranscript();
        Chip().Fault().muteAfterBytes = 0;
        EXPECT_FALSE(ConnectBootloader(port()));
        EXPECT_EQ(LastMsg, " Timeout beim Synchronisieren");
        for (const auto& e : bench_->Transcript())
            if (e.kind == sim::HostEvent::Sent) {
                EXPECT_EQ(e.atUs, t0 + 120000);
                break;
            }
        EXPECT_EQ(Sent(), Bytes(20, 0x7F));  // 600 ms of attempts after the reset
        bench_->AdvanceUs(0);  // the chip takes in the last line change
        EXPECT_FALSE(Chip().ResetPinActive());
        EXPECT_FALSE(Chip().BootPinBootloader());  // released after failure
    }
}

// After a reset a bootloader may take longer than the ten 30 ms windows to
// listen (AN2606, start-up timings: an F105/F107 with PA9 high 630 ms, an
// L47x without LSE 2.66 s): with the reset line wired the attempts go on
// for 600 ms at least, and for the chip's start-up time once it is known.
TEST_F(LoLevelOnChip, AfterAResetTheAttemptsCoverTheStartUp) {
    struct Case {
        const char* name;
        sim::Micros bootUs;
        uint32_t startupMs;  // what the waits know of the chip
        bool ok;
        const char* msg;
    };
    const Case cases[] = {
        {"F105 with PA9 high, any chip's 600 ms", 630000, 0, true, "verbunden beim 19. Sync, nach 0 ms"},
        {"L47x without LSE, known", 2661000, 2661, true, "verbunden beim 87. Sync, nach 0 ms"},
        {"L47x without LSE, not known", 2661000, 0, false, " Timeout beim Synchronisieren"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChipConfig cfg;
        cfg.resetWire = sim::Wire::DtrHi;
        cfg.bootWire = sim::Wire::RtsHi;
        cfg.timing.bootUs = c.bootUs;
        IniRec.ResetNum = 1;
        IniRec.BootNum = 3;
        Start(cfg);
        TChipWaits waits;
        waits.StartupMs = c.startupMs;
        EXPECT_EQ(ConnectBootloader(port(), waits), c.ok);
        EXPECT_EQ(LastMsg, c.msg);
    }
}

TEST_F(LoLevelOnChip, UnwiredLinesLeaveTheChipAlone) {
    for (const auto& [resetNum, bootNum] : std::vector<std::pair<int, int>>{{0, 0}, {5, -1}, {-3, 7}}) {
        SCOPED_TRACE("reset " + std::to_string(resetNum) + " boot " + std::to_string(bootNum));
        IniRec.ResetNum = resetNum;
        IniRec.BootNum = bootNum;
        Start();
        const size_t resets = Chip().Resets().size();
        const uint32_t t0 = Now();
        ASSERT_TRUE(ConnectBootloader(port()));
        EXPECT_EQ(LastMsg, "verbunden beim 1. Sync, nach 0 ms");
        // Without a reset line the bootloader is still synchronised: the
        // first 0x7F is taken as a command code, the second is its wrong
        // complement and draws a NACK.
        ASSERT_TRUE(ConnectBootloader(port()));
        EXPECT_EQ(LastMsg, "Antwort 1F beim 2. Sync, nach 0 ms");
        EXPECT_EQ(Chip().Resets().size(), resets);
        EXPECT_TRUE(bench_->LineCalls().empty());
        EXPECT_EQ(Now() - t0, 2u * 120 + 30);
    }
}

// ---------------------------------------------------------------------------
// Synchronisation against the chip's faults and line timing.

struct SyncCase {
    const char* name;
    std::function<void(ChipConfig&, sim::Faults&)> setup;
    bool ok;
    const char* msg;
};

const SyncCase kSyncs[] = {
    {"plain ACK", [](ChipConfig&, sim::Faults&) {}, true, "verbunden beim 1. Sync, nach 0 ms"},
    // At 9600 baud the sync byte and the ACK take 1.15 ms each on the wire.
    {"time on the wire counts", [](ChipConfig& c, sim::Faults&) { c.paceBaud = 9600; }, true,
     "verbunden beim 1. Sync, nach 2 ms"},
    {"zeros before the ACK",
     [](ChipConfig&, sim::Faults& f) {
         f.zerosBeforeAck = 3;
         f.zerosCommand = 0x7F;
     },
     true, "verbunden beim 1. Sync, nach 0 ms"},
    {"nothing but zeros",
     [](ChipConfig&, sim::Faults& f) {
         f.zerosBeforeAck = 3;
         f.muteAfterBytes = 3;
     },
     false, " Timeout beim Synchronisieren"},
    {"silence", [](ChipConfig&, sim::Faults& f) { f.muteAfterBytes = 0; }, false, " Timeout beim Synchronisieren"},
};

TEST_F(LoLevelOnChip, SynchronisationAnswers) {
    for (const SyncCase& c : kSyncs) {
        SCOPED_TRACE(c.name);
        ChipConfig cfg;
        sim::Faults faults;
        c.setup(cfg, faults);
        Start(cfg);
        Chip().Fault() = faults;
        const uint32_t t0 = Now();
        EXPECT_EQ(ConnectBootloader(port()), c.ok);
        EXPECT_EQ(LastMsg, c.msg);
        if (!c.ok) {
            EXPECT_EQ(Now() - t0, 420u);
        }
    }
}

// ---------------------------------------------------------------------------
// Identification queries.

struct QueryCase {
    const char* name;
    void (*query)(TComPort&, std::string&);
    std::function<void(sim::Faults&)> fault;
    Bytes reply;
    uint32_t elapsed;
};

const QueryCase kQueries[] = {
    {"Get", GetCommands, nullptr,
     {0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92, 0x79}, 0},
    {"Get ID", GetChipId, nullptr, {0x79, 0x01, 0x04, 0x10, 0x79}, 0},
    {"Get Version waits out its 300 ms", GetVersion, nullptr, {0x79, 0x22, 0x00, 0x00, 0x79}, 300},
    {"Get refused", GetCommands, [](sim::Faults& f) { f.nackCommands = {0x00}; }, {0x1F}, 0},
    {"Get ID refused", GetChipId, [](sim::Faults& f) { f.nackCommands = {0x02}; }, {0x1F}, 0},
    {"Get cut short", GetCommands,
     [](sim::Faults& f) {
         f.cutCommand = 0x00;
         f.cutBytes = 6;
     },
     {0x79, 0x0B, 0x22, 0x00, 0x01, 0x02}, 300},
    {"Get ID unanswered", GetChipId, [](sim::Faults& f) { f.muteAfterBytes = 0; }, {}, 300},
};

TEST_F(LoLevelOnChip, QueriesReturnTheRawReplies) {
    for (const QueryCase& c : kQueries) {
        SCOPED_TRACE(c.name);
        Ready();
        if (c.fault) c.fault(Chip().Fault());
        LastMsg = "vorher";
        std::string reply;
        const uint32_t t0 = Now();
        c.query(port(), reply);
        EXPECT_EQ(Bytes(reply.begin(), reply.end()), c.reply);
        EXPECT_EQ(Now() - t0, c.elapsed);
        EXPECT_EQ(LastMsg, "vorher");
    }
}

// ---------------------------------------------------------------------------
// Memory, erase and protection commands: one table, each case on a fresh,
// synchronised chip.

struct CommandCase {
    const char* name;
    std::function<void(ChipConfig&)> config;  // may be empty
    std::function<void(ChipModel&)> prepare;  // faults, flash contents; may be empty
    // Runs the routine; returns its result and the text it reports.
    std::function<bool(TComPort&, std::string&)> run;
    bool ok;
    std::string text;
    int64_t elapsed;  // ms, -1: not checked
};

std::function<bool(TComPort&, std::string&)> Read(uint32_t address, int32_t count) {
    return [=](TComPort& p, std::string& t) { return ReadMemory(p, address, count, t); };
}
std::function<bool(TComPort&, std::string&)> Write(uint32_t offset, int32_t length) {
    return [=](TComPort& p, std::string& t) { return WriteMemory(p, offset, length, t); };
}
std::function<bool(TComPort&, std::string&)> Crc(uint32_t address, uint32_t count) {
    return [=](TComPort& p, std::string& t) {
        uint32_t crc = 0;
        return GetChecksum(p, address, count, crc, t);
    };
}
void ListsCrc(ChipConfig& c) { c.UseGetChecksum(true); }
// The erase and unprotect routines report through LastMsg.
std::function<bool(TComPort&, std::string&)> WithLastMsg(std::function<bool(TComPort&)> f) {
    return [=](TComPort& p, std::string& t) {
        const bool ok = f(p);
        t = LastMsg;
        return ok;
    };
}
std::function<bool(TComPort&, std::string&)> Erase(int32_t mode, int32_t pages) {
    return WithLastMsg([=](TComPort& p) {
        NullStatusBar status;
        return mode < 0 ? EraseMemory(p, 0, pages, status) : ExtendedErase(p, mode, pages, status);
    });
}

void ExtErase(ChipConfig& c) { c.UseExtendedErase(true); }
void NoMassErase(ChipConfig& c) {
    c.UseExtendedErase(true);
    c.massErase = false;
}
std::vector<uint32_t> Pages(uint32_t first, uint32_t count) {
    std::vector<uint32_t> pages;
    for (uint32_t p = first; p < first + count; ++p) pages.push_back(p);
    return pages;
}
std::function<bool(TComPort&, std::string&)> Groups(bool extended, std::vector<uint32_t> pages,
                                                    uint32_t perCommand) {
    return WithLastMsg([=](TComPort& p) {
        NullStatusBar status;
        return ErasePageGroups(p, extended, pages, perCommand, status);
    });
}
bool Unprotect(TComPort& p) { return ReadoutUnprotect(p); }
void Muted(ChipModel& m) { m.Fault().muteAfterBytes = 0; }
std::function<void(ChipModel&)> MuteAfter(int64_t n) {
    return [=](ChipModel& m) { m.Fault().muteAfterBytes = n; };
}
std::function<void(ChipModel&)> Refuse(uint8_t code) {
    return [=](ChipModel& m) { m.Fault().nackCommands = {code}; };
}

const CommandCase kCommands[] = {
    // Read Memory
    {"read: command refused", nullptr, Refuse(0x11), Read(0x08000000, 16), false, "NAK auf Lesekommando ", 100},
    {"read: address refused", nullptr, [](ChipModel& m) { m.Fault().nackReadAddress = 0x08000000; },
     Read(0x08000000, 16), false, "(1F) NAK auf Adresse 08000000", 200},
    {"read: address outside every area", nullptr, nullptr, Read(0x08100000, 16), false,
     "(1F) NAK auf Adresse 08100000", 200},
    {"read: length past the end of flash", nullptr, nullptr, Read(0x08000000 + 128 * 1024 - 4, 8), false,
     "NAK auf Länge", 100},
    {"read: chip falls silent after 100 data bytes", nullptr, MuteAfter(3 + 100), Read(0x08000000, 256), false,
     "Timeout, gelesen: 100 Bytes", 2000},
    // Write Memory
    {"write: command refused", nullptr, Refuse(0x31), Write(0x100, 8), false, " NAK auf Schreibkommando", 1000},
    {"write: command unanswered", nullptr, Muted, Write(0x100, 8), false, "00 Timeout auf Schreibkommando", 1000},
    {"write: address refused", nullptr, [](ChipModel& m) { m.Fault().nackWriteAddress = 0x08000100; },
     Write(0x100, 8), false, "1F Adresse (08000100) nicht angenommen", 200},
    {"write: data refused", nullptr, [](ChipModel& m) { m.Fault().nackWriteData = 0x08000200; }, Write(0x200, 8),
     false, "1F NAK bei $00000200", 0},
    {"write: no answer to the data", nullptr, MuteAfter(2), Write(0x100, 8), false, "00 Timeout bei $00000100", 2000},
    {"write: zeros before the final ACK",
     nullptr,
     [](ChipModel& m) {
         m.Fault().zerosBeforeAck = 2;
         m.Fault().zerosCommand = 0x31;
         m.Fault().zerosFinalOnly = true;
     },
     Write(0x100, 8), true, "", 0},
    {"write: programming time", [](ChipConfig& c) { c.timing.writeUsPer256 = 7000; }, nullptr, Write(0x100, 256),
     true, "", 7},
    // Erase
    {"erase: global", nullptr, [](ChipModel& m) { m.LoadFlash(0, {1, 2, 3}); }, Erase(-1, 0), true, "vorher", -1},
    {"erase: command refused", nullptr, Refuse(0x43), Erase(-1, 0), false, " NAK auf EraseMemory-Kommando ", 100},
    {"erase: command unanswered", nullptr, Muted, Erase(-1, 0), false, " Timeout bei EraseMemory-Kommando ", 100},
    {"erase: refused because of protection", [](ChipConfig& c) { c.nackProtected = true; },
     [](ChipModel& m) { m.SetWriteProtected(true); }, Erase(-1, 0), false, "NAK nach Löschen ", 0},
    {"erase: slower than 700 ms", [](ChipConfig& c) { c.timing.massEraseUs = 750000; }, nullptr, Erase(-1, 0),
     false, " Timeout beim Löschen ", 700},
    {"erase: zeros before the final ACK", nullptr,
     [](ChipModel& m) {
         m.Fault().zerosBeforeAck = 1;
         m.Fault().zerosCommand = 0x43;
         m.Fault().zerosFinalOnly = true;
     },
     Erase(-1, 0), true, "vorher", -1},
    // Extended Erase, global
    {"ext erase: global", ExtErase, [](ChipModel& m) { m.LoadFlash(0, {1, 2, 3}); }, Erase(1, 128), true, "vorher",
     -1},
    {"ext erase: command refused", ExtErase, Refuse(0x44), Erase(0, 128), false, "NAK auf ExtErase Kommando ", 100},
    {"ext erase: command unanswered", ExtErase, Muted, Erase(0, 128), false, "Timeout auf ExtErase Kommando", 100},
    {"ext erase: refused because of protection",
     [](ChipConfig& c) {
         c.UseExtendedErase(true);
         c.nackProtected = true;
     },
     [](ChipModel& m) { m.SetWriteProtected(true); }, Erase(0, 128), false, "NAK nach Löschen (ExtErase) ", 0},
    {"ext erase: slower than 700 ms",
     [](ChipConfig& c) {
         c.UseExtendedErase(true);
         c.timing.massEraseUs = 800000;
     },
     nullptr, Erase(0, 128), false, "Timeout beim Löschen (ExtErase) ", 700},
    // Extended Erase, page by page
    {"ext erase: pages",
     [](ChipConfig& c) {
         c.UseExtendedErase(true);
         c.timing.pageEraseUs = 21000;
     },
     nullptr, Erase(2, 128), true, "größte Löschzeit: 21 ms", 128 * 21},
    {"ext erase: page beyond the flash", ExtErase, nullptr, Erase(3, 129), false,
     "NAK nach Löschen (ExtErase) Page 128", -1},
    {"ext erase: page slower than 5 s",
     [](ChipConfig& c) {
         c.UseExtendedErase(true);
         c.timing.pageEraseUs = 5200000;
     },
     nullptr, Erase(2, 4), false, "Timeout beim Löschen (ExtErase) Page 0", 5000},
    {"ext erase: page command unanswered", ExtErase, Muted, Erase(2, 4), false, "Timeout auf ExtErase Kommando",
     100},
    // A chip without a global erase: its pages in lists, with the page
    // modes' texts.
    {"page lists: all pages", NoMassErase, nullptr, Groups(true, Pages(0, 128), 0), true, "größte Löschzeit: 0 ms",
     -1},
    {"page lists: the page of the first list that failed",
     NoMassErase, [](ChipModel& m) { m.Fault().endings[0x44] = sim::Faults::Ending::Nack; },
     Groups(true, Pages(4, 40), 16), false, "NAK nach Löschen (ExtErase) Page 4", -1},
    {"page lists: command refused, at once", NoMassErase, Refuse(0x44), Groups(true, Pages(0, 4), 0), false,
     "NAK auf ExtErase Kommando ", 0},
    // The first page of a list as long as one alone, each further one as
    // long again: 5 s + 5 s for two pages of a chip not known.
    {"page lists with Erase: no answer", nullptr, MuteAfter(1), Groups(false, Pages(3, 2), 0), false,
     " Timeout beim Löschen Page 3", 10000},
    {"page lists with Erase: page 256 cannot be named", nullptr, nullptr, Groups(false, Pages(255, 2), 0), false,
     "Page 256 ist mit Erase nicht zu löschen", 0},
    // Write Unprotect
    {"write unprotect", [](ChipConfig& c) { c.timing.optionUs = 40000; },
     [](ChipModel& m) { m.SetWriteProtected(true); }, WithLastMsg(WriteUnprotect), true, "no proc wunprot 79", 40},
    {"write unprotect: refused", nullptr, Refuse(0x73), WithLastMsg(WriteUnprotect), false, "no cmd wunprot 1F",
     5000},
    {"write unprotect: unanswered", nullptr, Muted, WithLastMsg(WriteUnprotect), false, "no cmd wunprot 00", 5000},
    {"write unprotect: late second ACK", [](ChipConfig& c) { c.timing.optionUs = 1200000; }, nullptr,
     WithLastMsg(WriteUnprotect), false, "no proc wunprot 00", 1000},
    // Readout Unprotect
    {"readout unprotect: second ACK after 2.5 s",
     [](ChipConfig& c) {
         c.timing.massEraseUs = 500000;
         c.timing.optionUs = 2000000;
     },
     [](ChipModel& m) { m.SetReadProtected(true); }, WithLastMsg(Unprotect), true, "vorher", 2500},
    {"readout unprotect: second ACK too late",
     [](ChipConfig& c) {
         c.timing.massEraseUs = 1000000;
         c.timing.optionUs = 2100000;
     },
     nullptr, WithLastMsg(Unprotect), false, "vorher", 3000},
    {"readout unprotect: refused", nullptr, Refuse(0x92), WithLastMsg(Unprotect), false, "vorher", 1000},
    // Get Checksum
    {"crc: 64 KiB in 8 ms",
     [](ChipConfig& c) {
         c.UseGetChecksum(true);
         c.timing.crcUsPerKiB = 125;
     },
     nullptr, Crc(0x08000000, 0x10000), true, "", 8},
    {"crc: not listed", nullptr, nullptr, Crc(0x08000000, 16), false, " NAK auf Checksum-Kommando", 100},
    {"crc: command unanswered", ListsCrc, Muted, Crc(0x08000000, 16), false, "00 Timeout auf Checksum-Kommando",
     100},
    {"crc: count not a multiple of 4", ListsCrc, nullptr, Crc(0x08000000, 6), false, "odd len", 0},
    {"crc: count 0", ListsCrc, nullptr, Crc(0x08000000, 0), false, "odd len", 0},
    {"crc: address outside every area", ListsCrc, nullptr, Crc(0x08100000, 16), false,
     "1F Adresse (08100000) nicht angenommen", 200},
    {"crc: area past the end of flash", ListsCrc, nullptr, Crc(0x08000000 + 128 * 1024 - 4, 8), false,
     "1F Länge (00000002) nicht angenommen", 200},  // in words
    {"crc: slower than 3 s",
     [](ChipConfig& c) {
         c.UseGetChecksum(true);
         c.timing.crcUsPerKiB = 30000;
     },
     nullptr, Crc(0x08000000, 0x20000), false, "00 Timeout bei Checksum", 3000},
    // ACKs of command, address, size, polynomial, initial value and the
    // finished CRC, then 2 of 5 bytes.
    {"crc: silent after two CRC bytes", ListsCrc, MuteAfter(6 + 2), Crc(0x08000000, 16), false,
     "Timeout, gelesen: 2 Bytes", 500},
    {"crc: zeros before the second ACK", ListsCrc,
     [](ChipModel& m) {
         m.Fault().zerosBeforeAck = 3;
         m.Fault().zerosCommand = 0xA1;
         m.Fault().zerosFinalOnly = true;
     },
     Crc(0x08000000, 16), true, "", 0},
};

TEST_F(LoLevelOnChip, CommandsAndTheirTexts) {
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.name);
        ChipConfig cfg;
        if (c.config) c.config(cfg);
        Ready(cfg);
        if (c.prepare) c.prepare(Chip());
        LastMsg = "vorher";
        std::string text = "unberührt";
        const uint32_t t0 = Now();
        EXPECT_EQ(c.run(port(), text), c.ok);
        EXPECT_EQ(text, c.text);
        if (c.elapsed >= 0) {
            EXPECT_EQ(int64_t(Now() - t0), c.elapsed);
        }
    }
}

// ---------------------------------------------------------------------------
// What the commands do to the chip, and the bytes of the examples.

TEST_F(LoLevelOnChip, WriteEightBytesAtOffset100) {
    Ready();
    const Bytes data{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};
    std::copy(data.begin(), data.end(), ImageBuf + 0x100);
    std::string msg;
    ASSERT_TRUE(WriteMemory(port(), 0x100, 8, msg)) << msg;
    uint8_t sum = 0x07;
    for (uint8_t b : data) sum ^= b;
    Bytes wire{0x31, 0xCE, 0x08, 0x00, 0x01, 0x00, 0x09, 0x07};
    wire.insert(wire.end(), data.begin(), data.end());
    wire.push_back(sum);
    EXPECT_EQ(Sent(), wire);
    EXPECT_EQ(Bytes(Chip().Flash().begin() + 0x100, Chip().Flash().begin() + 0x108), data);
    EXPECT_EQ(Chip().Flash()[0x108], 0xFF);
}

// The CRC unit's known values, and the chip's table-free unit against the
// routine's table over data of every byte value.
TEST(LoLevelCrc, KnownValues) {
    const uint8_t zero[4] = {0, 0, 0, 0}, word[4] = {0x78, 0x56, 0x34, 0x12}, erased[8] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(StmCrc32(kCrcInit, zero, 4), 0xC704DD7Bu);
    EXPECT_EQ(StmCrc32(kCrcInit, word, 4), 0xDF8A8A2Bu);  // the word 0x12345678
    EXPECT_EQ(StmCrc32(kCrcInit, erased, 4), 0u);
    EXPECT_EQ(StmCrc32(kCrcInit, erased, 8), 0xC704DD7Bu);
    EXPECT_EQ(StmCrc32(kCrcInit, word, 0), kCrcInit);
    EXPECT_EQ(StmCrc32(kCrcInit, word, 3), kCrcInit);  // no whole word
    Bytes data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
    EXPECT_EQ(StmCrc32(kCrcInit, data.data(), data.size()), sim::CrcUnit(kCrcInit, data.data(), data.size()));
    // Word by word or at once: the same.
    uint32_t crc = kCrcInit;
    for (size_t i = 0; i < data.size(); i += 4) crc = StmCrc32(crc, data.data() + i, 4);
    EXPECT_EQ(crc, StmCrc32(kCrcInit, data.data(), data.size()));
}

// Command, address, size in words, polynomial and initial value, each word
// with its XOR; the chip's CRC of its flash.
TEST_F(LoLevelOnChip, ChecksumBytesAndValue) {
    ChipConfig cfg;
    cfg.UseGetChecksum(true);
    Ready(cfg);
    Bytes flash(0x300);
    for (size_t k = 0; k < flash.size(); ++k) flash[k] = uint8_t(k * 31 + 7);
    Chip().LoadFlash(0x100, flash);
    uint32_t crc = 0;
    std::string msg = "unberührt";
    ASSERT_TRUE(GetChecksum(port(), 0x08000100, 0x300, crc, msg)) << msg;
    EXPECT_EQ(msg, "");
    EXPECT_EQ(crc, StmCrc32(kCrcInit, flash.data(), flash.size()));
    EXPECT_EQ(Sent(), (Bytes{0xA1, 0x5E, 0x08, 0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0xC0, 0xC0,
                             0x04, 0xC1, 0x1D, 0xB7, 0x6F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    // The area reaches into erased flash: its 0xFF count as they are.
    ASSERT_TRUE(GetChecksum(port(), 0x08000100, 0x400, crc, msg)) << msg;
    flash.resize(0x400, 0xFF);
    EXPECT_EQ(crc, StmCrc32(kCrcInit, flash.data(), flash.size()));
}

// Pages in lists of `perCommand`: the count less one and the page numbers
// (two bytes each with Extended Erase), then their XOR.
TEST_F(LoLevelOnChip, PageListsOnTheWire) {
    for (bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "Extended Erase" : "Erase");
        ChipConfig cfg;
        cfg.UseExtendedErase(extended);
        Ready(cfg);
        NullStatusBar status;
        ASSERT_TRUE(ErasePageGroups(port(), extended, {4, 5, 6}, 2, status)) << LastMsg;
        const Bytes wire = extended ? Bytes{0x44, 0xBB, 0x00, 0x01, 0x00, 0x04, 0x00, 0x05, 0x00,
                                            0x44, 0xBB, 0x00, 0x00, 0x00, 0x06, 0x06}
                                    : Bytes{0x43, 0xBC, 0x01, 0x04, 0x05, 0x00, 0x43, 0xBC, 0x00, 0x06, 0x06};
        EXPECT_EQ(Sent(), wire);
    }
}

// Without a limit from the chip's family, a list goes out in short commands:
// no document gives the size of the bootloader's buffer for it.
TEST_F(LoLevelOnChip, PageListsWithoutAFamilyLimitGoInShortCommands) {
    ChipConfig cfg;
    NoMassErase(cfg);
    Ready(cfg);
    NullStatusBar status;
    ASSERT_TRUE(ErasePageGroups(port(), true, Pages(0, 100), 0, status)) << LastMsg;
    const Bytes wire = Sent();
    std::vector<size_t> counts;
    for (size_t i = 0; i + 3 < wire.size();) {
        ASSERT_EQ(wire[i], 0x44) << "at byte " << i;
        const size_t n = (size_t(wire[i + 2]) << 8 | wire[i + 3]) + 1;
        counts.push_back(n);
        i += 2 + 2 + 2 * n + 1;
    }
    EXPECT_EQ(counts, (std::vector<size_t>{kErasePagesPerCommand, kErasePagesPerCommand,
                                           kErasePagesPerCommand, 100 - 3 * kErasePagesPerCommand}));
}

TEST_F(LoLevelOnChip, ReadBackWhatWasWritten) {
    Ready();
    for (uint32_t k = 0; k < 1024; ++k) ImageBuf[k] = uint8_t(k * 13 + 5);
    std::memset(ReadBuf, 0, 1024);
    std::string msg;
    for (uint32_t off = 0; off < 1024; off += 256) ASSERT_TRUE(WriteMemory(port(), off, 256, msg)) << msg;
    bench_->ClearTranscript();
    for (uint32_t off = 0; off < 1024; off += 256) ASSERT_TRUE(ReadMemory(port(), 0x08000000 + off, 256, msg)) << msg;
    EXPECT_EQ(std::memcmp(ReadBuf, ImageBuf, 1024), 0);
    const Bytes sent = Sent();
    const Bytes first(sent.begin(), sent.begin() + 9);
    EXPECT_EQ(first, (Bytes{0x11, 0xEE, 0x08, 0x00, 0x00, 0x00, 0x08, 0xFF, 0x00}));
    // A short read at an odd place: 4 bytes, length byte 3.
    ASSERT_TRUE(ReadMemory(port(), 0x08000101, 4, msg));
    EXPECT_EQ(Bytes(ReadBuf + 0x101, ReadBuf + 0x105), Bytes(ImageBuf + 0x101, ImageBuf + 0x105));
}

TEST_F(LoLevelOnChip, EraseWipesTheFlash) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "Extended Erase" : "Erase");
        Ready(extended ? ExtendedEraseChip() : ChipConfig());
        Chip().LoadFlash(0, Bytes(4096, 0x00));
        NullStatusBar status;
        ASSERT_TRUE(extended ? ExtendedErase(port(), 0, 128, status) : EraseMemory(port(), 0, 128, status));
        EXPECT_TRUE(Chip().FlashBlank());
        EXPECT_EQ(Sent(), extended ? (Bytes{0x44, 0xBB, 0xFF, 0xFF, 0x00}) : (Bytes{0x43, 0xBC, 0xFF, 0x00}));
        // The bootloader is still synchronised and takes the next command.
        std::string reply;
        GetChipId(port(), reply);
        EXPECT_EQ(reply.size(), 5u);
    }
}

TEST_F(LoLevelOnChip, PageEraseOneCommandPerPage) {
    ChipConfig cfg = ExtendedEraseChip();
    cfg.flashSize = 512 * 1024;  // 512 pages of 1 KiB
    Ready(cfg);
    Chip().LoadFlash(0, Bytes(260 * 1024, 0x00));
    RecordingStatus status;
    ASSERT_TRUE(ExtendedErase(port(), 3, 259, status)) << LastMsg;
    // Pages 0 to 258 are erased, page 259 is not.
    EXPECT_EQ(Chip().Flash()[258 * 1024 + 1023], 0xFF);
    EXPECT_EQ(Chip().Flash()[259 * 1024], 0x00);
    const Bytes sent = Sent();
    ASSERT_EQ(sent.size(), 259u * 7);
    EXPECT_EQ(Bytes(sent.end() - 7, sent.end()), (Bytes{0x44, 0xBB, 0x00, 0x00, 0x01, 0x02, 0x03}));
    EXPECT_EQ(status.Shown().back(), "Lösche Page 258");
    EXPECT_EQ(status.Shown().size(), 259u);
}

TEST_F(LoLevelOnChip, UnprotectCommandsRestartTheChip) {
    // Write Unprotect: protection gone, the chip resets, and only a new
    // synchronisation reaches it again.
    Ready();
    Chip().SetWriteProtected(true);
    ASSERT_TRUE(WriteUnprotect(port()));
    EXPECT_EQ(LastMsg, "no proc wunprot 79");
    EXPECT_FALSE(Chip().WriteProtected());
    bench_->Advance(10);
    EXPECT_EQ(Chip().Resets().back().cause, "command");
    EXPECT_FALSE(Chip().Synchronised());
    EXPECT_TRUE(ConnectBootloader(port()));
    EXPECT_EQ(LastMsg, "verbunden beim 1. Sync, nach 0 ms");

    // Readout Unprotect: the flash is wiped with the protection.
    Ready();
    Chip().SetReadProtected(true);
    Chip().LoadFlash(0, {0x12, 0x34});
    std::string reply;
    GetCommands(port(), reply);  // still answered while protected
    ASSERT_EQ(reply.size(), 15u);
    std::string msg;
    EXPECT_FALSE(ReadMemory(port(), 0x08000000, 4, msg));
    EXPECT_EQ(msg, "NAK auf Lesekommando ");
    LastMsg = "vorher";
    ASSERT_TRUE(ReadoutUnprotect(port()));
    EXPECT_EQ(LastMsg, "vorher");
    EXPECT_FALSE(Chip().ReadProtected());
    EXPECT_TRUE(Chip().FlashBlank());
    bench_->Advance(10);
    EXPECT_TRUE(ConnectBootloader(port()));
    ASSERT_TRUE(ReadMemory(port(), 0x08000000, 4, msg)) << msg;
    EXPECT_EQ(ReadBuf[0], 0xFF);
}

}  // namespace
