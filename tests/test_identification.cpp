// Who the chip on the port is: the chip test's three replies decoded, the
// chip test against the virtual chip, and the identification by Get ID with
// which the command line takes over the chip's entry of the target list,
// sharing its connection with the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/ChipTables.h"
#include "core/Commands.h"
#include "core/Go.h"
#include "core/Identification.h"
#include "core/Inifile.h"
#include "tests/support/ChipOnPort.h"
#include "tests/support/FamilyChip.h"
#include "tests/support/TempDir.h"

namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += char(uint8_t(x));
    return s;
}

// --- decoding the three replies -----------------------------------------------

const std::string kGet22 = Bytes({0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44,
                                  0x63, 0x73, 0x82, 0x92, 0x79});
const std::string kVersion22 = Bytes({0x79, 0x22, 0x00, 0x00, 0x79});
const std::string kId410 = Bytes({0x79, 0x01, 0x04, 0x10, 0x79});

TEST(IdentificationReplies, VersionTwoTwoChipByteForByte) {
    const TChipReport r = DecodeChipReplies(kGet22, kVersion22, kId410);
    ASSERT_TRUE(r.Completed);
    const std::vector<std::string> lines = {
        "Bootlader Version 2.2",    "00 Get Commands",          "01 Get Laderversion",
        "02 Get Chip ID",           "11 Read Memory",           "21 Go Command",
        "31 Write Memory",          "44 Extended Erase Memory", "63 Write Protect",
        "73 Disable Write Protect", "82 Enable Read Protect",   "92 Disable Read Protect",
        "Opts:22 00 00 ",           "Chip ID: 0410"};
    EXPECT_EQ(r.Lines, lines);
    EXPECT_EQ(r.Status, "Len 11: 22 00 01 02 11 21 31 44 63 73 82 92  ack 22 00 00 ");
    EXPECT_TRUE(r.HaveId);
    EXPECT_EQ(r.ProductId, 0x0410);
}

TEST(IdentificationReplies, ShortAndRefusedReplies) {
    struct Case {
        const char* name;
        std::string get, version, id;
        bool completed;
        std::string status;
        std::vector<std::string> lines;
        bool haveId;
    };
    const std::vector<Case> cases = {
        {"empty Get", "", "", "", false, "keine gültige Antwort vom Bootlader", {}, false},
        {"NACK to Get", Bytes({0x1F}), "", "", false, "kein Ack vom Bootlader", {}, false},
        {"N = 0: only the version",
         Bytes({0x79, 0x00, 0x31, 0x79}),
         kVersion22,
         kId410,
         true,
         "Len 0: 31  ack 22 00 00 ",
         {"Bootlader Version 3.1", "Opts:22 00 00 ", "Chip ID: 0410"},
         true},
        {"Get cut after two bytes",
         Bytes({0x79, 0x0B}),
         kVersion22,
         kId410,
         true,
         "Len 11: ?0B22 00 00 ",
         {"Opts:22 00 00 ", "Chip ID: 0410"},
         true},
        {"Get cut inside the list: the last byte is shown",
         Bytes({0x79, 0x0B, 0x22, 0x00, 0x01}),
         kVersion22,
         kId410,
         true,
         "Len 11: 22 00 ?0122 00 00 ",
         {"Bootlader Version 2.2", "00 Get Commands", "Opts:22 00 00 ", "Chip ID: 0410"},
         true},
        {"Get of one ACK: no length",
         Bytes({0x79}),
         kVersion22,
         kId410,
         true,
         "Len ?: ?22 00 00 ",
         {"Opts:22 00 00 ", "Chip ID: 0410"},
         true},
        {"unknown command code, version refused, ID refused",
         Bytes({0x79, 0x01, 0x10, 0xA1, 0x79}),
         Bytes({0x1F}),
         Bytes({0x1F}),
         true,
         "Len 1: 10 A1  ack ",
         {"Bootlader Version 1.0", "A1 etc", "Opts:", "Chip ID: keine erhalten"},
         false},
        {"ID cut after three bytes",
         Bytes({0x79, 0x00, 0x22, 0x79}),
         Bytes({0x79, 0x22}),
         Bytes({0x79, 0x01, 0x04}),
         true,
         "Len 0: 22  ack ",
         {"Bootlader Version 2.2", "Opts:", "Chip ID: keine erhalten"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TChipReport r = DecodeChipReplies(c.get, c.version, c.id);
        EXPECT_EQ(r.Completed, c.completed);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(r.Lines, c.lines);
        EXPECT_EQ(r.HaveId, c.haveId);
    }
}

// --- the chip test ------------------------------------------------------------------

using IdentificationChipTest = ChipOnPort;

TEST_F(IdentificationChipTest, ChipQueryShowsProgressAndDecodesTheReplies) {
    Start(WiredChip(), /*open=*/false);  // the test opens the port itself
    const uint32_t t0 = bench_->Now();
    const TChipReport r = QueryChip(port(), status_);
    ASSERT_TRUE(r.Completed) << r.Status;
    EXPECT_TRUE(port().Opened());
    const std::vector<std::string> shown = status_.Shown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], "warte..");
    EXPECT_EQ(shown[1].rfind("verbunden beim 1. Sync", 0), 0u) << shown[1];
    EXPECT_GE(bench_->Now() - t0, 120u + 500u);  // reset pulse, settle and the pause
    EXPECT_EQ(r.ProductId, 0x410);
    EXPECT_EQ(r.Lines.front(), "Bootlader Version 2.2");
    EXPECT_EQ(r.Lines.back(), "Chip ID: 0410");
    EXPECT_EQ(Count(0x00), 1);
    EXPECT_EQ(Count(0x01), 1);
    EXPECT_EQ(Count(0x02), 1);
}

TEST_F(IdentificationChipTest, ChipQueryWithoutAChip) {
    bench_->SetPortAbsent(true);
    const TChipReport r = QueryChip(port(), status_);
    EXPECT_FALSE(r.Completed);
    EXPECT_EQ(r.Status, "Bootlader reagiert nicht  Timeout beim Synchronisieren");
    EXPECT_TRUE(r.Lines.empty());
}

TEST_F(IdentificationChipTest, ChipQueryStopsAfterARefusedGet) {
    chip().Fault().nackCommands = {0x00};
    const TChipReport r = QueryChip(port(), status_);
    EXPECT_FALSE(r.Completed);
    EXPECT_EQ(r.Status, "kein Ack vom Bootlader");
    EXPECT_EQ(Count(0x01), 0);  // no further query
    EXPECT_EQ(Count(0x02), 0);
}

// --- taking over the chip ---------------------------------------------------------------

// The command line's state before it takes over a chip: the start-up values.
class IdentificationTakeOver : public ChipOnPort {
protected:
    IdentificationTakeOver() : ChipOnPort(Settings::StartupLayout) {}
    void UseTargetList() {
        std::vector<std::string> list;
        LoadTargets(BRENNWERK_SOURCE_DIR "/data/targets.cfi", list);
    }
};

TEST_F(IdentificationTakeOver, TheChipIsTakenOverByItsProductId) {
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

// Where chip types share a product ID, the chip's flash size register
// (chipregs.cfi: where; families.cfi: how it counts) picks the type; with one
// type per product ID, or without the tables, nothing more is read.
TEST_F(IdentificationTakeOver, TheFlashSizeRegisterPicksAmongSharedIds) {
    UseTargetList();
    const std::string data = BRENNWERK_SOURCE_DIR "/data/";
    const TChipTables tables = LoadChipTables(data + "families.cfi", data + "chipregs.cfi");
    struct Case {
        const char* board;  // the chip on the port, a target of the list
        bool tables;
        const char* picked;
        int reads;  // Read Memory commands
    };
    const Case cases[] = {
        {"STM32F103xC High-density", true, "STM32F103xC High-density", 1},
        {"STM32F103xD High-density", true, "STM32F103xD High-density", 1},
        {"STM32F405/F407xE", true, "STM32F405/F407xE", 1},
        {"STM32L15x Cat.4 (xD)", true, "STM32L15x Cat.4 (xD)", 1},  // code 0: 384 KiB
        {"STM32L15x Cat.3 (xC-A, ID 0436)", true, "STM32L15x Cat.3 (xC-A, ID 0436)", 1},  // code 1
        {"STM32L15x Cat.2 (x8-A)", true, "STM32L15x Cat.2 (x8-A)", 1},  // the low byte only
        {"STM32H503xB", true, "STM32H503xB", 0},  // the only 0474
        {"STM32F103xC High-density", false, "STM32F103xE High-density", 0},  // the first with 0414
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.board) + (c.tables ? "" : ", no tables"));
        Start(FamilyChip(c.board));
        if (c.tables) job_.Facts = &tables;
        const TChipIdentity id = IdentifyChip(port(), job_);
        ASSERT_GE(id.Target, 0);
        EXPECT_EQ(Targets[id.Target].Name, c.picked);
        EXPECT_EQ(job_.Chip.Target, id.Target);
        EXPECT_EQ(Count(0x11), c.reads);
        AdoptIdentifiedChip(id);
        EXPECT_EQ(IniRec.FlashLen, c.tables ? chip().Config().flashSize : 0x80000u);
    }
}

// Once the chip is identified on this port, the job's command goes on on
// that connection: no second reset, no second 0x7F (which a synchronised
// bootloader would take for a command byte). A job that has not identified
// the chip, as the window's, resets and synchronises as before.
TEST_F(IdentificationTakeOver, IdentificationAndTheJobShareOneConnection) {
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

}  // namespace
