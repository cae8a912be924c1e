// The production line's pieces against the in-process virtual chip, in
// virtual time: the chip identified and taken over, its flash size register
// and unique ID, the protection commands and what the chip refuses after
// them, Go, erasing a page list with either erase command, retries of a
// failed block; and the texts they take apart (sector lists, page layouts,
// the register table).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "core/Algorithmen.h"
#include "core/ComPort.h"
#include "core/Commands.h"
#include "core/Inifile.h"
#include "core/LoLevel.h"
#include "core/ChipRegisters.h"
#include "core/FlashLayout.h"
#include "core/Go.h"
#include "core/Identification.h"
#include "core/Protection.h"
#include "core/TextUtil.h"
#include "sim/InProcess.h"
#include "tests/support/Recorders.h"
#include "tests/support/TempDir.h"
#include "tests/support/WiredChip.h"

namespace {

// --- texts ------------------------------------------------------------------------

TEST(SectorList, RangesListsAndRefusals) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> sectors;
    };
    const Case cases[] = {
        {"0", true, {0}},
        {"0-3,7", true, {0, 1, 2, 3, 7}},
        {"255", true, {255}},
        {"250-255", true, {250, 251, 252, 253, 254, 255}},
        {"256", false, {}},
        {"3-1", false, {}},
        {"1,1", false, {}},     // a sector named twice
        {"0-3,2", false, {}},
        {"", false, {}},
        {"1,", false, {}},
        {"a", false, {}},
        {"-1", false, {}},
        {"1-2-3", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> s;
        EXPECT_EQ(ParseSectorList(c.text, s), c.ok);
        if (c.ok) {
            EXPECT_EQ(s, c.sectors);
        }
    }
}

TEST(PageLayout, PagesOfEqualSizeAndTheSectorsOfF4) {
    struct Case {
        const char* name;
        uint32_t flashLen;
        int32_t pageNum;
        char pageTyp;
        bool ok;
        std::vector<uint32_t> sizes;  // the first few, and the count below
        size_t count;
    };
    const Case cases[] = {
        {"F103xB", 0x20000, 128, 'P', true, {0x400, 0x400}, 128},
        {"F103xE", 0x80000, 256, 'P', true, {0x800}, 256},
        {"F407xG", 0x100000, 12, 'S', true,
         {0x4000, 0x4000, 0x4000, 0x4000, 0x10000, 0x20000, 0x20000}, 12},
        {"F401xC", 0x40000, 6, 'S', true, {0x4000, 0x4000, 0x4000, 0x4000, 0x10000, 0x20000}, 6},
        {"F746xG", 0x100000, 8, 'S', true, {0x8000, 0x8000, 0x8000, 0x8000, 0x20000, 0x40000}, 8},
        {"start-up values: one page of 256 KiB", 0x40000, 1, 'P', true, {0x40000}, 1},
        {"length not a multiple of the count", 0x20000, 3, 'P', false, {}, 0},
        {"no pages", 0x20000, 0, 'P', false, {}, 0},
        {"four sectors", 0x40000, 4, 'S', false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearIniRec();
        IniRec.FlashLen = c.flashLen;
        IniRec.PageNum = c.pageNum;
        IniRec.PageTyp = c.pageTyp;
        std::vector<TFlashPage> pages;
        std::string why;
        ASSERT_EQ(FlashPageLayout(pages, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        ASSERT_EQ(pages.size(), c.count);
        uint32_t at = 0;
        for (size_t k = 0; k < pages.size(); ++k) {
            EXPECT_EQ(pages[k].Offset, at);
            if (k < c.sizes.size()) {
                EXPECT_EQ(pages[k].Size, c.sizes[k]) << k;
            }
            at += pages[k].Size;
        }
        EXPECT_EQ(at, c.flashLen);  // the layout covers the flash exactly
    }
}

TEST(PageLayout, UsedPagesAreThoseWithABytePastFF) {
    ClearIniRec();
    IniRec.FlashLen = 0x20000;
    IniRec.PageNum = 128;
    IniRec.PageTyp = 'P';
    std::vector<TFlashPage> layout;
    std::string why;
    ASSERT_TRUE(FlashPageLayout(layout, why));
    std::memset(ImageBuf, 0xFF, ImageSize);
    EXPECT_TRUE(UsedPages(layout).empty());
    ImageBuf[0x3FF] = 0;      // last byte of page 0
    ImageBuf[0x400] = 0;      // first of page 1
    ImageBuf[0xC00] = 0x12;   // page 3
    ImageBuf[0x1FFFF] = 0xFE;  // last byte of the flash
    EXPECT_EQ(UsedPages(layout), (std::vector<uint32_t>{0, 1, 3, 127}));
    EXPECT_EQ(PageListText(UsedPages(layout)), "0-1, 3, 127");
    std::memset(ImageBuf, 0xFF, ImageSize);
}

TEST(ChipRegsTable, LinesCommentsAndSplitIds) {
    const std::vector<TChipRegs> t = ParseChipRegs(
        "; comment\r\n"
        "0410;1FFFF7E0;1FFFF7E8\r\n"
        "0417;1FF8007C;1FF80050,1FF80054,1FF80064\r\n"
        "0999;zz;1\r\n"                 // not hex: skipped
        "0998;1;1,2\r\n"                // two addresses: skipped
        "0413; 1FFF7A22 ;1FFF7A10\n");  // blanks around a field
    ASSERT_EQ(t.size(), 3u);
    ASSERT_NE(FindChipRegs(t, 0x410), nullptr);
    EXPECT_EQ(FindChipRegs(t, 0x410)->FlashSizeAddr, 0x1FFFF7E0u);
    EXPECT_EQ(FindChipRegs(t, 0x417)->UidAddrs, (std::vector<uint32_t>{0x1FF80050, 0x1FF80054, 0x1FF80064}));
    EXPECT_EQ(FindChipRegs(t, 0x413)->FlashSizeAddr, 0x1FFF7A22u);
    EXPECT_EQ(FindChipRegs(t, 0x999), nullptr);
    // The shipped table names every product ID of the shipped target list.
    const std::vector<TChipRegs> shipped = LoadChipRegs(BRENNWERK_SOURCE_DIR "/data/chipregs.cfi");
    std::vector<std::string> list;
    LoadTargets(BRENNWERK_SOURCE_DIR "/data/targets.cfi", list);
    ASSERT_GT(LoadedTargets(), 0);
    for (int k = 0; k < LoadedTargets(); ++k)
        EXPECT_NE(FindChipRegs(shipped, Targets[k].PID), nullptr) << Targets[k].Name;
}

// --- against the virtual chip ---------------------------------------------------------------

class Production : public ::testing::Test {
protected:
    void SetUp() override { Start(WiredChip()); }

    void Start(const sim::ChipConfig& cfg) {
        port_.reset();
        bench_.reset();  // the old bench hands the clock back first
        bench_ = std::make_unique<sim::InProcessBench>(cfg);
        job_ = TJob();  // a new chip on the port: a new job
        ClearIniRec();
        SetStartupValues();
        IniRec.ResetNum = 1;  // DTR hi
        IniRec.BootNum = 3;   // RTS hi
        std::memset(ImageBuf, 0xFF, ImageSize);
        port_ = std::make_unique<TComPort>();
        port_->SetPort(1);
        port_->SetBaud(115200);
        port_->SetParity(2);
        ASSERT_TRUE(port_->Open());
    }
    void UseTargetList() {
        std::vector<std::string> list;
        LoadTargets(BRENNWERK_SOURCE_DIR "/data/targets.cfi", list);
    }
    sim::ChipModel& chip() { return bench_->Chip(); }
    TComPort& port() { return *port_; }
    int Count(uint8_t code) const {
        const auto& log = bench_->Chip().Commands();
        return int(std::count_if(log.begin(), log.end(), [code](const auto& c) { return c.code == code; }));
    }
    int Refused(uint8_t code) const {
        const auto& log = bench_->Chip().Commands();
        return int(std::count_if(log.begin(), log.end(),
                                 [code](const auto& c) { return c.code == code && !c.completed; }));
    }

    std::unique_ptr<sim::InProcessBench> bench_;
    std::unique_ptr<TComPort> port_;
    RecordingStatus status_;
    TJob job_;  // one job per test, as the window makes one per click
    BeepRecorder beeps_;
};

TEST_F(Production, TheChipIsTakenOverByItsProductId) {
    UseTargetList();
    struct Case {
        uint16_t pid;
        bool found;
        std::string text;
        uint32_t flashLen;
    };
    const Case cases[] = {
        {0x410, true,
         "Chip-ID 0410: STM32F103xB Medium-density, Flash $08000000, 00020000 Bytes, 128 Pages",
         0x20000},
        {0x413, true, "Chip-ID 0413: STM32F405/F407xG, Flash $08000000, 00100000 Bytes, 12 Sektoren",
         0x100000},
        {0x999, false,
         "Chip-ID 0999 steht nicht in targets.cfi, es gelten die Einstellungen, Flash $08000000, "
         "00040000 Bytes, 1 Pages",
         0x40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        sim::ChipConfig cfg = WiredChip();
        cfg.productId = c.pid;
        Start(cfg);
        const uint32_t t0 = bench_->Now();
        const TChipIdentity id = IdentifyChip(port(), job_);
        EXPECT_LT(bench_->Now() - t0, 500u);  // no chip test pause
        EXPECT_TRUE(id.Connected);
        EXPECT_TRUE(id.HaveId);
        EXPECT_EQ(id.ProductId, c.pid);
        EXPECT_EQ(id.Target >= 0, c.found);
        EXPECT_EQ(AdoptIdentifiedChip(id), c.text);
        EXPECT_EQ(IniRec.FlashLen, c.flashLen);
        EXPECT_EQ(Count(0x00), 0);  // Get ID only
        EXPECT_EQ(Count(0x02), 1);
    }
    bench_->SetPortAbsent(true);
    port().Open();
    const TChipIdentity none = IdentifyChip(port(), job_);
    EXPECT_FALSE(none.Connected);
    EXPECT_EQ(AdoptIdentifiedChip(none).rfind("Chip nicht erkannt (keine Verbindung), es gelten die Einstellungen", 0),
              0u);
}

// Once the chip is identified on this port, the job's command goes on on
// that connection: no second reset, no second 0x7F (which a synchronised
// bootloader would take for a command byte). A job that has not identified
// the chip, as the window's, resets and synchronises as before.
TEST_F(Production, IdentificationAndTheJobShareOneConnection) {
    UseTargetList();
    TempDir dir;
    const std::string fw = dir.File("fw.bin");
    {
        std::FILE* f = std::fopen(fw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::vector<uint8_t> image(0x300, 0x5A);
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    auto pinResets = [&] {
        const auto& r = chip().Resets();
        return std::count_if(r.begin(), r.end(), [](const auto& x) { return x.cause == "pin"; });
    };
    struct Case {
        const char* name;
        std::function<TOutcome(TJob&)> run;
    };
    const Case cases[] = {
        {"program", [&](TJob& j) { return ProgramCommand(port(), status_, j, fw); }},
        {"verify", [&](TJob& j) { return VerifyCommand(port(), status_, j, fw); }},
        {"blank", [&](TJob& j) { return BlankCommand(port(), status_, j); }},
        {"read", [&](TJob& j) { return ReadOutCommand(port(), status_, j, 0xFF, dir.File("out.bin")); }},
        {"erase", [&](TJob& j) { return EraseCommand(port(), status_, j, 0, IniRec.PageNum); }},
        {"auto", [&](TJob& j) { return AutoCommand(port(), status_, j, fw, 0, IniRec.PageNum, true); }},
        {"go", [&](TJob& j) { return GoCommandAt(port(), status_, j, 0x08000000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip());
        if (std::string(c.name) == "verify") chip().LoadFlash(0, std::vector<uint8_t>(0x300, 0x5A));
        const TChipIdentity id = IdentifyChip(port(), job_);
        ASSERT_TRUE(id.HaveId);
        AdoptIdentifiedChip(id);  // as the command line does: the chip's layout
        EXPECT_TRUE(job_.Chip.Synced);
        const auto resets = pinResets();
        const TOutcome out = c.run(job_);
        EXPECT_EQ(out.Failure, TFailure::None) << out.Text;
        EXPECT_EQ(pinResets(), resets);
        EXPECT_FALSE(job_.Chip.Synced);  // used up: what follows may reset the chip

        TJob window;  // nothing identified: reset and synchronisation as ever
        c.run(window);
        EXPECT_EQ(pinResets(), resets + 1);
    }
}

TEST_F(Production, FlashSizeRegisterAndUniqueId) {
    sim::ChipConfig cfg = WiredChip(64 * 1024);
    cfg.uid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    Start(cfg);
    const TChipRegs f1{0x410, 0x1FFFF7E0, {0x1FFFF7E8}};
    ReadBase = 0x08000000;
    ASSERT_TRUE(ConnectBootloader(port()));
    const TChipRegValues values = ReadChipRegisters(port(), f1);
    EXPECT_EQ(values.Lines(),
              (std::vector<std::string>{"Flash-Größe: 64 KiB", "UID: 112233445566778899AABBCC"}));
    EXPECT_EQ(values.FlashKiB, 64);
    EXPECT_EQ(values.Uid, cfg.uid);  // the bytes themselves, not a text
    EXPECT_EQ(ReadBase, 0x08000000u);  // the read-out's base is left as it was
    // In three words: the order of the addresses, not of memory.
    const TChipRegs split{0x410, 0x1FFFF7E0, {0x1FFFF7F0, 0x1FFFF7E8, 0x1FFFF7EC}};
    EXPECT_EQ(ReadChipRegisters(port(), split).Lines()[1], "UID: 99AABBCC1122334455667788");

    // Read-out protection: the chip refuses Read Memory.
    chip().SetReadProtected(true);
    const TChipRegValues refused = ReadChipRegisters(port(), f1);
    EXPECT_EQ(refused.Lines(),
              (std::vector<std::string>{"Flash-Größe: nicht lesbar (NAK auf Lesekommando)",
                                        "UID: nicht lesbar (NAK auf Lesekommando)"}));
    EXPECT_FALSE(refused.Uid);
}

TEST_F(Production, ProtectionCommandsAndWhatTheChipThenRefuses) {
    // Read protection on: the chip restarts, the tool synchronises again,
    // and Read Memory is refused from then on.
    TOutcome out = ProtectionCommand(port(), status_, job_, TProtection::ReadOn);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "OK, Ausleseschutz ist gesetzt");
    EXPECT_TRUE(chip().ReadProtected());
    EXPECT_TRUE(chip().Synchronised());  // synchronised again after the restart
    std::string error;
    ReadBase = 0x08000000;
    EXPECT_FALSE(ReadMemory(port(), 0x08000000, 4, error));
    EXPECT_EQ(error, "NAK auf Lesekommando ");

    // Off again: the flash is wiped with it.
    chip().Flash()[0] = 0x12;
    out = ProtectionCommand(port(), status_, job_, TProtection::ReadOff);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "OK, Ausleseschutz ist aufgehoben, Flash gelöscht");
    EXPECT_FALSE(chip().ReadProtected());
    EXPECT_TRUE(chip().FlashBlank());

    // Write protection of sectors 0 and 2 (4 pages each): a write there is
    // acknowledged but changes nothing, sector 1 takes it.
    out = ProtectionCommand(port(), status_, job_, TProtection::WriteOn, {2, 0});
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "OK, Schreibschutz ist gesetzt für Sektor 0, 2");
    EXPECT_EQ(chip().ProtectedSectors()[0], true);
    EXPECT_EQ(chip().ProtectedSectors()[1], false);
    EXPECT_EQ(chip().ProtectedSectors()[2], true);
    IniRec.Flash = 0x08000000;
    std::fill(ImageBuf, ImageBuf + 0x3000, 0x00);
    for (uint32_t offset : {0x0000u, 0x1000u, 0x2000u}) EXPECT_TRUE(WriteMemory(port(), offset, 256, error)) << error;
    EXPECT_EQ(chip().Flash()[0x0000], 0xFF);
    EXPECT_EQ(chip().Flash()[0x1000], 0x00);
    EXPECT_EQ(chip().Flash()[0x2000], 0xFF);

    out = ProtectionCommand(port(), status_, job_, TProtection::WriteOff);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "OK, Schreibschutz ist aufgehoben");
    EXPECT_FALSE(chip().WriteProtected());
    EXPECT_EQ(Count(0x82) + Count(0x92) + Count(0x63) + Count(0x73), 4);
}

TEST_F(Production, ProtectionFailures) {
    struct Case {
        const char* name;
        TProtection what;
        uint8_t refused;  // the command the chip refuses
        TFailure failure;
        std::string text;
    };
    const Case cases[] = {
        {"read on", TProtection::ReadOn, 0x82, TFailure::Chip, "Fehler beim Readout Protect: NAK"},
        {"write on", TProtection::WriteOn, 0x63, TFailure::Chip, "Fehler beim Write Protect: NAK"},
        {"read off", TProtection::ReadOff, 0x92, TFailure::Chip, "Fehler beim Readout Unprotect"},
        {"write off", TProtection::WriteOff, 0x73, TFailure::Chip,
         "no cmd wunprot 1FFehler beim Write Unprotect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip());
        chip().Fault().nackCommands = {c.refused};
        const TOutcome out = ProtectionCommand(port(), status_, job_, c.what, {0});
        EXPECT_EQ(out.Failure, c.failure);
        EXPECT_EQ(status_.Text(), c.text);
    }
    // No chip at all.
    Start(WiredChip());
    bench_->SetPortAbsent(true);
    port().Open();
    EXPECT_EQ(ProtectionCommand(port(), status_, job_, TProtection::ReadOn).Failure, TFailure::Connection);
    EXPECT_EQ(status_.Text(), "keine Verbindung zum Chip");
}

TEST_F(Production, AllSectorsFollowTheFlash) {
    ClearIniRec();
    IniRec.FlashLen = 0x20000;
    IniRec.PageTyp = 'P';
    EXPECT_EQ(AllSectors().size(), 32u);  // 4 KiB units
    IniRec.FlashLen = 0x200000;
    EXPECT_EQ(AllSectors().size(), 256u);  // the most one command carries
    IniRec.PageTyp = 'S';
    IniRec.PageNum = 12;
    EXPECT_EQ(AllSectors().size(), 12u);
}

TEST_F(Production, GoStartsTheProgramOrIsRefused) {
    TOutcome out = GoCommandAt(port(), status_, job_, 0x08000000);
    EXPECT_EQ(out.Failure, TFailure::None);
    EXPECT_EQ(status_.Text(), "Programm gestartet bei $08000000");
    bench_->Advance(5);
    EXPECT_EQ(chip().CurrentMode(), sim::ChipModel::Mode::Application);
    EXPECT_FALSE(bench_->Rts());  // the boot-mode line released

    struct Case {
        const char* name;
        uint32_t address;
        bool readProtected;
        std::string text;
    };
    const Case cases[] = {
        {"outside flash and RAM", 0x30000000, false, "NAK, Adresse (30000000) nicht angenommen"},
        {"read-protected chip", 0x08000000, true, "NAK auf Go-Kommando"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(WiredChip());
        chip().SetReadProtected(c.readProtected);
        out = GoCommandAt(port(), status_, job_, c.address);
        EXPECT_EQ(out.Failure, TFailure::Chip);
        EXPECT_EQ(status_.Text(), c.text);
        EXPECT_EQ(chip().CurrentMode(), sim::ChipModel::Mode::Bootloader);
    }
}

// With unprotection asked for, only the write protection is lifted: the
// read-out unprotection would wipe the pages to keep.
TEST_F(Production, UsedPagesEraseLiftsOnlyTheWriteProtection) {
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
TEST_F(Production, PageListErasesOnlyTheListedPages) {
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

TEST_F(Production, AutoWithUsedPagesKeepsThePagesOutsideTheImage) {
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

TEST_F(Production, RetriesAfterANackedBlock) {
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
