#pragma once
// The chip's own registers that the bootloader lets us read: the flash size
// register and the 96-bit unique ID. Where each family keeps them comes from
// chipregs.cfi.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ChipFamilies.h"
#include "core/ChipRegTable.h"

class TComPort;

using TUniqueId = std::array<uint8_t, 12>;

// What the registers held, or why a read failed (the reason as the read
// gave it).
struct TChipRegValues {
    // The flash size the register stands for, in KiB, decoded as the
    // family's code says; the register's value as read.
    std::optional<uint32_t> FlashKiB;
    std::optional<uint16_t> FlashRegister;
    std::string FlashError;
    // The bytes as they stand in memory, the words in the order of the
    // table's addresses.
    std::optional<TUniqueId> Uid;
    std::string UidError;

    // "Flash-Größe: <n> KiB" and "UID: <24 hex digits>"; a read the chip
    // refused reads "nicht lesbar" with the reason, a value the code does
    // not give "unbekannt" with the value.
    std::vector<std::string> Lines() const;
};

// Reads both with Read Memory, the flash size decoded with `code` (the
// family's, ChipFamilies.h). Uses ReadBuf and restores ReadBase.
TChipRegValues ReadChipRegisters(TComPort& port, const TChipRegs& regs,
                                 TFlashSizeCode code = TFlashSizeCode::KiB);
// Only the flash size register: true with the flash's bytes.
bool ReadFlashSize(TComPort& port, const TChipRegs& regs, TFlashSizeCode code, uint32_t& bytes);
