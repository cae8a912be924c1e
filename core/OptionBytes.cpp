#include "core/OptionBytes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "core/TextUtil.h"

namespace {

std::string Pid4(uint16_t pid) { return HexN(pid, 4); }

bool SameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

bool Has(const std::vector<uint16_t>& pids, uint16_t pid) {
    return pids.empty() || std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TOptionUnit Pair(const char* name, uint16_t offset, std::vector<uint16_t> only = {}) {
    return {name, offset, 1, int16_t(offset + 1), std::move(only)};
}
TOptionUnit Word(const char* name, uint16_t offset) { return {name, offset, 4, int16_t(offset + 4), {}}; }

TOptionField Bit(const char* name, uint8_t unit, uint8_t bit, std::vector<uint16_t> only = {}) {
    return {name, unit, bit, 1, false, 0, std::move(only)};
}
TOptionField Bits(const char* name, uint8_t unit, uint8_t bit, uint8_t width, uint32_t min = 0) {
    return {name, unit, bit, width, false, min, {}};
}
TOptionField HexBits(const char* name, uint8_t unit, uint8_t bit, uint8_t width,
                     std::vector<uint16_t> only = {}) {
    return {name, unit, bit, width, true, 0, std::move(only)};
}

std::vector<TOptionFamily> BuildFamilies() {
    std::vector<TOptionFamily> f;

    // STM32F0: RM0091 4 "Option bytes", Tables 10-12 (4.1.1 user and read
    // protection, 4.1.2 user data, 4.1.3 write protection); the F030/F070
    // parts (same PIDs) RM0360 4.1, Tables 10-12. Each byte is followed by
    // its complement; a pair that does not match is taken as 0xFF, an erased
    // pair (0xFF 0xFF) raises no error. ST production value of the first
    // word 0x00FF55AA, of the others 0x00FF00FF.
    // F03x/F04x (0444, 0445) have WRP0 only, F05x and F030x8 (0440) WRP0 and
    // WRP1, F07x/F09x (0448, 0442) all four. BOOT_SEL and nBOOT0 exist on
    // F04x and F09x only; F070x6 and F030xC share those PIDs and keep the
    // two bits reserved (RM0360 4.1.1).
    f.push_back({"STM32F0", "RM0091 4.1, RM0360 4.1", {0x444, 0x445, 0x440, 0x448, 0x442},
                 0x1FFFF800, 16, TOptionStorage::BytePairs, TRdpCoding::AaCc,
                 {Pair("RDP", 0), Pair("USER", 2), Pair("Data0", 4), Pair("Data1", 6), Pair("WRP0", 8),
                  Pair("WRP1", 10, {0x440, 0x448, 0x442}), Pair("WRP2", 12, {0x448, 0x442}),
                  Pair("WRP3", 14, {0x448, 0x442})},
                 {HexBits("RDP", 0, 0, 8), Bit("WDG_SW", 1, 0), Bit("nRST_STOP", 1, 1), Bit("nRST_STDBY", 1, 2),
                  Bit("nBOOT0", 1, 3, {0x445, 0x442}), Bit("nBOOT1", 1, 4), Bit("VDDA_MONITOR", 1, 5),
                  Bit("RAM_PARITY_CHECK", 1, 6), Bit("BOOT_SEL", 1, 7, {0x445, 0x442}), HexBits("Data0", 2, 0, 8),
                  HexBits("Data1", 3, 0, 8), HexBits("WRP0", 4, 0, 8), HexBits("WRP1", 5, 0, 8),
                  HexBits("WRP2", 6, 0, 8), HexBits("WRP3", 7, 0, 8)},
                 "BOOT_SEL", 0});

    // STM32F1: PM0075 2.5 "Option byte description" (the flash programming
    // manual RM0008 refers to): the same byte/complement pairs at 0x1FFFF800.
    // RDP 0xA5 is the "RDPRT key" that leaves the flash readable, any other
    // value protects it; there is no level 2. Of USER only bits 0-2 are used.
    // BFB2 of the XL-density parts (0430) is left out: PM0068 was not at hand.
    f.push_back({"STM32F1", "PM0075 2.5, RM0008", {0x412, 0x410, 0x414, 0x430, 0x418, 0x420, 0x428}, 0x1FFFF800,
                 16, TOptionStorage::BytePairs, TRdpCoding::KeyA5,
                 {Pair("RDP", 0), Pair("USER", 2), Pair("Data0", 4), Pair("Data1", 6), Pair("WRP0", 8),
                  Pair("WRP1", 10), Pair("WRP2", 12), Pair("WRP3", 14)},
                 {HexBits("RDP", 0, 0, 8), Bit("WDG_SW", 1, 0), Bit("nRST_STOP", 1, 1), Bit("nRST_STDBY", 1, 2),
                  HexBits("Data0", 2, 0, 8), HexBits("Data1", 3, 0, 8), HexBits("WRP0", 4, 0, 8),
                  HexBits("WRP1", 5, 0, 8), HexBits("WRP2", 6, 0, 8), HexBits("WRP3", 7, 0, 8)},
                 nullptr, 0});

    // STM32F3: the F0's pairs and RDP coding. RM0316 4 "Option byte
    // description" (F303/F328/F358/F398), RM0365 5 Tables 11-13 (F302),
    // RM0364 4 Tables 9-11 (F334), RM0366 4 Tables 8-10 (F301/F302x6/8/F318),
    // RM0313 4 Tables 8-10 (F37x). USER bit 6 SRAM_PE is missing on
    // F302x6/8 (0439), bit 7 SDADC12_VDD_MONITOR exists on F37x (0432) only;
    // WRP2/WRP3 only where the flash needs them (0422, 0446, 0432).
    f.push_back({"STM32F3", "RM0316 4, RM0365 5, RM0364 4, RM0366 4, RM0313 4",
                 {0x439, 0x438, 0x422, 0x446, 0x432}, 0x1FFFF800, 16, TOptionStorage::BytePairs, TRdpCoding::AaCc,
                 {Pair("RDP", 0), Pair("USER", 2), Pair("Data0", 4), Pair("Data1", 6), Pair("WRP0", 8),
                  Pair("WRP1", 10), Pair("WRP2", 12, {0x422, 0x446, 0x432}), Pair("WRP3", 14, {0x422, 0x446, 0x432})},
                 {HexBits("RDP", 0, 0, 8), Bit("WDG_SW", 1, 0), Bit("nRST_STOP", 1, 1), Bit("nRST_STDBY", 1, 2),
                  Bit("nBOOT1", 1, 4), Bit("VDDA_MONITOR", 1, 5), Bit("SRAM_PE", 1, 6, {0x438, 0x422, 0x446, 0x432}),
                  Bit("SDADC12_VDD_MONITOR", 1, 7, {0x432}), HexBits("Data0", 2, 0, 8), HexBits("Data1", 3, 0, 8),
                  HexBits("WRP0", 4, 0, 8), HexBits("WRP1", 5, 0, 8), HexBits("WRP2", 6, 0, 8),
                  HexBits("WRP3", 7, 0, 8)},
                 nullptr, 0});

    // STM32F4: RM0090 3.7.1, tables "Option byte organization" and
    // "Description of the option bytes (STM32F405xx/07xx and
    // STM32F415xx/17xx)": two 64-bit words without complements
    // in this memory; bits [15:0] of the one at 0x1FFFC000 hold RDP (15:8)
    // and USER (7:0), those of the one at 0x1FFFC008 nWRP, one bit per
    // sector; the rest is reserved. F401 (RM0368), F411 (RM0383) and F446
    // (RM0390) keep the same layout with 6 or 8 sectors. Their SPRMOD bit
    // (PCROP instead of write protection) is left out: no manual for it was
    // at hand, and a wrong value there takes sectors out of reach.
    f.push_back({"STM32F4", "RM0090 3.7.1, RM0368, RM0383, RM0390", {0x423, 0x433, 0x413, 0x431, 0x421},
                 0x1FFFC000, 16, TOptionStorage::Plain, TRdpCoding::AaCc,
                 {{"USER", 0, 1, -1, {}}, {"RDP", 1, 1, -1, {}}, {"nWRP", 8, 2, -1, {}}},
                 {Bits("BOR_LEV", 0, 2, 2), Bit("WDG_SW", 0, 5), Bit("nRST_STOP", 0, 6), Bit("nRST_STDBY", 0, 7),
                  HexBits("RDP", 1, 0, 8), HexBits("nWRP", 2, 0, 12, {0x413}),
                  HexBits("nWRP", 2, 0, 8, {0x433, 0x431, 0x421}), HexBits("nWRP", 2, 0, 6, {0x423})},
                 nullptr, 0});

    // STM32L4 (L43x/L44x 0435, L45x/L46x 0462): RM0394 3.4.1 "Option bytes
    // description": five 64-bit words from 0x1FFF7800, each the option word
    // and its inverse above it; the words are FLASH_OPTR, FLASH_PCROP1SR,
    // FLASH_PCROP1ER, FLASH_WRP1AR and FLASH_WRP1BR (3.7), single bank.
    // ST production value of the first 0xFFEFF8AA.
    f.push_back({"STM32L4", "RM0394 3.4.1, 3.7", {0x435, 0x462}, 0x1FFF7800, 0x28, TOptionStorage::WordPairs,
                 TRdpCoding::AaCc,
                 {Word("OPTR", 0x00), Word("PCROP1SR", 0x08), Word("PCROP1ER", 0x10), Word("WRP1AR", 0x18),
                  Word("WRP1BR", 0x20)},
                 {HexBits("RDP", 0, 0, 8), Bits("BOR_LEV", 0, 8, 3), Bit("nRST_STOP", 0, 12),
                  Bit("nRST_STDBY", 0, 13), Bit("nRST_SHDW", 0, 14), Bit("IWDG_SW", 0, 16), Bit("IWDG_STOP", 0, 17),
                  Bit("IWDG_STDBY", 0, 18), Bit("WWDG_SW", 0, 19), Bit("nBOOT1", 0, 23), Bit("SRAM2_PE", 0, 24),
                  Bit("SRAM2_RST", 0, 25), Bit("nSWBOOT0", 0, 26), Bit("nBOOT0", 0, 27),
                  HexBits("PCROP1_STRT", 1, 0, 16), HexBits("PCROP1_END", 2, 0, 16), Bit("PCROP_RDP", 2, 31),
                  Bits("WRP1A_STRT", 3, 0, 8), Bits("WRP1A_END", 3, 16, 8), Bits("WRP1B_STRT", 4, 0, 8),
                  Bits("WRP1B_END", 4, 16, 8)},
                 "nSWBOOT0", 0});

    // STM32G0 (G03x/G04x 0466, G07x/G08x 0460): RM0444 3.4.1 "FLASH option
    // byte description", table "Organization of option bytes": 64-bit words
    // from 0x1FFF7800 up to 0x1FFF787F (128 bytes), the upper half of each
    // the inverse of the lower; FLASH_OPTR at +0x00, FLASH_WRP1AR
    // at +0x18 and FLASH_WRP1BR at +0x20. ST production value of FLASH_OPTR
    // 0xFFFFFEAA. The PCROP and securable-area words are carried through
    // untouched. The value-line G030/G070 (RM0454 3.4.1, same PIDs) keep
    // BOR_EN, BORF_LEV, BORR_LEV, nRST_SHDW, NRST_MODE and IRHEN reserved;
    // the PID does not tell the two apart. NRST_MODE 0 is reserved.
    f.push_back({"STM32G0", "RM0444 3.4.1, RM0454 3.4.1", {0x466, 0x460}, 0x1FFF7800, 0x80,
                 TOptionStorage::WordPairs, TRdpCoding::AaCc,
                 {Word("OPTR", 0x00), Word("WRP1AR", 0x18), Word("WRP1BR", 0x20)},
                 {HexBits("RDP", 0, 0, 8), Bit("BOR_EN", 0, 8), Bits("BORF_LEV", 0, 9, 2), Bits("BORR_LEV", 0, 11, 2),
                  Bit("nRST_STOP", 0, 13), Bit("nRST_STDBY", 0, 14), Bit("nRST_SHDW", 0, 15), Bit("IWDG_SW", 0, 16),
                  Bit("IWDG_STOP", 0, 17), Bit("IWDG_STDBY", 0, 18), Bit("WWDG_SW", 0, 19),
                  Bit("RAM_PARITY_CHECK", 0, 22), Bit("nBOOT_SEL", 0, 24), Bit("nBOOT1", 0, 25), Bit("nBOOT0", 0, 26),
                  Bits("NRST_MODE", 0, 27, 2, 1), Bit("IRHEN", 0, 29), Bits("WRP1A_STRT", 1, 0, 7),
                  Bits("WRP1A_END", 1, 16, 7), Bits("WRP1B_STRT", 2, 0, 7), Bits("WRP1B_END", 2, 16, 7)},
                 "nBOOT_SEL", 1});
    return f;
}

uint32_t ReadLe(const std::vector<uint8_t>& b, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
    return v;
}
void WriteLe(std::vector<uint8_t>& b, size_t at, int size, uint32_t v) {
    for (int i = 0; i < size; ++i) {
        b[at + size_t(i)] = uint8_t(v);
        v >>= 8;
    }
}
uint32_t SizeMask(int size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }
uint32_t FieldMax(const TOptionField& f) { return f.Width >= 32 ? 0xFFFFFFFFu : (1u << f.Width) - 1; }

bool UnitOn(const TOptionUnit& u, uint16_t pid) { return Has(u.OnlyPids, pid); }
bool FieldOn(const TOptionFamily& fam, const TOptionField& f, uint16_t pid) {
    return Has(f.OnlyPids, pid) && UnitOn(fam.Units[f.Unit], pid);
}

uint32_t UnitValue(const TOptionUnit& u, const std::vector<uint8_t>& b) { return ReadLe(b, u.Offset, u.Size); }
uint32_t UnitComplement(const TOptionUnit& u, const std::vector<uint8_t>& b) {
    return ReadLe(b, size_t(u.ComplementOffset), u.Size);
}
bool ComplementMatches(const TOptionUnit& u, const std::vector<uint8_t>& b) {
    if (u.ComplementOffset < 0) return true;
    return UnitComplement(u, b) == (~UnitValue(u, b) & SizeMask(u.Size));
}
// Both bytes of a pair at 0xFF: the erased state, which the F0/F1/F3 option
// byte loader accepts as 0xFF without an option byte error.
bool PairErased(const TOptionFamily& fam, const TOptionUnit& u, const std::vector<uint8_t>& b) {
    return fam.Storage == TOptionStorage::BytePairs && UnitValue(u, b) == 0xFF && UnitComplement(u, b) == 0xFF;
}

uint32_t FieldValue(const TOptionFamily& fam, const TOptionField& f, const std::vector<uint8_t>& b) {
    return (UnitValue(fam.Units[f.Unit], b) >> f.Bit) & FieldMax(f);
}

const TOptionField* FieldFor(const TOptionFamily& fam, const std::string& name, uint16_t pid) {
    for (const TOptionField& f : fam.Fields) {
        if (SameName(name, f.Name) && FieldOn(fam, f, pid)) return &f;
    }
    return nullptr;
}

int LevelOfByte(TRdpCoding coding, uint32_t rdp) {
    if (coding == TRdpCoding::KeyA5) return rdp == 0xA5 ? 0 : 1;
    if (rdp == 0xAA) return 0;
    if (rdp == 0xCC) return 2;
    return 1;
}

int LevelOf(const TOptionFamily& fam, uint16_t pid, const std::vector<uint8_t>& b) {
    const TOptionField* rdp = FieldFor(fam, "RDP", pid);
    if (rdp == nullptr) return -1;
    // A pair that does not match is loaded as if protected (0xFF for the
    // byte pairs, level 1 for the word pairs).
    if (!ComplementMatches(fam.Units[rdp->Unit], b)) return 1;
    return LevelOfByte(fam.Rdp, FieldValue(fam, *rdp, b));
}

std::string ValueText(const TOptionField& f, uint32_t v) {
    if (!f.Hex) return std::to_string(v);
    return "0x" + HexN(v, (f.Width + 3) / 4);
}

std::string UnitText(const TOptionUnit& u, uint32_t v) { return "0x" + HexN(v, 2 * u.Size); }

bool CheckBlock(uint16_t pid, const std::vector<uint8_t>& block, const TOptionFamily*& fam, std::string& error) {
    fam = FindOptionFamily(pid);
    if (fam == nullptr) {
        error = "Chip-ID " + Pid4(pid) + ": Optionsbytes dieser Chipfamilie sind nicht bekannt";
        return false;
    }
    if (block.size() != fam->Length) {
        error = "Optionsblock hat " + std::to_string(block.size()) + " statt " + std::to_string(fam->Length) +
                " Bytes";
        return false;
    }
    return true;
}

std::string NameList(uint16_t pid) {
    std::string s;
    for (const std::string& n : OptionFieldNames(pid)) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// Digits only: decimal, or hexadecimal after "0x". No sign, no blanks.
bool ParseNumber(const std::string& text, uint64_t& value) {
    size_t i = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= text.size()) return false;
    value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        // Held just above 32 bits, so that a long number reads as too large.
        value = std::min<uint64_t>(value * uint64_t(base) + uint64_t(d), 0x100000000ull);
    }
    return true;
}

bool IsHexForm(const std::string& text) { return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

uint32_t RdpForLevel(TRdpCoding coding, uint64_t level) {
    if (level == 0) return coding == TRdpCoding::KeyA5 ? 0xA5 : 0xAA;
    if (level == 2) return 0xCC;
    return 0xBB;  // level 1: any value but the level-0 and level-2 codes
}

// The field's value, or -1 where the chip does not have it.
int64_t NamedValue(const TOptionFamily& fam, const std::vector<uint8_t>& b, uint16_t pid, const char* name) {
    const TOptionField* f = FieldFor(fam, name, pid);
    return f != nullptr ? int64_t(FieldValue(fam, *f, b)) : -1;
}

}  // namespace

const std::vector<TOptionFamily>& OptionFamilies() {
    static const std::vector<TOptionFamily> families = BuildFamilies();
    return families;
}

const TOptionFamily* FindOptionFamily(uint16_t pid) {
    for (const TOptionFamily& fam : OptionFamilies()) {
        if (std::find(fam.Pids.begin(), fam.Pids.end(), pid) != fam.Pids.end()) return &fam;
    }
    return nullptr;
}

std::vector<std::string> OptionFieldNames(uint16_t pid) {
    std::vector<std::string> names;
    const TOptionFamily* fam = FindOptionFamily(pid);
    if (fam == nullptr) return names;
    for (const TOptionField& f : fam->Fields) {
        if (FieldOn(*fam, f, pid)) names.push_back(f.Name);
    }
    return names;
}

bool FactoryOptionBlock(uint16_t pid, std::vector<uint8_t>& block) {
    const TOptionFamily* fam = FindOptionFamily(pid);
    if (fam == nullptr) return false;
    block.assign(fam->Length, 0xFF);
    switch (fam->Storage) {
    case TOptionStorage::BytePairs:
        // RM0091 Table 12 (F0): 0xAA 0x55, every other byte 0xFF with
        // complement 0x00. The F3 manuals give the same layout but no
        // production values; it gets the F0's. The F1 has 0xA5 0x5A for
        // the readable flash.
        for (size_t i = 0; i < block.size(); i += 2) {
            block[i] = 0xFF;
            block[i + 1] = 0x00;
        }
        block[0] = fam->Rdp == TRdpCoding::KeyA5 ? 0xA5 : 0xAA;
        block[1] = uint8_t(~block[0]);
        break;
    case TOptionStorage::Plain:
        // RM0090 3.7.1: RDP 0xAA; USER with no resets, software watchdog,
        // BOR off (BOR_LEV 3) and its unused bits 4 and 1:0 at 1 and 01;
        // nWRP without protection, its unused top bits at 0xF on the F405
        // family. The F401/F411/F446 keep SPRMOD (bit 15) at 0, as their
        // FLASH_OPTCR reset value 0x0FFFAAED shows. The reserved bytes have
        // no value in the manual and stay 0xFF.
        block[0] = 0xFD;
        block[1] = 0xAA;
        WriteLe(block, 8, 2, pid == 0x413 ? 0xFFFF : 0x0FFF);
        break;
    case TOptionStorage::WordPairs: {
        // The option word's production value (RM0394 3.4.1: 0xFFEFF8AA,
        // RM0444 3.4.1: 0xFFFFFEAA); write protection areas off as shipped
        // (start 0xFF above end 0, RM0454 3.4.1: 0x000000FF). Words the
        // codec does not know (L4 PCROP, G0 PCROP and securable area) get
        // areas that are off: start words 0xFFFFFFFF, all others 0. Every
        // word with its inverse.
        const bool l4 = std::strcmp(fam->Name, "STM32L4") == 0;
        for (size_t at = 0; at < block.size(); at += 8) {
            uint32_t v = 0;
            if (at == 0) {
                v = l4 ? 0xFFEFF8AA : 0xFFFFFEAA;
            } else if (at == 0x18 || at == 0x20) {
                v = 0x000000FF;
            } else if (at == 0x08 || (!l4 && at == 0x28)) {
                v = 0xFFFFFFFF;  // PCROP1(A)_STRT, PCROP1B_STRT
            }
            WriteLe(block, at, 4, v);
            WriteLe(block, at + 4, 4, ~v);
        }
        break;
    }
    }
    return true;
}

int RdpLevel(uint16_t pid, const std::vector<uint8_t>& block) {
    const TOptionFamily* fam = FindOptionFamily(pid);
    if (fam == nullptr || block.size() != fam->Length) return -1;
    return LevelOf(*fam, pid, block);
}

std::vector<std::string> TOptionReport::Lines() const {
    std::vector<std::string> all = Fields;
    all.insert(all.end(), Checks.begin(), Checks.end());
    all.insert(all.end(), Dump.begin(), Dump.end());
    return all;
}

bool DecodeOptionBlock(uint16_t pid, const std::vector<uint8_t>& block, TOptionReport& report, std::string& error) {
    const TOptionFamily* fam = nullptr;
    if (!CheckBlock(pid, block, fam, error)) return false;
    report = TOptionReport();
    report.Family = fam->Name;
    report.Address = fam->Address;
    report.RdpLevel = LevelOf(*fam, pid, block);

    for (const TOptionField& f : fam->Fields) {
        if (!FieldOn(*fam, f, pid)) continue;
        const TOptionUnit& u = fam->Units[f.Unit];
        std::string line = std::string(f.Name) + "=" + ValueText(f, FieldValue(*fam, f, block));
        const bool bad = !ComplementMatches(u, block) && !PairErased(*fam, u, block);
        if (SameName("RDP", f.Name)) {
            line += bad ? " (Komplement falsch, Stufe 1)" : " (Stufe " + std::to_string(report.RdpLevel) + ")";
        } else if (bad) {
            line += " (Komplement falsch)";
        }
        report.Fields.push_back(line);
    }

    for (const TOptionUnit& u : fam->Units) {
        if (!UnitOn(u, pid) || u.ComplementOffset < 0) continue;
        const uint32_t v = UnitValue(u, block);
        const uint32_t c = UnitComplement(u, block);
        const uint32_t want = ~v & SizeMask(u.Size);
        if (PairErased(*fam, u, block)) {
            report.Checks.push_back(std::string(u.Name) + " und n" + u.Name +
                                    " sind gelöscht (0xFF 0xFF), der Chip nimmt 0xFF");
        } else if (c != want) {
            if (fam->Storage == TOptionStorage::BytePairs) {
                report.Checks.push_back("Komplement falsch: " + std::string(u.Name) + "=" + UnitText(u, v) + ", n" +
                                        u.Name + "=" + UnitText(u, c) + " statt " + UnitText(u, want) +
                                        ", der Chip nimmt 0xFF");
            } else {
                report.Checks.push_back("Komplement falsch: " + std::string(u.Name) + "=" + UnitText(u, v) +
                                        ", Komplement " + UnitText(u, c) + " statt " + UnitText(u, want));
            }
        }
    }

    for (size_t at = 0; at < block.size(); at += 16) {
        std::string line = HexN(fam->Address + uint32_t(at), 8) + " ";
        for (size_t i = at; i < std::min(block.size(), at + 16); ++i) line += " " + HexN(block[i], 2);
        report.Dump.push_back(line);
    }
    return true;
}

bool EncodeOptionBlock(uint16_t pid, const std::vector<uint8_t>& block, const std::vector<std::string>& assignments,
                       bool allowRdpLevel2, TOptionEncoding& encoding, std::string& error) {
    const TOptionFamily* fam = nullptr;
    if (!CheckBlock(pid, block, fam, error)) return false;
    if (assignments.empty()) {
        error = "Keine Zuweisung NAME=WERT angegeben";
        return false;
    }
    const int oldLevel = LevelOf(*fam, pid, block);
    if (oldLevel == 2) {
        // Level 2 locks the option bytes for good (RM0090 3.7.3).
        error = "Chip hat RDP-Stufe 2: seine Optionsbytes sind nicht mehr änderbar";
        return false;
    }

    struct TSet {
        const TOptionField* Field;
        uint32_t Value;
    };
    std::vector<TSet> sets;
    for (const std::string& a : assignments) {
        const size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == a.size()) {
            error = "\"" + a + "\" ist keine Zuweisung NAME=WERT";
            return false;
        }
        const std::string name = a.substr(0, eq);
        const std::string text = a.substr(eq + 1);

        const TOptionField* field = FieldFor(*fam, name, pid);
        if (field == nullptr) {
            for (const TOptionField& f : fam->Fields) {
                if (SameName(name, f.Name)) {
                    error = "Optionsfeld " + std::string(f.Name) + " gibt es auf Chip-ID " + Pid4(pid) + " nicht";
                    return false;
                }
            }
            for (const TOptionUnit& u : fam->Units) {
                if (fam->Storage == TOptionStorage::BytePairs && SameName(name, ("n" + std::string(u.Name)).c_str())) {
                    error = "n" + std::string(u.Name) + " ist das Komplement von " + u.Name +
                            " und wird selbst berechnet";
                    return false;
                }
                if (SameName(name, u.Name)) {
                    error = std::string(u.Name) + " enthält reservierte Bits und ist nicht als Ganzes änderbar; " +
                            "Felder von " + fam->Name + ": " + NameList(pid);
                    return false;
                }
            }
            error = "Unbekanntes Optionsfeld \"" + name + "\"; Felder von " + fam->Name + ": " + NameList(pid);
            return false;
        }
        for (const TSet& s : sets) {
            if (s.Field == field) {
                error = "Optionsfeld " + std::string(field->Name) + " ist zweimal angegeben";
                return false;
            }
        }

        uint64_t v = 0;
        if (!ParseNumber(text, v)) {
            error = "Wert \"" + text + "\" für " + field->Name + " ist keine Zahl (dezimal oder 0x-hexadezimal)";
            return false;
        }
        if (SameName("RDP", field->Name)) {
            if (!IsHexForm(text)) {
                // A bare number is the level: "RDP=0" must not become the
                // byte 0x00, which is level 1.
                if (v > 2) {
                    error = "Wert \"" + text + "\" für RDP: Stufe 0, 1 oder 2, oder ein Byte 0x00 bis 0xFF";
                    return false;
                }
                if (v == 2 && fam->Rdp == TRdpCoding::KeyA5) {
                    error = std::string(fam->Name) + " kennt keine RDP-Stufe 2";
                    return false;
                }
                v = RdpForLevel(fam->Rdp, v);
            }
        }
        if (v < field->Min || v > FieldMax(*field)) {
            error = "Wert " + text + " für " + field->Name + " liegt nicht zwischen " + ValueText(*field, field->Min) +
                    " und " + ValueText(*field, FieldMax(*field));
            return false;
        }
        if (SameName("RDP", field->Name) && LevelOfByte(fam->Rdp, uint32_t(v)) == 2 && !allowRdpLevel2) {
            // Level 2 is a fuse: no bootloader, no debugger, no option change
            // ever again. Only on explicit request.
            error = "RDP-Stufe 2 (0xCC) ist endgültig: danach nimmt der Chip weder Bootloader noch Debugger an "
                    "und seine Optionsbytes lassen sich nie mehr ändern; nur mit ausdrücklicher Erlaubnis "
                    "(--allow-rdp-level-2)";
            return false;
        }
        sets.push_back({field, uint32_t(v)});
    }

    encoding = TOptionEncoding();
    encoding.Block = block;
    std::vector<bool> touched(fam->Units.size(), false);
    for (const TSet& s : sets) {
        const TOptionUnit& u = fam->Units[s.Field->Unit];
        const uint32_t mask = FieldMax(*s.Field) << s.Field->Bit;
        const uint32_t old = UnitValue(u, encoding.Block);
        WriteLe(encoding.Block, u.Offset, u.Size, (old & ~mask) | (s.Value << s.Field->Bit));
        touched[s.Field->Unit] = true;
        const uint32_t from = FieldValue(*fam, *s.Field, block);
        if (from != s.Value) encoding.Changes.push_back({s.Field->Name, from, s.Value});
    }
    for (size_t k = 0; k < fam->Units.size(); ++k) {
        const TOptionUnit& u = fam->Units[k];
        if (!touched[k] || u.ComplementOffset < 0) continue;
        if (!ComplementMatches(u, block) && !PairErased(*fam, u, block)) {
            encoding.Warnings.push_back("Das Komplement von " + std::string(u.Name) +
                                        " war falsch und wird neu geschrieben");
        }
        WriteLe(encoding.Block, size_t(u.ComplementOffset), u.Size,
                ~UnitValue(u, encoding.Block) & SizeMask(u.Size));
    }

    const int newLevel = LevelOf(*fam, pid, encoding.Block);
    if (newLevel == 1 && oldLevel == 0) {
        // Level 1 is not a fuse, but the way back to 0 erases the whole
        // flash: the chip mass-erases when RDP is lowered again.
        encoding.Warnings.push_back("RDP-Stufe 1: der Flash ist dann nicht mehr auslesbar; zurück auf Stufe 0 "
                                    "geht nur mit Löschen des ganzen Flash");
    } else if (newLevel == 0 && oldLevel == 1) {
        encoding.Warnings.push_back("RDP zurück auf Stufe 0: der Chip löscht dabei den ganzen Flash");
    } else if (newLevel == 2) {
        encoding.Warnings.push_back("RDP-Stufe 2: der Chip ist danach für immer gesperrt");
    }

    if (fam->BootSelect != nullptr) {
        // Where BOOT0 comes from the nBOOT0 option bit, the pin no longer
        // decides: 1 means the flash, 0 the bootloader (or RAM) on every
        // reset. -1: BOOT0 comes from the pin.
        auto boot0Bit = [&](const std::vector<uint8_t>& b) -> int64_t {
            if (NamedValue(*fam, b, pid, fam->BootSelect) != fam->BootSelectFromBit) return -1;
            return NamedValue(*fam, b, pid, "nBOOT0");
        };
        const int64_t now = boot0Bit(encoding.Block);
        if (now >= 0 && now != boot0Bit(block)) {
            const std::string how = "Mit " + std::string(fam->BootSelect) + "=" +
                                    std::to_string(fam->BootSelectFromBit) + " und nBOOT0=" + std::to_string(now);
            encoding.Warnings.push_back(
                now == 1 ? how + " achtet der Chip nicht mehr auf den BOOT0-Pin und startet nicht mehr in den "
                                 "Bootloader, solange der Flash ein Programm enthält"
                         : how + " startet der Chip unabhängig vom BOOT0-Pin nie mehr das Programm im Flash");
        }
    }
    if (NamedValue(*fam, encoding.Block, pid, "NRST_MODE") == 2 && NamedValue(*fam, block, pid, "NRST_MODE") != 2) {
        encoding.Warnings.push_back("NRST_MODE=2 macht den Reset-Pin zum GPIO: die Reset-Leitung setzt den Chip "
                                    "dann nicht mehr zurück");
    }
    return true;
}
