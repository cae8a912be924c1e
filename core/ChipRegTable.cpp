#include "core/ChipRegTable.h"

#include "core/TextUtil.h"
#include "platform/Files.h"

namespace {

// chipregs.cfi is a few dozen lines; anything near this is no such table.
constexpr uint64_t kMaxTableBytes = uint64_t(1) << 20;

// A field of the table: hex digits, blanks around them allowed.
bool HexField(const std::string& text, uint32_t& value) { return ParseHexDigits(TrimBlanks(text), value); }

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
