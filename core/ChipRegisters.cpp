#include "core/ChipRegisters.h"

#include "core/ComPort.h"
#include "core/IniImage.h"
#include "core/LoLevel.h"
#include "core/TextUtil.h"
#include "platform/Files.h"

namespace {

// chipregs.cfi is a few dozen lines; anything near this is no such table.
constexpr uint64_t kMaxTableBytes = uint64_t(1) << 20;

// A field of the table: hex digits, blanks around them allowed.
bool HexField(const std::string& text, uint32_t& value) { return ParseHexDigits(TrimBlanks(text), value); }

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

}  // namespace

std::vector<TChipRegs> ParseChipRegs(const std::string& text) {
    std::vector<TChipRegs> table;
    for (const std::string& line : SplitLines(text)) {
        if (line.empty() || line[0] == ';') continue;
        const std::vector<std::string> f = SplitFields(line, ';');
        if (f.size() < 3) continue;
        TChipRegs r;
        if (!HexField(f[0], r.Pid) || !HexField(f[1], r.FlashSizeAddr)) continue;
        bool ok = true;
        for (const std::string& a : SplitFields(f[2], ',')) {
            uint32_t v = 0;
            ok = ok && HexField(a, v);
            r.UidAddrs.push_back(v);
        }
        if (!ok || (r.UidAddrs.size() != 1 && r.UidAddrs.size() != 3)) continue;
        table.push_back(r);
    }
    return table;
}

std::vector<TChipRegs> LoadChipRegs(const std::string& fileName) {
    std::string bytes;
    if (fileName.empty() ||
        platform::ReadRegularFile(fileName, kMaxTableBytes, bytes) != platform::FileStatus::Ok)
        return {};
    return ParseChipRegs(bytes);
}

const TChipRegs* FindChipRegs(const std::vector<TChipRegs>& table, uint32_t pid) {
    for (const TChipRegs& r : table)
        if (r.Pid == pid) return &r;
    return nullptr;
}

TChipRegValues ReadChipRegisters(TComPort& port, const TChipRegs& regs) {
    TChipRegValues v;
    std::string bytes, error;
    if (ReadBytes(port, regs.FlashSizeAddr, 2, bytes, error))
        v.FlashKiB = uint16_t(uint8_t(bytes[0]) | (uint8_t(bytes[1]) << 8));
    else
        v.FlashError = TrimmedEnd(error);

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
    lines.push_back(FlashKiB ? "Flash-Größe: " + Dec(*FlashKiB) + " KiB"
                             : "Flash-Größe: nicht lesbar (" + FlashError + ")");
    lines.push_back(Uid ? "UID: " + HexBytes(Uid->data(), Uid->size())
                        : "UID: nicht lesbar (" + UidError + ")");
    return lines;
}
