// The chip's own registers: the table of where each family keeps its flash
// size register and unique ID (chipregs.cfi), and reading them from the
// virtual chip as values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ChipRegisters.h"
#include "core/Inifile.h"
#include "core/LoLevel.h"
#include "tests/support/ChipOnPort.h"
#include "tests/support/FamilyChip.h"

namespace {

TEST(ChipRegistersTable, LinesCommentsAndSplitIds) {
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

class ChipRegisters : public ChipOnPort {
protected:
    ChipRegisters() : ChipOnPort(Settings::StartupLayout) {}
};

TEST_F(ChipRegisters, FlashSizeRegisterAndUniqueId) {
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

// The register as each family codes it (families.cfi, FSize): "info"'s line.
TEST_F(ChipRegisters, TheFlashSizeAsTheFamilyCodesIt) {
    const std::string data = BRENNWERK_SOURCE_DIR "/data/";
    const std::vector<TChipRegs> regs = LoadChipRegs(data + "chipregs.cfi");
    struct Case {
        const char* board;
        TFlashSizeCode code;
        const char* line;
    };
    const Case cases[] = {
        {"STM32F405/F407xG", TFlashSizeCode::KiB, "Flash-Größe: 1024 KiB"},
        {"STM32L15x Cat.4 (xD)", TFlashSizeCode::L1Cat4, "Flash-Größe: 384 KiB"},
        {"STM32L15x Cat.3 (xC-A, ID 0436)", TFlashSizeCode::L1Cat4, "Flash-Größe: 256 KiB"},
        {"STM32L15x Cat.2 (xB-A)", TFlashSizeCode::KiBLowByte, "Flash-Größe: 128 KiB"},
        // Read as plain KiB, the codes say nothing or something else.
        {"STM32L15x Cat.4 (xD)", TFlashSizeCode::KiB, "Flash-Größe: unbekannt (Register 0000)"},
        {"STM32L15x Cat.2 (xB-A)", TFlashSizeCode::KiB, "Flash-Größe: 65408 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        const sim::ChipConfig cfg = FamilyChip(c.board);
        Start(cfg);
        ASSERT_TRUE(ConnectBootloader(port()));
        const TChipRegs* r = FindChipRegs(regs, cfg.productId);
        ASSERT_NE(r, nullptr);
        const TChipRegValues values = ReadChipRegisters(port(), *r, c.code);
        EXPECT_EQ(values.Lines()[0], c.line);
        EXPECT_TRUE(values.Uid);  // where the family keeps it, in one piece or in three words
    }
}

}  // namespace
