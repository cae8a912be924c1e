#include "core/ChipRegisters.h"

#include "core/ComPort.h"
#include "core/IniImage.h"
#include "core/LoLevel.h"
#include "core/TextUtil.h"

namespace {

// Reads `count` bytes from `address` into `out`. ReadBuf takes them; the
// read-out base is put back afterwards.
bool ReadBytes(TComPort& port, uint32_t address, int32_t count, std::string& out, std::string& error) {
    const uint32_t savedBase = ReadBase;
    ReadBase = address;
    const bool ok = ReadMemory(port, address, count, error);
    if (ok) out.append(reinterpret_cast<const char*>(ReadBuf), size_t(count));
    ReadBase = savedBase;
    return ok;
}

std::string TrimmedEnd(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The register's 16 bits, little-endian.
bool ReadFlashRegister(TComPort& port, const TChipRegs& regs, uint16_t& value, std::string& error) {
    std::string bytes;
    if (!ReadBytes(port, regs.FlashSizeAddr, 2, bytes, error)) return false;
    value = uint16_t(uint8_t(bytes[0]) | (uint8_t(bytes[1]) << 8));
    return true;
}

}  // namespace

bool ReadFlashSize(TComPort& port, const TChipRegs& regs, TFlashSizeCode code, uint32_t& bytes) {
    uint16_t value = 0;
    std::string error;
    return ReadFlashRegister(port, regs, value, error) && DecodeFlashSize(code, value, bytes);
}

TChipRegValues ReadChipRegisters(TComPort& port, const TChipRegs& regs, TFlashSizeCode code) {
    TChipRegValues v;
    std::string bytes, error;
    uint16_t value = 0;
    if (ReadFlashRegister(port, regs, value, error)) {
        v.FlashRegister = value;
        uint32_t size = 0;
        if (DecodeFlashSize(code, value, size)) v.FlashKiB = size / 1024;
    } else {
        v.FlashError = TrimmedEnd(error);
    }

    bytes.clear();
    bool ok = true;
    if (regs.UidAddrs.size() == 1) {
        ok = ReadBytes(port, regs.UidAddrs[0], 12, bytes, error);
    } else {
        for (uint32_t a : regs.UidAddrs) ok = ok && ReadBytes(port, a, 4, bytes, error);
    }
    if (ok && bytes.size() == 12) {
        TUniqueId uid{};
        for (size_t i = 0; i < uid.size(); ++i) uid[i] = uint8_t(bytes[i]);
        v.Uid = uid;
    } else {
        v.UidError = TrimmedEnd(error);
    }
    return v;
}

std::vector<std::string> TChipRegValues::Lines() const {
    std::vector<std::string> lines;
    if (FlashKiB)
        lines.push_back("Flash-Größe: " + Dec(*FlashKiB) + " KiB");
    else if (FlashRegister)
        lines.push_back("Flash-Größe: unbekannt (Register " + HexN(*FlashRegister, 4) + ")");
    else
        lines.push_back("Flash-Größe: nicht lesbar (" + FlashError + ")");
    lines.push_back(Uid ? "UID: " + HexBytes(Uid->data(), Uid->size())
                        : "UID: nicht lesbar (" + UidError + ")");
    return lines;
}
