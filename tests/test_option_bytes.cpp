// The option-byte codec: each family found from the product IDs of the
// target list, the tables consistent, the blocks as the chips ship them
// decoded, check copies that do not match shown, every field written and
// read back with nothing else touched, and each refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/OptionBytes.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    std::istringstream in(hex);
    std::string b;
    while (in >> b) out.push_back(uint8_t(std::stoul(b, nullptr, 16)));
    return out;
}

std::vector<uint8_t> Factory(uint16_t pid) {
    std::vector<uint8_t> block;
    EXPECT_TRUE(FactoryOptionBlock(pid, block)) << pid;
    return block;
}

// A word pair block: every word given with its inverse above it.
std::vector<uint8_t> Words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        for (uint32_t v : {w, ~w}) {
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
        }
    }
    return out;
}

TOptionReport Decode(uint16_t pid, const std::vector<uint8_t>& block) {
    TOptionReport r;
    std::string error;
    EXPECT_TRUE(DecodeOptionBlock(pid, block, r, error)) << error;
    return r;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
bool NamesField(const std::vector<std::string>& lines, const std::string& name) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(name + "=", 0) == 0; });
}

// The value a decoded field line shows, without its note.
std::string Shown(const TOptionReport& r, const std::string& name) {
    for (const std::string& l : r.Fields) {
        if (l.rfind(name + "=", 0) == 0) return l.substr(name.size() + 1, l.find(' ') - name.size() - 1);
    }
    return "";
}

// --- the tables ------------------------------------------------------------------

TEST(OptionFamilies, EveryTargetOfTheSixFamiliesFindsItsTable) {
    std::ifstream in(BRENNWERK_SOURCE_DIR "/data/targets.cfi");
    ASSERT_TRUE(in);
    const std::vector<std::string> families = {"STM32F0", "STM32F1", "STM32F3", "STM32F4", "STM32L4", "STM32G0"};
    std::string section, line;
    int seen = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("; --- ", 0) == 0) {
            section = line.substr(6, line.find(' ', 6) - 6);
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        const size_t a = line.find(';');
        const uint16_t pid = uint16_t(std::stoul(line.substr(a + 1, line.find(';', a + 1) - a - 1), nullptr, 16));
        if (std::find(families.begin(), families.end(), section) == families.end()) continue;
        SCOPED_TRACE(line);
        const TOptionFamily* fam = FindOptionFamily(pid);
        ASSERT_NE(fam, nullptr);
        EXPECT_EQ(std::string(fam->Name), section);
        ++seen;
    }
    EXPECT_GT(seen, 0);
    EXPECT_EQ(FindOptionFamily(0x0411), nullptr);  // F2: not described
}

// Units inside the block and apart from each other; on each chip, fields
// inside their unit, bits not shared, names once.
TEST(OptionFamilies, LayoutsAreConsistent) {
    for (const TOptionFamily& fam : OptionFamilies()) {
        SCOPED_TRACE(fam.Name);
        std::vector<int> owner(fam.Length, -1);
        for (size_t k = 0; k < fam.Units.size(); ++k) {
            const TOptionUnit& u = fam.Units[k];
            std::vector<int> at;
            for (int i = 0; i < u.Size; ++i) at.push_back(u.Offset + i);
            for (int i = 0; i < u.Size && u.ComplementOffset >= 0; ++i) at.push_back(u.ComplementOffset + i);
            for (int byte : at) {
                ASSERT_LT(byte, int(fam.Length)) << u.Name;
                EXPECT_EQ(owner[size_t(byte)], -1) << u.Name << " at " << byte;
                owner[size_t(byte)] = int(k);
            }
        }
        EXPECT_EQ(fam.Length % 4, 0);  // Write Memory takes multiples of 4
        for (uint16_t pid : fam.Pids) {
            SCOPED_TRACE(pid);
            std::vector<std::string> names;
            std::vector<uint32_t> used(fam.Units.size(), 0);
            for (const TOptionField& f : fam.Fields) {
                if (!f.OnlyPids.empty() && std::find(f.OnlyPids.begin(), f.OnlyPids.end(), pid) == f.OnlyPids.end())
                    continue;
                ASSERT_LT(f.Unit, fam.Units.size()) << f.Name;
                ASSERT_LE(f.Bit + f.Width, 8 * fam.Units[f.Unit].Size) << f.Name;
                const uint32_t mask = (f.Width == 32 ? 0xFFFFFFFFu : (1u << f.Width) - 1) << f.Bit;
                EXPECT_EQ(used[f.Unit] & mask, 0u) << f.Name;
                used[f.Unit] |= mask;
                EXPECT_EQ(std::count(names.begin(), names.end(), f.Name), 0) << f.Name;
                names.push_back(f.Name);
            }
            EXPECT_EQ(std::count(names.begin(), names.end(), "RDP"), 1);
        }
    }
}

// --- decoding ----------------------------------------------------------------------

// The blocks as the reference manuals give them for a new chip.
TEST(OptionDecode, FactoryBlocksPerFamily) {
    struct Case {
        uint16_t pid;
        std::vector<uint8_t> block;
        std::vector<std::string> lines;
        std::vector<std::string> absent;  // fields this chip does not have
    };
    const std::string pairs = "FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00";
    const Case cases[] = {
        // F0: 0x00FF55AA, 0x00FF00FF.. (RM0091 Table 12)
        {0x440, Bytes("AA 55 " + pairs),
         {"RDP=0xAA (Stufe 0)", "WDG_SW=1", "nRST_STOP=1", "nRST_STDBY=1", "nBOOT1=1", "VDDA_MONITOR=1",
          "RAM_PARITY_CHECK=1", "Data0=0xFF", "Data1=0xFF", "WRP0=0xFF", "WRP1=0xFF"},
         {"WRP2", "WRP3", "BOOT_SEL", "nBOOT0"}},
        {0x442, Bytes("AA 55 " + pairs), {"BOOT_SEL=1", "nBOOT0=1", "WRP3=0xFF"}, {}},
        {0x444, Bytes("AA 55 " + pairs), {"WRP0=0xFF"}, {"WRP1", "BOOT_SEL"}},
        // F1: the RDPRT key 0xA5 (PM0075 2.5)
        {0x410, Bytes("A5 5A " + pairs),
         {"RDP=0xA5 (Stufe 0)", "WDG_SW=1", "nRST_STOP=1", "nRST_STDBY=1", "WRP3=0xFF"},
         {"nBOOT1", "VDDA_MONITOR"}},
        // F3: the F0's layout, SRAM_PE not on F302x6/8, SDADC12 on F37x
        {0x422, Bytes("AA 55 " + pairs), {"RDP=0xAA (Stufe 0)", "SRAM_PE=1", "WRP3=0xFF"}, {"SDADC12_VDD_MONITOR"}},
        {0x439, Bytes("AA 55 " + pairs), {"nBOOT1=1", "WRP1=0xFF"}, {"SRAM_PE", "WRP2"}},
        {0x432, Bytes("AA 55 " + pairs), {"SDADC12_VDD_MONITOR=1"}, {}},
        // F4: FLASH_OPTCR's reset value 0x0FFFAAED as the block holds it:
        // USER 0xED, RDP 0xAA, nWRP 0x0FFF (RM0090 3.7.1)
        {0x413, Bytes("ED AA FF FF FF FF FF FF FF 0F FF FF FF FF FF FF"),
         {"BOR_LEV=3", "WDG_SW=1", "nRST_STOP=1", "nRST_STDBY=1", "RDP=0xAA (Stufe 0)", "nWRP=0xFFF"},
         {}},
        {0x423, Bytes("ED AA FF FF FF FF FF FF FF 0F FF FF FF FF FF FF"), {"nWRP=0x3F"}, {}},
        // L4: FLASH_OPTR 0xFFEFF8AA (RM0394 3.4.1), areas off
        {0x435, Words({0xFFEFF8AA, 0xFFFFFFFF, 0x00000000, 0x000000FF, 0x000000FF}),
         {"RDP=0xAA (Stufe 0)", "BOR_LEV=0", "nRST_STOP=1", "nRST_STDBY=1", "nRST_SHDW=1", "IWDG_SW=1",
          "IWDG_STOP=1", "IWDG_STDBY=1", "WWDG_SW=1", "nBOOT1=1", "SRAM2_PE=1", "SRAM2_RST=1", "nSWBOOT0=1",
          "nBOOT0=1", "PCROP1_STRT=0xFFFF", "PCROP1_END=0x0000", "PCROP_RDP=0", "WRP1A_STRT=255", "WRP1A_END=0"},
         {}},
        // G0: FLASH_OPTR 0xFFFFFEAA (RM0444 3.4.1), WRP 0x000000FF
        {0x460, Factory(0x460),
         {"RDP=0xAA (Stufe 0)", "BOR_EN=0", "BORF_LEV=3", "BORR_LEV=3", "nRST_STOP=1", "nRST_STDBY=1", "nRST_SHDW=1",
          "IWDG_SW=1", "WWDG_SW=1", "RAM_PARITY_CHECK=1", "nBOOT_SEL=1", "nBOOT1=1", "nBOOT0=1", "NRST_MODE=3",
          "IRHEN=1", "WRP1A_STRT=127", "WRP1A_END=0", "WRP1B_STRT=127"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        const TOptionReport r = Decode(c.pid, c.block);
        for (const std::string& l : c.lines) EXPECT_TRUE(HasLine(r.Fields, l)) << l;
        for (const std::string& n : c.absent) EXPECT_FALSE(NamesField(r.Fields, n)) << n;
        EXPECT_TRUE(r.Checks.empty()) << r.Checks.front();
        EXPECT_EQ(r.RdpLevel, 0);
        EXPECT_EQ(r.Dump.size(), (c.block.size() + 15) / 16);
    }
    const TOptionReport f0 = Decode(0x440, Bytes("AA 55 " + pairs));
    EXPECT_EQ(f0.Family, "STM32F0");
    EXPECT_EQ(f0.Dump[0], "1FFFF800  AA 55 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00");
    EXPECT_EQ(Decode(0x460, Factory(0x460)).Dump.back().substr(0, 10), "1FFF7870  ");
}

// What the factory blocks stand for: readable, every check copy right.
TEST(OptionDecode, FactoryBlocksAreConsistent) {
    for (const TOptionFamily& fam : OptionFamilies()) {
        for (uint16_t pid : fam.Pids) {
            SCOPED_TRACE(pid);
            const std::vector<uint8_t> block = Factory(pid);
            ASSERT_EQ(block.size(), fam.Length);
            const TOptionReport r = Decode(pid, block);
            EXPECT_TRUE(r.Checks.empty());
            EXPECT_EQ(RdpLevel(pid, block), 0);
            EXPECT_EQ(r.Fields.size(), OptionFieldNames(pid).size());
        }
    }
}

TEST(OptionDecode, ReadProtectionLevels) {
    struct Case {
        uint16_t pid;
        std::vector<uint8_t> block;
        int level;
    };
    const std::string rest = "FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00";
    const Case cases[] = {
        {0x440, Bytes("AA 55 " + rest), 0},
        {0x440, Bytes("CC 33 " + rest), 2},
        {0x440, Bytes("00 FF " + rest), 1},
        {0x440, Bytes("AA 54 " + rest), 1},  // complement off: loaded as 0xFF
        {0x440, Bytes("FF FF " + rest), 1},  // erased
        {0x410, Bytes("A5 5A " + rest), 0},
        {0x410, Bytes("AA 55 " + rest), 1},
        {0x410, Bytes("CC 33 " + rest), 1},  // F1 has no level 2
        {0x413, Bytes("ED CC FF FF FF FF FF FF FF 0F FF FF FF FF FF FF"), 2},
        {0x413, Bytes("ED 00 FF FF FF FF FF FF FF 0F FF FF FF FF FF FF"), 1},
        {0x435, Words({0xFFEFF8CC, 0xFFFFFFFF, 0, 0xFF, 0xFF}), 2},
        {0x435, Words({0xFFEFF8BB, 0xFFFFFFFF, 0, 0xFF, 0xFF}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pid << " " << int(c.block[0]) << " " << int(c.block[1]));
        EXPECT_EQ(RdpLevel(c.pid, c.block), c.level);
    }
    EXPECT_EQ(RdpLevel(0x411, Bytes("AA 55")), -1);
    EXPECT_EQ(RdpLevel(0x440, Bytes("AA 55")), -1);
}

// A check copy that does not match is shown with what it should be, on the
// unit and on each of its fields; an erased pair is told apart.
TEST(OptionDecode, ComplementsThatDoNotMatch) {
    const TOptionReport f0 = Decode(0x440, Bytes("AA 55 FE 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00"));
    EXPECT_EQ(f0.Checks, std::vector<std::string>{"Komplement falsch: USER=0xFE, nUSER=0x00 statt 0x01, der Chip nimmt 0xFF"});
    EXPECT_TRUE(HasLine(f0.Fields, "WDG_SW=0 (Komplement falsch)"));
    EXPECT_TRUE(HasLine(f0.Fields, "RDP=0xAA (Stufe 0)"));
    EXPECT_TRUE(HasLine(f0.Fields, "Data0=0xFF"));

    const TOptionReport rdp = Decode(0x440, Bytes("AA 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00"));
    EXPECT_TRUE(HasLine(rdp.Fields, "RDP=0xAA (Komplement falsch, Stufe 1)"));
    EXPECT_EQ(rdp.RdpLevel, 1);

    const TOptionReport erased = Decode(0x410, Bytes("FF FF FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00"));
    EXPECT_EQ(erased.Checks, std::vector<std::string>{"RDP und nRDP sind gelöscht (0xFF 0xFF), der Chip nimmt 0xFF"});
    EXPECT_TRUE(HasLine(erased.Fields, "RDP=0xFF (Stufe 1)"));

    std::vector<uint8_t> l4 = Words({0xFFEFF8AA, 0xFFFFFFFF, 0, 0xFF, 0xFF});
    l4[0x1C] ^= 0x01;  // WRP1AR's inverse
    const TOptionReport w = Decode(0x435, l4);
    EXPECT_EQ(w.Checks,
              std::vector<std::string>{"Komplement falsch: WRP1AR=0x000000FF, Komplement 0xFFFFFF01 statt 0xFFFFFF00"});
    EXPECT_TRUE(HasLine(w.Fields, "WRP1A_STRT=255 (Komplement falsch)"));
    EXPECT_TRUE(HasLine(w.Fields, "nBOOT0=1"));

    // Word pairs have no erased state: all 0xFF is a mismatch.
    std::vector<uint8_t> g0 = Factory(0x466);
    std::fill(g0.begin(), g0.begin() + 8, uint8_t(0xFF));
    const TOptionReport g = Decode(0x466, g0);
    EXPECT_EQ(g.Checks.size(), 1u);
    EXPECT_EQ(g.RdpLevel, 1);
    EXPECT_TRUE(HasLine(g.Fields, "RDP=0xFF (Komplement falsch, Stufe 1)"));

    // F4 keeps no complements: nothing to compare.
    EXPECT_TRUE(Decode(0x413, Bytes("00 AA 12 34 56 78 9A BC 00 00 11 22 33 44 55 66")).Checks.empty());
}

TEST(OptionDecode, RefusesUnknownChipsAndShortBlocks) {
    TOptionReport r;
    std::string error;
    EXPECT_FALSE(DecodeOptionBlock(0x411, Bytes("AA 55"), r, error));
    EXPECT_EQ(error, "Chip-ID 0411: Optionsbytes dieser Chipfamilie sind nicht bekannt");
    EXPECT_FALSE(DecodeOptionBlock(0x435, Bytes("AA 55 FF 00"), r, error));
    EXPECT_EQ(error, "Optionsblock hat 4 statt 40 Bytes");
}

// --- encoding ----------------------------------------------------------------------

TOptionEncoding Encode(uint16_t pid, const std::vector<uint8_t>& block, const std::vector<std::string>& set,
                       bool allowLevel2 = false) {
    TOptionEncoding e;
    std::string error;
    EXPECT_TRUE(EncodeOptionBlock(pid, block, set, allowLevel2, e, error)) << error;
    return e;
}

// Every field of every chip, one at a time: set to another value, read
// back, and only its unit and that unit's complement changed.
TEST(OptionEncode, EveryFieldRoundTripsAndTouchesOnlyItsUnit) {
    for (const TOptionFamily& fam : OptionFamilies()) {
        for (uint16_t pid : fam.Pids) {
            const std::vector<uint8_t> before = Factory(pid);
            for (const TOptionField& f : fam.Fields) {
                if (std::string(f.Name) == "RDP") continue;  // its own test below
                if (!f.OnlyPids.empty() && std::find(f.OnlyPids.begin(), f.OnlyPids.end(), pid) == f.OnlyPids.end())
                    continue;
                const TOptionUnit& u = fam.Units[f.Unit];
                if (!u.OnlyPids.empty() && std::find(u.OnlyPids.begin(), u.OnlyPids.end(), pid) == u.OnlyPids.end())
                    continue;
                SCOPED_TRACE(testing::Message() << fam.Name << " " << pid << " " << f.Name);
                const uint32_t max = (1u << f.Width) - 1;
                const std::string old = Shown(Decode(pid, before), f.Name);
                const uint32_t was = uint32_t(std::stoul(old, nullptr, 0));
                uint32_t want = was ^ 1u;
                if (want < f.Min) want = max;
                const TOptionEncoding e = Encode(pid, before, {std::string(f.Name) + "=" + std::to_string(want)});
                const TOptionReport after = Decode(pid, e.Block);
                EXPECT_EQ(std::stoul(Shown(after, f.Name), nullptr, 0), want);
                EXPECT_TRUE(after.Checks.empty());
                ASSERT_EQ(e.Changes.size(), 1u);
                EXPECT_EQ(e.Changes[0].Name, f.Name);
                EXPECT_EQ(e.Changes[0].From, was);
                EXPECT_EQ(e.Changes[0].To, want);
                for (size_t i = 0; i < before.size(); ++i) {
                    const bool inUnit = i >= u.Offset && i < size_t(u.Offset + u.Size);
                    const bool inComplement = u.ComplementOffset >= 0 && i >= size_t(u.ComplementOffset) &&
                                              i < size_t(u.ComplementOffset + u.Size);
                    if (!inUnit && !inComplement) {
                        EXPECT_EQ(e.Block[i], before[i]) << "byte " << i;
                    }
                }
            }
        }
    }
}

TEST(OptionEncode, BlocksAsWrittenBack) {
    struct Case {
        uint16_t pid;
        std::vector<uint8_t> block;
        std::vector<std::string> set;
        std::vector<uint8_t> want;
    };
    const std::string rest = "FF 00 FF 00 FF 00 FF 00 FF 00 FF 00";
    const Case cases[] = {
        {0x440, Bytes("AA 55 FF 00 " + rest), {"WDG_SW=0", "nrst_stop=0"}, Bytes("AA 55 FC 03 " + rest)},
        {0x410, Bytes("A5 5A FF 00 " + rest), {"Data0=0x12", "Data1=52"},
         Bytes("A5 5A FF 00 12 ED 34 CB FF 00 FF 00 FF 00 FF 00")},
        {0x410, Bytes("A5 5A FF 00 " + rest), {"RDP=1"}, Bytes("BB 44 FF 00 " + rest)},
        {0x410, Bytes("BB 44 FF 00 " + rest), {"RDP=0"}, Bytes("A5 5A FF 00 " + rest)},
        {0x440, Bytes("BB 44 FF 00 " + rest), {"RDP=0xaa"}, Bytes("AA 55 FF 00 " + rest)},
        // F4: the reserved bytes go back as they came
        {0x413, Bytes("ED AA 12 34 56 78 9A BC FF 0F 11 22 33 44 55 66"), {"BOR_LEV=1", "nWRP=0xFFE"},
         Bytes("E5 AA 12 34 56 78 9A BC FE 0F 11 22 33 44 55 66")},
        {0x423, Bytes("ED AA FF FF FF FF FF FF FF 0F FF FF FF FF FF FF"), {"nWRP=0"},
         Bytes("ED AA FF FF FF FF FF FF C0 0F FF FF FF FF FF FF")},
        // L4: bit 26 of FLASH_OPTR, and its inverse word
        {0x435, Words({0xFFEFF8AA, 0xFFFFFFFF, 0, 0xFF, 0xFF}), {"nSWBOOT0=0", "WRP1A_END=3"},
         Words({0xFBEFF8AA, 0xFFFFFFFF, 0, 0x000300FF, 0xFF})},
        // G0: the 128 bytes beyond the three known words unchanged
        {0x460, Factory(0x460), {"BOR_EN=1", "BORR_LEV=1", "BORF_LEV=0"},
         [] {
             std::vector<uint8_t> b = Factory(0x460);
             const std::vector<uint8_t> w = Words({0xFFFFE9AA});
             std::copy(w.begin(), w.end(), b.begin());
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pid << " " << c.set[0]);
        EXPECT_EQ(Encode(c.pid, c.block, c.set).Block, c.want);
    }
}

// A unit left alone goes back byte for byte, even with a wrong complement;
// a unit that is changed gets its complement computed anew, and says so.
TEST(OptionEncode, ComplementsOnlyWhereAFieldIsSet) {
    const std::vector<uint8_t> bad = Bytes("AA 55 FF 01 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00");
    const TOptionEncoding other = Encode(0x440, bad, {"Data0=0x00"});
    EXPECT_EQ(other.Block, Bytes("AA 55 FF 01 00 FF FF 00 FF 00 FF 00 FF 00 FF 00"));
    EXPECT_TRUE(other.Warnings.empty());

    const TOptionEncoding same = Encode(0x440, bad, {"WDG_SW=1"});
    EXPECT_EQ(same.Block, Bytes("AA 55 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00"));
    EXPECT_TRUE(same.Changes.empty());
    EXPECT_EQ(same.Warnings, std::vector<std::string>{"Das Komplement von USER war falsch und wird neu geschrieben"});
}

TEST(OptionEncode, Refusals) {
    struct Case {
        uint16_t pid;
        std::vector<std::string> set;
        std::string error;
    };
    const Case cases[] = {
        {0x440, {}, "Keine Zuweisung NAME=WERT angegeben"},
        {0x440, {"WDG_SW"}, "\"WDG_SW\" ist keine Zuweisung NAME=WERT"},
        {0x440, {"=1"}, "\"=1\" ist keine Zuweisung NAME=WERT"},
        {0x440, {"WDG_SW="}, "\"WDG_SW=\" ist keine Zuweisung NAME=WERT"},
        {0x410, {"BFB2=1"},
         "Unbekanntes Optionsfeld \"BFB2\"; Felder von STM32F1: RDP, WDG_SW, nRST_STOP, nRST_STDBY, Data0, Data1, "
         "WRP0, WRP1, WRP2, WRP3"},
        {0x440, {"nUSER=0x00"}, "nUSER ist das Komplement von USER und wird selbst berechnet"},
        {0x440, {"USER=0xFF"},
         "USER enthält reservierte Bits und ist nicht als Ganzes änderbar; Felder von STM32F0: RDP, WDG_SW, "
         "nRST_STOP, nRST_STDBY, nBOOT1, VDDA_MONITOR, RAM_PARITY_CHECK, Data0, Data1, WRP0, WRP1"},
        {0x460, {"OPTR=0"}, "OPTR enthält reservierte Bits"},
        {0x440, {"WRP2=0"}, "Optionsfeld WRP2 gibt es auf Chip-ID 0440 nicht"},
        {0x444, {"BOOT_SEL=0"}, "Optionsfeld BOOT_SEL gibt es auf Chip-ID 0444 nicht"},
        {0x439, {"SRAM_PE=0"}, "Optionsfeld SRAM_PE gibt es auf Chip-ID 0439 nicht"},
        {0x440, {"WDG_SW=0", "wdg_sw=1"}, "Optionsfeld WDG_SW ist zweimal angegeben"},
        {0x440, {"WDG_SW=2"}, "Wert 2 für WDG_SW liegt nicht zwischen 0 und 1"},
        {0x413, {"BOR_LEV=4"}, "Wert 4 für BOR_LEV liegt nicht zwischen 0 und 3"},
        {0x460, {"NRST_MODE=0"}, "Wert 0 für NRST_MODE liegt nicht zwischen 1 und 3"},
        {0x410, {"Data0=0x100"}, "Wert 0x100 für Data0 liegt nicht zwischen 0x00 und 0xFF"},
        {0x423, {"nWRP=0x40"}, "Wert 0x40 für nWRP liegt nicht zwischen 0x00 und 0x3F"},
        {0x440, {"WDG_SW=-1"}, "Wert \"-1\" für WDG_SW ist keine Zahl (dezimal oder 0x-hexadezimal)"},
        {0x440, {"WDG_SW=1x"}, "Wert \"1x\" für WDG_SW ist keine Zahl"},
        {0x440, {"WDG_SW= 1"}, "Wert \" 1\" für WDG_SW ist keine Zahl"},
        {0x410, {"Data0=0x"}, "Wert \"0x\" für Data0 ist keine Zahl"},
        {0x410, {"Data0=99999999999"}, "Wert 99999999999 für Data0 liegt nicht zwischen 0x00 und 0xFF"},
        {0x440, {"RDP=3"}, "Wert \"3\" für RDP: Stufe 0, 1 oder 2, oder ein Byte 0x00 bis 0xFF"},
        {0x440, {"RDP=170"}, "Wert \"170\" für RDP: Stufe 0, 1 oder 2"},
        {0x410, {"RDP=2"}, "STM32F1 kennt keine RDP-Stufe 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set.empty() ? std::string("{}") : c.set[0]);
        TOptionEncoding e;
        std::string error;
        EXPECT_FALSE(EncodeOptionBlock(c.pid, Factory(c.pid), c.set, false, e, error));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_TRUE(e.Block.empty());
    }

    TOptionEncoding e;
    std::string error;
    EXPECT_FALSE(EncodeOptionBlock(0x411, Bytes("AA 55"), {"RDP=0"}, false, e, error));
    EXPECT_EQ(error, "Chip-ID 0411: Optionsbytes dieser Chipfamilie sind nicht bekannt");
    EXPECT_FALSE(EncodeOptionBlock(0x440, Bytes("AA 55 FF 00"), {"RDP=0"}, false, e, error));
    EXPECT_EQ(error, "Optionsblock hat 4 statt 16 Bytes");
}

// Level 2 can never be left: refused in every spelling on every family that
// has it unless the caller allows it, and a chip already there takes nothing.
TEST(OptionEncode, RdpLevelTwoOnlyWithPermission) {
    const std::string refusal =
        "RDP-Stufe 2 (0xCC) ist endgültig: danach nimmt der Chip weder Bootloader noch Debugger an und seine "
        "Optionsbytes lassen sich nie mehr ändern; nur mit ausdrücklicher Erlaubnis (--allow-rdp-level-2)";
    for (uint16_t pid : {0x440, 0x422, 0x413, 0x435, 0x460}) {
        for (const char* set : {"RDP=2", "RDP=0xCC", "rdp=0xcc"}) {
            SCOPED_TRACE(testing::Message() << pid << " " << set);
            TOptionEncoding e;
            std::string error;
            EXPECT_FALSE(EncodeOptionBlock(uint16_t(pid), Factory(uint16_t(pid)), {set}, false, e, error));
            EXPECT_EQ(error, refusal);
            const TOptionEncoding allowed = Encode(uint16_t(pid), Factory(uint16_t(pid)), {set}, true);
            EXPECT_EQ(RdpLevel(uint16_t(pid), allowed.Block), 2);
            EXPECT_TRUE(Decode(uint16_t(pid), allowed.Block).Checks.empty());
            EXPECT_EQ(allowed.Warnings, std::vector<std::string>{"RDP-Stufe 2: der Chip ist danach für immer gesperrt"});
        }
    }
    // 0xCC is plain level 1 on the F1.
    EXPECT_EQ(RdpLevel(0x410, Encode(0x410, Factory(0x410), {"RDP=0xCC"}).Block), 1);

    TOptionEncoding e;
    std::string error;
    const std::vector<uint8_t> locked = Bytes("CC 33 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00");
    EXPECT_FALSE(EncodeOptionBlock(0x440, locked, {"WDG_SW=0"}, true, e, error));
    EXPECT_EQ(error, "Chip hat RDP-Stufe 2: seine Optionsbytes sind nicht mehr änderbar");
}

// What a change means for the chip, said before it is written.
TEST(OptionEncode, WarningsForWhatTheChipWillDo) {
    struct Case {
        uint16_t pid;
        std::vector<uint8_t> block;
        std::vector<std::string> set;
        std::vector<std::string> warnings;
    };
    const std::string rest = "FF 00 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00";
    const std::string pinIgnored = " und nBOOT0=1 achtet der Chip nicht mehr auf den BOOT0-Pin und startet nicht "
                                   "mehr in den Bootloader, solange der Flash ein Programm enthält";
    const std::string neverFlash = " startet der Chip unabhängig vom BOOT0-Pin nie mehr das Programm im Flash";
    const Case cases[] = {
        {0x440, Bytes("AA 55 " + rest), {"RDP=1"},
         {"RDP-Stufe 1: der Flash ist dann nicht mehr auslesbar; zurück auf Stufe 0 geht nur mit Löschen des ganzen "
          "Flash"}},
        {0x440, Bytes("BB 44 " + rest), {"RDP=0"}, {"RDP zurück auf Stufe 0: der Chip löscht dabei den ganzen Flash"}},
        {0x440, Bytes("AA 55 " + rest), {"RDP=0"}, {}},
        {0x442, Bytes("AA 55 " + rest), {"BOOT_SEL=0"}, {"Mit BOOT_SEL=0" + pinIgnored}},
        {0x442, Bytes("AA 55 " + rest), {"BOOT_SEL=0", "nBOOT0=0"}, {"Mit BOOT_SEL=0 und nBOOT0=0" + neverFlash}},
        {0x442, Bytes("AA 55 " + rest), {"nBOOT0=0"}, {}},  // BOOT0 still from the pin
        {0x435, Factory(0x435), {"nSWBOOT0=0"}, {"Mit nSWBOOT0=0" + pinIgnored}},
        {0x460, Factory(0x460), {"nBOOT0=1"}, {}},  // shipped that way: nothing new
        {0x460, Factory(0x460), {"nBOOT0=0"}, {"Mit nBOOT_SEL=1 und nBOOT0=0" + neverFlash}},
        {0x460, Factory(0x460), {"NRST_MODE=2"},
         {"NRST_MODE=2 macht den Reset-Pin zum GPIO: die Reset-Leitung setzt den Chip dann nicht mehr zurück"}},
        {0x460, Factory(0x460), {"NRST_MODE=1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pid << " " << c.set[0]);
        EXPECT_EQ(Encode(c.pid, c.block, c.set).Warnings, c.warnings);
    }
}

}  // namespace
