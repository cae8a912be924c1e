#pragma once
// Where each family keeps its flash size register and its 96-bit unique ID:
// the table chipregs.cfi, one line per product ID. Reading the registers
// off a chip is ChipRegisters.h.
#include <cstdint>
#include <string>
#include <vector>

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
