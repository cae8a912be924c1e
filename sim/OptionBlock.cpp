#include "sim/OptionBlock.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sim {
namespace {

// The model's default chip, an STM32F103 medium density.
constexpr uint16_t kDefaultPid = 0x410;

uint16_t CodecPid(uint16_t pid) { return FindOptionFamily(pid) != nullptr ? pid : kDefaultPid; }

const TOptionUnit* UnitOf(const TOptionFamily& fam, const char* name) {
    for (const TOptionUnit& u : fam.Units)
        if (std::strcmp(u.Name, name) == 0) return &u;
    return nullptr;
}

void WriteLe(std::vector<uint8_t>& b, size_t at, int size, uint32_t v) {
    for (int i = 0; i < size && at + size_t(i) < b.size(); ++i, v >>= 8) b[at + size_t(i)] = uint8_t(v);
}
uint32_t ReadLe(const std::vector<uint8_t>& b, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | (at + size_t(i) < b.size() ? b[at + size_t(i)] : 0xFF);
    return v;
}

bool On(const std::vector<uint16_t>& only, uint16_t pid) {
    return only.empty() || std::find(only.begin(), only.end(), pid) != only.end();
}

// Where the sector bits lie: from byte `at` on, `count` bits, eight to a
// byte, each byte followed by its complement where `pairs`.
struct SectorBits {
    size_t at = 0;
    size_t count = 0;
    bool pairs = false;
};

// The WRP bytes with their complements from +8 (RM0091 4.1, PM0075 2.5,
// RM0316 4), or nWRP at +8 (RM0090 3.7.1): as many bits as the chip has
// of them.
bool SectorBitsOf(uint16_t pid, SectorBits& bits) {
    const TOptionFamily& fam = *FindOptionFamily(pid);
    if (fam.Storage == TOptionStorage::WordPairs) return false;
    bits = {8, 0, fam.Storage == TOptionStorage::BytePairs};
    for (const TOptionField& f : fam.Fields) {
        const std::string name = f.Name;
        const bool sectorField = bits.pairs ? name.rfind("WRP", 0) == 0 : name == "nWRP";
        if (sectorField && On(f.OnlyPids, pid) && On(fam.Units[f.Unit].OnlyPids, pid)) bits.count += f.Width;
    }
    return bits.count > 0;
}

size_t ByteAt(const SectorBits& bits, size_t bit) { return bits.at + (bits.pairs ? 2 : 1) * (bit / 8); }

}  // namespace

const TOptionFamily& OptionFamilyOf(uint16_t pid) { return *FindOptionFamily(CodecPid(pid)); }

std::vector<uint8_t> FactoryOptionBytes(uint16_t pid) {
    std::vector<uint8_t> block;
    FactoryOptionBlock(CodecPid(pid), block);
    return block;
}

int OptionRdpLevel(uint16_t pid, const std::vector<uint8_t>& block) { return RdpLevel(CodecPid(pid), block); }

void SetOptionRdp(uint16_t pid, std::vector<uint8_t>& block, bool protect) {
    const uint16_t p = CodecPid(pid);
    if (RdpLevel(p, block) == 2) return;  // for good
    const TOptionFamily& fam = *FindOptionFamily(p);
    const TOptionUnit* u = UnitOf(fam, fam.Storage == TOptionStorage::WordPairs ? "OPTR" : "RDP");
    if (u == nullptr || u->Offset >= block.size()) return;
    // Level 0 is the one code; for level 1 any other but that of level 2
    // (0xCC) does. An F1 takes its key 0xA5 away.
    const uint8_t level0 = fam.Rdp == TRdpCoding::KeyA5 ? 0xA5 : 0xAA;
    const uint8_t level1 = fam.Rdp == TRdpCoding::KeyA5 ? 0x00 : 0xBB;
    block[u->Offset] = protect ? level1 : level0;
    if (u->ComplementOffset >= 0) {
        const uint32_t mask = u->Size >= 4 ? 0xFFFFFFFFu : (1u << (8 * u->Size)) - 1;
        WriteLe(block, size_t(u->ComplementOffset), u->Size, ~ReadLe(block, u->Offset, u->Size) & mask);
    }
}

bool SectorsIntoOptions(uint16_t pid, const std::vector<bool>& sectors, std::vector<uint8_t>& block) {
    const uint16_t p = CodecPid(pid);
    SectorBits bits;
    if (!SectorBitsOf(p, bits) || block.size() <= ByteAt(bits, bits.count - 1) + (bits.pairs ? 1 : 0)) return false;
    // Sector s has bit s, the last bit stands for every sector from there
    // on; a bit no sector has keeps what the block holds.
    const size_t last = bits.count - 1;
    for (size_t b = 0; b < bits.count; ++b) {
        bool isProtected = false;
        if (b < last) {
            if (b >= sectors.size()) continue;
            isProtected = sectors[b];
        } else {
            if (sectors.size() <= last) continue;
            isProtected = std::find(sectors.begin() + std::ptrdiff_t(last), sectors.end(), true) != sectors.end();
        }
        uint8_t& byte = block[ByteAt(bits, b)];
        const uint8_t mask = uint8_t(1u << (b % 8));
        byte = isProtected ? uint8_t(byte & ~mask) : uint8_t(byte | mask);
        if (bits.pairs) block[ByteAt(bits, b) + 1] = uint8_t(~byte);
    }
    return true;
}

bool SectorsFromOptions(uint16_t pid, const std::vector<uint8_t>& block, std::vector<bool>& sectors) {
    const uint16_t p = CodecPid(pid);
    SectorBits bits;
    if (!SectorBitsOf(p, bits) || block.size() <= ByteAt(bits, bits.count - 1)) return false;
    for (size_t s = 0; s < sectors.size(); ++s) {
        const size_t bit = std::min(s, bits.count - 1);
        sectors[s] = !(block[ByteAt(bits, bit)] & (1u << (bit % 8)));
    }
    return true;
}

}  // namespace sim
