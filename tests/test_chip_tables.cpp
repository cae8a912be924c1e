// Every family of the target list, every job, on a virtual chip that takes
// its datasheet worst-case times, in virtual time: erase in each mode, AUTO
// in each mode, the used-page erase, read-out, read and write protection
// and their lifting, verify by checksum. Each job passes with the shipped
// family table, and fails where the family's time is longer than the
// protocol's own and the table's row is cut back to those. Beside it the
// waits a row gives, and a flash start above the chip's base for each page
// operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/ChipTables.h"
#include "core/Commands.h"
#include "core/Identification.h"
#include "core/IniTargets.h"
#include "core/Protection.h"
#include "tests/support/ChipOnPort.h"
#include "tests/support/FamilyChip.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kData = BRENNWERK_SOURCE_DIR "/data/";

// The host's tables as shipped.
const TChipTables& ShippedTables() {
    static const TChipTables tables = LoadChipTables(kData + "families.cfi", kData + "chipregs.cfi");
    return tables;
}

// The same, with the row of `pid` holding only the protocol's own times:
// 700 ms for a global erase, 5000 ms a page, 3000 ms Readout Unprotect, and
// no start-up time of its own.
TChipTables CutBack(uint32_t pid) {
    TChipTables t = ShippedTables();
    for (TChipFamily& f : t.Families) {
        if (f.Pid != pid) continue;
        f.UnitErase = {{0, 5000}};
        if (f.MassErase) f.MassEraseMs = 700;
        if (f.UnprotectMs) f.UnprotectMs = 3000;
        f.StartupMs = 0;
    }
    return t;
}

void LoadShippedTargets() {
    std::vector<std::string> list;
    LoadTargets(kData + "targets.cfi", list);
}

// One target per product ID: the first, the size the list names first.
std::vector<int> OnePerFamily() {
    std::vector<int> picked;
    std::set<uint32_t> seen;
    const auto& targets = ShippedFamilyTables().targets;
    for (size_t k = 0; k < targets.size(); ++k)
        if (seen.insert(targets[k].PID).second) picked.push_back(int(k));
    return picked;
}

enum class Job {
    Erase0, Erase1, Erase2, Erase3,
    Auto0, Auto1, Auto2, Auto3,
    UsedPages, ReadOut, ReadProtection, ReadProtectionAckFirst, WriteProtection, VerifyByCrc,
};
const Job kJobs[] = {Job::Erase0, Job::Erase1, Job::Erase2, Job::Erase3, Job::Auto0, Job::Auto1,
                     Job::Auto2, Job::Auto3, Job::UsedPages, Job::ReadOut, Job::ReadProtection,
                     Job::ReadProtectionAckFirst, Job::WriteProtection, Job::VerifyByCrc};

const char* Name(Job j) {
    switch (j) {
        case Job::Erase0: return "erase 0";
        case Job::Erase1: return "erase 1";
        case Job::Erase2: return "erase 2";
        case Job::Erase3: return "erase 3";
        case Job::Auto0: return "auto 0";
        case Job::Auto1: return "auto 1";
        case Job::Auto2: return "auto 2";
        case Job::Auto3: return "auto 3";
        case Job::UsedPages: return "erase --erase-used-pages";
        case Job::ReadOut: return "read";
        case Job::ReadProtection: return "protect read, unprotect read";
        case Job::ReadProtectionAckFirst: return "protect read, unprotect read (ACKs first)";
        case Job::WriteProtection: return "protect write all, unprotect write";
        case Job::VerifyByCrc: return "verify --crc";
    }
    return "?";
}

int ModeOf(Job j) {
    switch (j) {
        case Job::Erase1: case Job::Auto1: return 1;
        case Job::Erase2: case Job::Auto2: return 2;
        case Job::Erase3: case Job::Auto3: return 3;
        default: return 0;
    }
}
bool IsAuto(Job j) { return j >= Job::Auto0 && j <= Job::Auto3; }
bool IsErase(Job j) { return j <= Job::Erase3; }

// Where a chip of `f` takes longer than the protocol's own waits, given the
// units of its flash: which jobs then fail with a row that says no more.
bool CutBackFails(const TChipFamily& f, const std::vector<uint32_t>& units, Job j) {
    // The attempts after a reset last 600 ms from 100 ms after it.
    if (f.StartupMs > 670) return true;
    const int mode = ModeOf(j);
    const bool unprotects = (IsErase(j) || IsAuto(j)) && (mode == 1 || mode == 3);
    const bool readOff = j == Job::ReadProtection || j == Job::ReadProtectionAckFirst;
    // A chip that ACKs at once is given the 3 s and a synchronisation more.
    const uint32_t rdpLimit = j == Job::ReadProtectionAckFirst ? 3000 + 600 : 3000;
    if ((unprotects || readOff) && f.UnprotectMs > rdpLimit) return true;
    if ((IsErase(j) || IsAuto(j)) && (mode == 0 || mode == 1) && f.MassErase && f.MassEraseMs > 700) return true;
    if ((IsErase(j) || IsAuto(j)) && (mode == 2 || mode == 3) && f.EraseCommand == 0x44)
        for (uint32_t u : units)
            if (UnitEraseMs(f, u) > 5000) return true;
    return false;
}

class ChipTablesEveryFamily : public ChipOnPort, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ChipOnPort::SetUp();
        LoadShippedTargets();
        ASSERT_TRUE(dir_.Ok());
        image_.resize(1024);
        for (size_t i = 0; i < image_.size(); ++i) image_[i] = uint8_t(i * 7 + 3);
        std::ofstream(firmware_, std::ios::binary).write(reinterpret_cast<const char*>(image_.data()),
                                                         std::streamsize(image_.size()));
    }

    // A fresh chip of the family, taken over as the command line does:
    // its target from the chip test, the chip identified (by the size
    // register where entries share the product ID).
    void Board(const sim::ChipConfig& cfg, const TChipTables& tables) {
        Start(cfg);
        TakeTargetFromChipTest(GetParam());
        ReadBase = IniRec.Flash;
        job_.Facts = &tables;
    }

    // Runs the job; true when it did what was asked, the chip shows it.
    bool Run(Job j, const sim::ChipConfig& base, const TChipTables& tables, std::string& text) {
        sim::ChipConfig cfg = base;
        if (j == Job::ReadProtectionAckFirst) cfg.unprotectAcksFirst = true;
        if (j == Job::VerifyByCrc) cfg.UseGetChecksum(true);  // as a V3.3 bootloader would
        Board(cfg, tables);
        // Something at the start and in the last page, for the erases.
        chip().LoadFlash(0, std::vector<uint8_t>(16, 0x5A));
        chip().LoadFlash(cfg.flashSize - 16, std::vector<uint8_t>(16, 0xA5));
        if (j == Job::VerifyByCrc) chip().LoadFlash(0, image_);
        IdentifyChip(port(), job_);
        const int mode = ModeOf(j);
        TOutcome o;
        if (IsErase(j)) {
            o = EraseCommand(port(), status_, job_, mode, IniRec.PageNum);
            text = o.Text;
            return o.Ok() && chip().FlashBlank();
        }
        if (IsAuto(j)) {
            o = AutoCommand(port(), status_, job_, firmware_, mode, IniRec.PageNum, true);
            text = o.Text;
            return o.Ok() && std::equal(image_.begin(), image_.end(), chip().Flash().begin());
        }
        switch (j) {
            case Job::UsedPages: {
                o = EraseUsedPagesCommand(port(), status_, job_, 0, firmware_);
                text = o.Text;
                // The last page keeps what it holds.
                return o.Ok() && chip().Flash()[0] == 0xFF && chip().Flash()[cfg.flashSize - 1] == 0xA5;
            }
            case Job::ReadOut: {
                o = ReadOutCommand(port(), status_, job_, 0x3FF, dir_.File("out.bin"));
                text = o.Text;
                return o.Ok() && ReadBuf[0] == 0x5A;
            }
            case Job::ReadProtection:
            case Job::ReadProtectionAckFirst: {
                o = ProtectionCommand(port(), status_, job_, TProtection::ReadOn);
                text = o.Text;
                if (!o.Ok() || !chip().ReadProtected()) return false;
                o = ProtectionCommand(port(), status_, job_, TProtection::ReadOff);
                text = o.Text;
                return o.Ok() && !chip().ReadProtected() && chip().FlashBlank();
            }
            case Job::WriteProtection: {
                // Every unit the command names, up to the 256 one command
                // carries (a 2 MiB L4+ has more).
                const std::vector<uint8_t> all = AllSectors(job_);
                o = ProtectionCommand(port(), status_, job_, TProtection::WriteOn, all);
                text = o.Text;
                const auto& wrp = chip().ProtectedSectors();
                if (!o.Ok() || all.size() < std::min<size_t>(wrp.size(), 256)) return false;
                for (uint8_t s : all)
                    if (s >= wrp.size() || !wrp[s]) return false;
                o = ProtectionCommand(port(), status_, job_, TProtection::WriteOff);
                text = o.Text;
                return o.Ok() && !chip().WriteProtected();
            }
            case Job::VerifyByCrc: {
                job_.VerifyByCrc = true;
                o = VerifyCommand(port(), status_, job_, firmware_);
                text = o.Text;
                return o.Ok() && o.Text.find(" per CRC ") != std::string::npos;
            }
            default: return false;
        }
    }

    TempDir dir_{"brennwerk-families-"};
    std::string firmware_ = dir_.File("fw.bin");
    std::vector<uint8_t> image_;
};

TEST_P(ChipTablesEveryFamily, EveryJobPassesAndFailsWithTheProtocolsOwnTimes) {
    const TTargetRec& target = ShippedFamilyTables().targets[size_t(GetParam())];
    const TChipFamily* family = FindChipFamily(ShippedTables().Families, target.PID);
    ASSERT_NE(family, nullptr);
    const sim::ChipConfig chip = FamilyChip(GetParam());
    std::vector<uint32_t> units;
    ASSERT_TRUE(FlashUnits(*family, chip.flashSize, uint32_t(target.PageNum), units));
    const TChipTables cut = CutBack(target.PID);
    // The H5 has no Readout Protect: its bootloader refuses it.
    const bool hasReadProtection = family->UnprotectMs != 0;
    for (Job j : kJobs) {
        SCOPED_TRACE(std::string(Name(j)) + " on " + target.Name);
        std::string text;
        if (!hasReadProtection && (j == Job::ReadProtection || j == Job::ReadProtectionAckFirst)) {
            EXPECT_FALSE(Run(j, chip, ShippedTables(), text));
            EXPECT_EQ(text, "Fehler beim Readout Protect: NAK");
            continue;
        }
        EXPECT_TRUE(Run(j, chip, ShippedTables(), text)) << text;
        EXPECT_EQ(Run(j, chip, cut, text), !CutBackFails(*family, units, j)) << "row cut back: " << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, ChipTablesEveryFamily, ::testing::ValuesIn(OnePerFamily()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Pid%04X",
                                           unsigned(ShippedFamilyTables().targets[size_t(info.param)].PID));
                             return std::string(name);
                         });


// --- the waits a row gives --------------------------------------------------------------

TEST(ChipTablesWaits, ARowRaisesTheProtocolsOwnWaitsNeverLowersThem) {
    struct Case {
        const char* name;
        uint32_t pid;  // 0: no chip known
        bool tables;
        uint32_t startup, global, page, chipPage, unprotect, restart;
    };
    const Case cases[] = {
        {"F407: x8 erase, 32 s global, 4 s a 128 KiB sector", 0x413, true, 171, 32000, 5000, 4000, 33000, 33000},
        {"F76x: a 256 KiB sector over the floor", 0x451, true, 600, 64000, 8000, 8000, 65000, 65000},
        {"F103: everything below the floors", 0x410, true, 2, 700, 5000, 40, 3000, 100},
        {"L0 without a global erase", 0x417, true, 1, 700, 5000, 4, 10000, 10000},
        {"F105/F107 with PA9 high", 0x418, true, 630, 700, 5000, 40, 3000, 100},
        {"not known yet: the slowest start-up of the table", 0, true, 2661, 700, 5000, 0, 3000, 0},
        {"a product ID the table lacks", 0x999, true, 2661, 700, 5000, 0, 3000, 0},
        {"no tables", 0x413, false, 0, 700, 5000, 0, 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TJob job;
        if (c.tables) job.Facts = &ShippedTables();
        if (c.pid) job.Chip.ProductId = uint16_t(c.pid);
        const TChipWaits w = JobWaits(job);
        EXPECT_EQ(w.StartupMs, c.startup);
        EXPECT_EQ(w.GlobalEraseMs, c.global);
        EXPECT_EQ(w.PageEraseMs, c.page);
        EXPECT_EQ(w.ChipPageMs, c.chipPage);
        EXPECT_EQ(w.UnprotectMs, c.unprotect);
        EXPECT_EQ(w.RestartMs, c.restart);
    }
}

// --- a flash start above the chip's base ---------------------------------------------

// The user's own bootloader lies below the flash start: every page
// operation starts at the page or sector that holds the flash start, and
// what lies below keeps what it holds.
class ChipTablesFlashAboveBase : public ChipOnPort {
protected:
    void SetUp() override {
        ChipOnPort::SetUp();
        LoadShippedTargets();
        ASSERT_TRUE(dir_.Ok());
    }
    TempDir dir_{"brennwerk-above-"};
};

TEST_F(ChipTablesFlashAboveBase, PageOperationsStartAtThePageOfTheFlashStart) {
    enum class Op { Erase0, Erase2, UsedPages, ProtectAll };
    struct Case {
        const char* name;
        const char* chip;  // a target of the shipped list
        uint32_t flash, fleng;
        int32_t pages;
        Op op;
        uint32_t keptBelow;        // bytes from the chip's base that stay
        std::vector<uint8_t> protectedSectors;  // ProtectAll: the codes sent
    };
    const Case cases[] = {
        // --flash 08001000 --fleng 1F000 --pages 124 on an F103xB (1 KiB pages).
        {"F103, Erase (0x43) in a page mode: a page list from page 4", "F103xB", 0x08001000, 0x1F000, 124,
         Op::Erase2, 0x1000, {}},
        {"F103, used pages", "F103xB", 0x08001000, 0x1F000, 124, Op::UsedPages, 0x1000, {}},
        {"F103, write protection of 4 KiB units", "F103xB", 0x08001000, 0x1F000, 124, Op::ProtectAll, 0x1000,
         {}},
        {"G071, Extended Erase page by page from page 2", "G070xB", 0x08001000, 0x1F000, 62, Op::Erase2, 0x1000,
         {}},
        {"L152 Cat.3 without a global erase: its pages from the flash start", "L15x Cat.3", 0x08002000, 0x3E000,
         992, Op::Erase0, 0x2000, {}},
        {"F407: sectors from sector 4", "F405/F407xG", 0x08010000, 0xF0000, 8, Op::Erase2, 0x10000, {}},
        {"F407: used sectors", "F405/F407xG", 0x08010000, 0xF0000, 8, Op::UsedPages, 0x10000, {}},
        {"F407: write protection of sectors 4 to 11", "F405/F407xG", 0x08010000, 0xF0000, 8, Op::ProtectAll,
         0x10000, {4, 5, 6, 7, 8, 9, 10, 11}},
    };
    const std::string firmware = dir_.File("fw.bin");
    std::ofstream(firmware, std::ios::binary) << std::string(300, '\x42');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int k = sim::FindFamilyTarget(ShippedFamilyTables(), c.chip);
        ASSERT_GE(k, 0);
        const sim::ChipConfig cfg = FamilyChip(k);
        Start(cfg);
        job_.Facts = &ShippedTables();
        IniRec.Flash = c.flash;
        IniRec.FlashLen = c.fleng;
        IniRec.PageNum = c.pages;
        IniRec.PageTyp = Targets[k].PageTyp;
        ReadBase = IniRec.Flash;
        chip().LoadFlash(0, std::vector<uint8_t>(cfg.flashSize, 0x00));
        ASSERT_TRUE(IdentifyChip(port(), job_).HaveId);
        TOutcome o;
        switch (c.op) {
            case Op::Erase0: o = EraseCommand(port(), status_, job_, 0, IniRec.PageNum); break;
            case Op::Erase2: o = EraseCommand(port(), status_, job_, 2, IniRec.PageNum); break;
            case Op::UsedPages: o = EraseUsedPagesCommand(port(), status_, job_, 0, firmware); break;
            case Op::ProtectAll: {
                const std::vector<uint8_t> all = AllSectors(job_);
                if (!c.protectedSectors.empty()) {
                    EXPECT_EQ(all, c.protectedSectors);
                }
                o = ProtectionCommand(port(), status_, job_, TProtection::WriteOn, all);
                // The unit below the flash start stays writable.
                EXPECT_FALSE(chip().ProtectedSectors()[0]);
                EXPECT_TRUE(chip().ProtectedSectors().back());
                break;
            }
        }
        ASSERT_TRUE(o.Ok()) << o.Text;
        const auto& flash = chip().Flash();
        EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + c.keptBelow, [](uint8_t b) { return b == 0; }))
            << "below the flash start";
        if (c.op == Op::ProtectAll) continue;
        // The first page from the flash start on is erased; with the used
        // pages only that one.
        EXPECT_EQ(flash[c.keptBelow], 0xFF);
        EXPECT_EQ(flash.back(), c.op == Op::UsedPages ? 0x00 : 0xFF);
    }
}

TEST_F(ChipTablesFlashAboveBase, AFlashStartInsideAPageIsRefusedBeforeAByteIsSent) {
    const int k = sim::FindFamilyTarget(ShippedFamilyTables(), "F103xB");
    Start(FamilyChip(k));
    job_.Facts = &ShippedTables();
    ASSERT_TRUE(IdentifyChip(port(), job_).HaveId);
    IniRec.Flash = 0x08000200;
    IniRec.FlashLen = 0x1FC00;
    IniRec.PageNum = 127;
    bench_->ClearTranscript();
    const TOutcome o = EraseCommand(port(), status_, job_, 2, IniRec.PageNum);
    EXPECT_EQ(o.Failure, TFailure::Range);
    EXPECT_EQ(o.Text, "Flash-Start $08000200 liegt nicht auf einer Page-Grenze (00000400 Bytes je Page)");
    EXPECT_TRUE(bench_->SentBytes().empty());
}

}  // namespace
