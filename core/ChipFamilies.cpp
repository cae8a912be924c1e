#include "core/ChipFamilies.h"

#include "core/Cp1252.h"
#include "core/IniTargets.h"
#include "core/TextUtil.h"
#include "platform/Files.h"

namespace {

constexpr size_t kFields = 13;
constexpr size_t kMaxNameBytes = 63;
constexpr uint32_t kMaxSectorKiB = 65536;  // 64 MiB, more than any STM32 sector
constexpr uint32_t kMaxRunCount = 1024;

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool Hex(const std::string& field, size_t maxDigits, uint32_t& value) {
    const std::string t = Trim(field);
    if (t.empty() || t.size() > maxDigits) return false;
    uint32_t v = 0;
    for (char c : t) {
        const int d = HexDigitValue(c);
        if (d < 0) return false;
        v = (v << 4) | uint32_t(d);
    }
    value = v;
    return true;
}

// Digits only, at most `max`.
bool Dec(const std::string& field, uint32_t max, uint32_t& value) {
    const std::string t = Trim(field);
    if (t.empty() || t.size() > 10) return false;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > max) return false;
    value = uint32_t(v);
    return true;
}

bool Flag(const std::string& field, bool& value) {
    const std::string t = Trim(field);
    if (t != "0" && t != "1") return false;
    value = t == "1";
    return true;
}

// "40" (every unit) or "16:800,64:2400" (KiB:ms per unit size).
bool EraseTimes(const std::string& field, std::vector<TUnitErase>& times) {
    times.clear();
    const std::string t = Trim(field);
    if (t.find(':') == std::string::npos) {
        TUnitErase e;
        if (!Dec(t, kMaxFamilyMs, e.Ms) || e.Ms == 0) return false;
        times.push_back(e);
        return true;
    }
    const std::vector<std::string> items = SplitFields(t, ',');
    if (items.size() > kMaxFamilyListItems) return false;
    for (const std::string& item : items) {
        const std::vector<std::string> pair = SplitFields(item, ':');
        uint32_t kib = 0;
        TUnitErase e;
        if (pair.size() != 2 || !Dec(pair[0], kMaxSectorKiB, kib) || kib == 0 ||
            !Dec(pair[1], kMaxFamilyMs, e.Ms) || e.Ms == 0)
            return false;
        e.UnitBytes = kib * 1024;
        for (const TUnitErase& seen : times)
            if (seen.UnitBytes == e.UnitBytes) return false;
        times.push_back(e);
    }
    return true;
}

// "" (equal units) or "4x16,64,128+": runs of sectors in KiB; '+' on the
// last run fills the flash.
bool Layout(const std::string& field, std::vector<TSectorRun>& runs) {
    runs.clear();
    const std::string t = Trim(field);
    if (t.empty()) return true;
    const std::vector<std::string> items = SplitFields(t, ',');
    if (items.size() > kMaxFamilyListItems) return false;
    for (size_t i = 0; i < items.size(); ++i) {
        std::string item = Trim(items[i]);
        TSectorRun run;
        run.Count = 1;
        if (!item.empty() && item.back() == '+') {
            if (i + 1 != items.size()) return false;
            run.Count = 0;
            item.pop_back();
        }
        const size_t x = item.find('x');
        if (x != std::string::npos) {
            if (run.Count == 0 || !Dec(item.substr(0, x), kMaxRunCount, run.Count) || run.Count == 0)
                return false;
            item = item.substr(x + 1);
        }
        uint32_t kib = 0;
        if (!Dec(item, kMaxSectorKiB, kib) || kib == 0) return false;
        run.Bytes = kib * 1024;
        runs.push_back(run);
    }
    return true;
}

bool SizeCode(const std::string& field, TFlashSizeCode& code) {
    const std::string t = Trim(field);
    if (t == "K")
        code = TFlashSizeCode::KiB;
    else if (t == "K8")
        code = TFlashSizeCode::KiBLowByte;
    else if (t == "L1C4")
        code = TFlashSizeCode::L1Cat4;
    else
        return false;
    return true;
}

bool ParseLine(const std::string& line, TChipFamily& f) {
    // Further fields are for later columns; an older reader keeps working,
    // and an older file without the last column is read as not saying it.
    const std::vector<std::string> v = SplitFields(line, ';');
    if (v.size() < kFields) return false;
    uint32_t proto = 0, erase = 0;
    if (!Hex(v[0], 4, f.Pid) || !Hex(v[2], 2, proto) || !Hex(v[3], 2, erase)) return false;
    if (erase != 0x43 && erase != 0x44) return false;
    f.Protocol = uint8_t(proto);
    f.EraseCommand = uint8_t(erase);
    const std::string name = Trim(v[1]);
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    f.Name = Cp1252ToUtf8(name);
    if (!Flag(v[4], f.MassErase) || !EraseTimes(v[5], f.UnitErase) ||
        !Dec(v[6], kMaxFamilyMs, f.MassEraseMs) || !Dec(v[7], kMaxFamilyMs, f.UnprotectMs) ||
        !Dec(v[8], kMaxFamilyMs, f.StartupMs) || !Flag(v[9], f.GetChecksum) ||
        !Dec(v[10], kMaxFlashUnits, f.MaxPagesPerErase) || !SizeCode(v[11], f.FlashSize) ||
        !Layout(v[12], f.Layout))
        return false;
    if (v.size() > kFields && !Trim(v[kFields]).empty()) {
        uint32_t kib = 0;
        if (!Dec(v[kFields], kMaxSectorKiB, kib)) return false;
        f.WriteProtectUnit = kib * 1024;
    }
    // A global erase that takes no time, or a time for one that is refused,
    // is a typing error rather than a fact.
    return f.MassErase == (f.MassEraseMs > 0);
}

}  // namespace

std::vector<TChipFamily> ParseChipFamilies(const std::string& text) {
    std::vector<TChipFamily> table;
    for (const std::string& line : SplitLines(text)) {
        if (table.size() >= kMaxFamilies) break;
        if (line.empty() || line[0] == ';' || line.size() > kMaxFamilyLineBytes) continue;
        TChipFamily f;
        if (ParseLine(line, f)) table.push_back(std::move(f));
    }
    return table;
}

std::vector<TChipFamily> LoadChipFamilies(const std::string& fileName) {
    std::string bytes;
    if (fileName.empty() ||
        platform::ReadRegularFile(fileName, kMaxFamilyFileBytes, bytes) != platform::FileStatus::Ok)
        return {};
    return ParseChipFamilies(bytes);
}

const TChipFamily* FindChipFamily(const std::vector<TChipFamily>& table, uint32_t pid) {
    for (const TChipFamily& f : table)
        if (f.Pid == pid) return &f;
    return nullptr;
}

bool DecodeFlashSize(TFlashSizeCode code, uint16_t value, uint32_t& bytes) {
    uint32_t kib = 0;
    switch (code) {
        case TFlashSizeCode::KiB:
            if (value == 0 || value == 0xFFFF) return false;
            kib = value;
            break;
        case TFlashSizeCode::KiBLowByte:
            kib = value & 0xFFu;
            if (kib == 0 || kib == 0xFF) return false;
            break;
        case TFlashSizeCode::L1Cat4:
            if (value > 1) return false;
            kib = value == 0 ? 384 : 256;
            break;
    }
    bytes = kib * 1024;
    return true;
}

uint32_t UnitEraseMs(const TChipFamily& family, uint32_t unitBytes) {
    uint32_t longest = 0;
    for (const TUnitErase& e : family.UnitErase) {
        if (e.UnitBytes == 0 || e.UnitBytes == unitBytes) return e.Ms;
        if (e.Ms > longest) longest = e.Ms;
    }
    return longest;
}

bool FlashUnits(const TChipFamily& family, uint32_t flashBytes, uint32_t unitCount,
                std::vector<uint32_t>& sizes) {
    sizes.clear();
    if (flashBytes == 0) return false;
    if (family.Layout.empty()) {
        if (unitCount == 0 || unitCount > kMaxFlashUnits || flashBytes % unitCount != 0) return false;
        sizes.assign(unitCount, flashBytes / unitCount);
        return true;
    }
    uint64_t at = 0;
    for (;;) {
        for (const TSectorRun& run : family.Layout) {
            for (uint32_t k = 0; run.Count == 0 || k < run.Count; ++k) {
                if (at == flashBytes) return true;
                if (at + run.Bytes > flashBytes || sizes.size() >= kMaxFlashUnits) {
                    sizes.clear();
                    return false;
                }
                sizes.push_back(run.Bytes);
                at += run.Bytes;
            }
        }
        if (at == flashBytes) return true;
    }
}

int PickTarget(const TTargetRec* targets, int count, uint32_t pid, uint32_t flashBytes) {
    int first = -1, below = -1, above = -1;
    uint64_t belowSize = 0, aboveSize = 0;
    for (int k = 0; k < count; ++k) {
        const TTargetRec& t = targets[k];
        if (t.PID != pid || t.FlEnde < t.Flash) continue;
        const uint64_t size = uint64_t(t.FlEnde) - t.Flash + 1;
        if (first < 0) first = k;
        if (flashBytes == 0) break;
        if (size == flashBytes) return k;
        if (size < flashBytes && size > belowSize) {
            below = k;
            belowSize = size;
        }
        if (size > flashBytes && (above < 0 || size < aboveSize)) {
            above = k;
            aboveSize = size;
        }
    }
    if (below >= 0) return below;
    if (above >= 0) return above;
    return first;
}
