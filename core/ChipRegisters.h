#pragma once
// The chip's own registers that the bootloader lets us read: the flash size
// register and the 96-bit unique ID. Where each family keeps them comes from
// chipregs.cfi.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TComPort;

// A line of chipregs.cfi, "PID;FSize;UID" in hex, with the UID either one
// address (12 bytes in a row) or three addresses of its 32-bit words.
struct TChipRegs {
    uint32_t Pid = 0;
    uint32_t FlashSizeAddr = 0;
    std::vector<uint32_t> UidAddrs;  // 1 address (12 bytes) or 3 (4 bytes each)
};
std::vector<TChipRegs> ParseChipRegs(const std::string& text);
// An unreadable file gives no entries.
std::vector<TChipRegs> LoadChipRegs(const std::string& fileName);
const TChipRegs* FindChipRegs(const std::vector<TChipRegs>& table, uint32_t pid);

using TUniqueId = std::array<uint8_t, 12>;

// What the registers held, or why a read failed (the reason as the read
// gave it).
struct TChipRegValues {
    std::optional<uint16_t> FlashKiB;
    std::string FlashError;
    // The bytes as they stand in memory, the words in the order of the
    // table's addresses.
    std::optional<TUniqueId> Uid;
    std::string UidError;

    // "Flash-Größe: <n> KiB" and "UID: <24 hex digits>"; a read the chip
    // refused reads "nicht lesbar" with the reason.
    std::vector<std::string> Lines() const;
};

// Reads both with Read Memory. Uses ReadBuf and restores ReadBase.
TChipRegValues ReadChipRegisters(TComPort& port, const TChipRegs& regs);
