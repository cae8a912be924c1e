// The chip family table: its lines, the flash size codes, the erase units a
// layout gives, the pick among targets that share a product ID, and the
// shipped families.cfi against targets.cfi and chipregs.cfi.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/ChipFamilies.h"
#include "core/IniTargets.h"
#include "tests/support/TempDir.h"

namespace {

const char kGoodF4[] = "0413;STM32F40x/41x;31;44;1;16:800,64:2400,128:4000;32000;33000;171;0;0;K;4x16,64,128+";
const char kGoodL1[] = "0436;STM32L1 Cat.4;31;44;0;4;0;10000;81;0;0;L1C4;";

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ChipFamilyLines, FieldsOfAGoodLine) {
    const std::vector<TChipFamily> t =
        ParseChipFamilies(std::string("; comment\r\n\r\n") + kGoodF4 + "\r\n" + kGoodL1 + "\r\n");
    ASSERT_EQ(t.size(), 2u);
    const TChipFamily& f4 = t[0];
    EXPECT_EQ(f4.Pid, 0x413u);
    EXPECT_EQ(f4.Name, "STM32F40x/41x");
    EXPECT_EQ(f4.Protocol, 0x31);
    EXPECT_EQ(f4.EraseCommand, 0x44);
    EXPECT_TRUE(f4.MassErase);
    ASSERT_EQ(f4.UnitErase.size(), 3u);
    EXPECT_EQ(f4.UnitErase[1].UnitBytes, 64u * 1024);
    EXPECT_EQ(f4.UnitErase[1].Ms, 2400u);
    EXPECT_EQ(f4.MassEraseMs, 32000u);
    EXPECT_EQ(f4.UnprotectMs, 33000u);
    EXPECT_EQ(f4.StartupMs, 171u);
    EXPECT_FALSE(f4.GetChecksum);
    EXPECT_EQ(f4.MaxPagesPerErase, 0u);
    EXPECT_EQ(f4.FlashSize, TFlashSizeCode::KiB);
    ASSERT_EQ(f4.Layout.size(), 3u);
    EXPECT_EQ(f4.Layout[0].Count, 4u);
    EXPECT_EQ(f4.Layout[0].Bytes, 16u * 1024);
    EXPECT_EQ(f4.Layout[2].Count, 0u);  // fills the flash

    const TChipFamily& l1 = t[1];
    EXPECT_FALSE(l1.MassErase);
    EXPECT_EQ(l1.MassEraseMs, 0u);
    ASSERT_EQ(l1.UnitErase.size(), 1u);
    EXPECT_EQ(l1.UnitErase[0].UnitBytes, 0u);
    EXPECT_EQ(l1.FlashSize, TFlashSizeCode::L1Cat4);
    EXPECT_TRUE(l1.Layout.empty());

    EXPECT_EQ(FindChipFamily(t, 0x436), &t[1]);
    EXPECT_EQ(FindChipFamily(t, 0x410), nullptr);
}

TEST(ChipFamilyLines, LineEndsBlanksAndLaterColumns) {
    const std::string blanks = " 0410 ; STM32F10x ; 22 ; 43 ; 1 ; 40 ; 40 ; 100 ; 2 ; 0 ; 255 ; K ; ; 4 ";
    for (const std::string& text : {blanks + "\n" + kGoodL1, blanks + "\r" + kGoodL1,
                                    blanks + "\r\n" + kGoodL1, blanks + ";a later column\n" + kGoodL1}) {
        SCOPED_TRACE(text);
        const std::vector<TChipFamily> t = ParseChipFamilies(text);
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].Name, "STM32F10x");
        EXPECT_EQ(t[0].MaxPagesPerErase, 255u);
        EXPECT_EQ(t[0].WriteProtectUnit, 4u * 1024);
        EXPECT_EQ(t[1].Pid, 0x436u);
        EXPECT_FALSE(t[1].WriteProtectUnit);  // an older line without the column
    }
}

// Each line is broken in one field; it is skipped and the next line read.
TEST(ChipFamilyLines, BrokenLinesAreSkipped) {
    const std::string longName(64, 'N');
    const char* const cases[] = {
        "0413;F4;31;44;1;40;40;100;2;0;0;K",                  // a field short
        "04G3;F4;31;44;1;40;40;100;2;0;0;K;",                 // PID not hex
        "10413;F4;31;44;1;40;40;100;2;0;0;K;",                // PID too long
        "0413;;31;44;1;40;40;100;2;0;0;K;",                   // no name
        "0413;F4;310;44;1;40;40;100;2;0;0;K;",                // protocol not a byte
        "0413;F4;31;45;1;40;40;100;2;0;0;K;",                 // no erase command
        "0413;F4;31;44;2;40;40;100;2;0;0;K;",                 // mass erase neither 0 nor 1
        "0413;F4;31;44;1;0;40;100;2;0;0;K;",                  // a unit erased in no time
        "0413;F4;31;44;1;4O;40;100;2;0;0;K;",                 // letter O for zero
        "0413;F4;31;44;1;40;3600001;100;2;0;0;K;",            // longer than an hour
        "0413;F4;31;44;1;40;99999999999;100;2;0;0;K;",        // beyond 32 bits
        "0413;F4;31;44;1;40;0;100;2;0;0;K;",                  // global erase without a time
        "0413;F4;31;44;0;40;40;100;2;0;0;K;",                 // a time for a refused one
        "0413;F4;31;44;1;40;40;100;2;2;0;K;",                 // checksum flag 2
        "0413;F4;31;44;1;40;40;100;2;0;65537;K;",             // more pages than a chip has
        "0413;F4;31;44;1;40;40;100;2;0;0;KB;",                // no such size code
        "0413;F4;31;44;1;16:;40;100;2;0;0;K;",                // size without a time
        "0413;F4;31;44;1;16:800,16:900;40;100;2;0;0;K;",      // one size twice
        "0413;F4;31;44;1;16:800,40;40;100;2;0;0;K;",          // list and single time mixed
        "0413;F4;31;44;1;40;40;100;2;0;0;K;4x",               // run without a size
        "0413;F4;31;44;1;40;40;100;2;0;0;K;0x16",             // run of no sectors
        "0413;F4;31;44;1;40;40;100;2;0;0;K;16+,64",           // fill before the end
        "0413;F4;31;44;1;40;40;100;2;0;0;K;4x16+",            // fill with a count
        "0413;F4;31;44;1;40;40;100;2;0;0;K;16,,64",           // empty run
        "0413;F4;31;44;1;40;40;100;2;0;0;K;0",                // sector of no bytes
        "0413;F4;31;44;1;40;40;100;2;0;0;K;;4K",              // protection unit not a number
    };
    std::vector<std::string> lines(std::begin(cases), std::end(cases));
    lines.push_back("0413;" + longName + ";31;44;1;40;40;100;2;0;0;K;");
    std::string runs = "16";
    for (size_t k = 0; k < kMaxFamilyListItems; ++k) runs += ",16";  // one run too many
    lines.push_back("0413;F4;31;44;1;40;40;100;2;0;0;K;" + runs);
    for (const std::string& bad : lines) {
        SCOPED_TRACE(bad);
        const std::vector<TChipFamily> t = ParseChipFamilies(bad + "\n" + kGoodL1 + "\n");
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].Pid, 0x436u);
    }
}

TEST(ChipFamilyLines, TheTableStaysBounded) {
    // A line beyond the limit is skipped whole, not cut to a shorter one.
    std::string longLine = kGoodL1;
    longLine.append(kMaxFamilyLineBytes, ' ');
    EXPECT_TRUE(ParseChipFamilies(longLine).empty());

    std::string many;
    for (size_t k = 0; k <= kMaxFamilies; ++k) many += std::string(kGoodL1) + "\n";
    EXPECT_EQ(ParseChipFamilies(many).size(), kMaxFamilies);

    TempDir dir("brennwerk-families-");
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("families.cfi");
    std::string big = std::string(kGoodL1) + "\n";
    big.resize(kMaxFamilyFileBytes + 1, ';');
    std::ofstream(path, std::ios::binary) << big;
    EXPECT_TRUE(LoadChipFamilies(path).empty());
    big.resize(kMaxFamilyFileBytes);
    std::ofstream(path, std::ios::binary) << big;
    EXPECT_EQ(LoadChipFamilies(path).size(), 1u);
    EXPECT_TRUE(LoadChipFamilies(dir.File("missing.cfi")).empty());
    EXPECT_TRUE(LoadChipFamilies(dir.Name()).empty());  // a folder
}

TEST(FlashSizeRegister, EachCodeDecodes) {
    struct Case {
        TFlashSizeCode code;
        uint16_t value;
        bool ok;
        uint32_t bytes;
    };
    const Case cases[] = {
        {TFlashSizeCode::KiB, 0x0080, true, 128 * 1024},
        {TFlashSizeCode::KiB, 0x0800, true, 2048 * 1024},
        {TFlashSizeCode::KiB, 0x0000, false, 0},
        {TFlashSizeCode::KiB, 0xFFFF, false, 0},  // erased
        {TFlashSizeCode::KiBLowByte, 0xFF80, true, 128 * 1024},  // reserved high byte ignored
        {TFlashSizeCode::KiBLowByte, 0x0100, false, 0},
        {TFlashSizeCode::L1Cat4, 0, true, 384 * 1024},
        {TFlashSizeCode::L1Cat4, 1, true, 256 * 1024},
        {TFlashSizeCode::L1Cat4, 2, false, 0},
        {TFlashSizeCode::L1Cat4, 0x0180, false, 0},  // a KiB value is no code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.code) << " " << c.value);
        uint32_t bytes = 7;
        EXPECT_EQ(DecodeFlashSize(c.code, c.value, bytes), c.ok);
        EXPECT_EQ(bytes, c.ok ? c.bytes : 7u);
    }
}

TEST(EraseUnits, LayoutsAndEqualUnits) {
    const std::vector<TChipFamily> t = ParseChipFamilies(
        std::string(kGoodF4) + "\n"
        "0419;F42x;31;44;1;16:800,64:2400,128:4000;64000;65000;180;0;0;K;4x16,64,7x128\n"
        "0449;F74x;31;44;1;32:1600,128:4000,256:8000;32000;33000;67;0;0;K;4x32,128,256+\n" +
        kGoodL1 + "\n");
    ASSERT_EQ(t.size(), 4u);
    const uint32_t K = 1024;
    struct Case {
        size_t family;
        uint32_t flash, count;
        std::vector<uint32_t> expect;  // empty: no tiling
    };
    const Case cases[] = {
        {0, 512 * K, 0, {16 * K, 16 * K, 16 * K, 16 * K, 64 * K, 128 * K, 128 * K, 128 * K}},
        {0, 128 * K, 0, {16 * K, 16 * K, 16 * K, 16 * K, 64 * K}},
        {0, 64 * K, 0, {16 * K, 16 * K, 16 * K, 16 * K}},
        {0, 100 * K, 0, {}},  // ends inside a sector
        {2, 1024 * K, 0, {32 * K, 32 * K, 32 * K, 32 * K, 128 * K, 256 * K, 256 * K, 256 * K}},
        {3, 64 * K, 256, std::vector<uint32_t>(256, 256)},
        {3, 64 * K, 0, {}},
        {3, 64 * K, 3, {}},  // no whole pages
        {3, 64 * K, kMaxFlashUnits + 1, {}},
        {3, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << t[c.family].Name << " " << c.flash << " " << c.count);
        std::vector<uint32_t> sizes{1};
        EXPECT_EQ(FlashUnits(t[c.family], c.flash, c.count, sizes), !c.expect.empty());
        EXPECT_EQ(sizes, c.expect);
    }

    // Two banks: the second starts with the small sectors again.
    std::vector<uint32_t> banks;
    ASSERT_TRUE(FlashUnits(t[1], 2048 * K, 24, banks));
    ASSERT_EQ(banks.size(), 24u);
    EXPECT_EQ(banks[11], 128 * K);
    EXPECT_EQ(banks[12], 16 * K);
    EXPECT_EQ(banks[16], 64 * K);

    EXPECT_EQ(UnitEraseMs(t[0], 64 * K), 2400u);
    EXPECT_EQ(UnitEraseMs(t[0], 32 * K), 4000u);  // not listed: the longest
    EXPECT_EQ(UnitEraseMs(t[3], 256), 4u);
}

// --- the shipped files -------------------------------------------------------------

class ShippedTables : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string data = std::string(BRENNWERK_SOURCE_DIR) + "/data/";
        families_ = LoadChipFamilies(data + "families.cfi");
        ASSERT_FALSE(families_.empty());
        std::vector<std::string> list;
        TargetMax = 0;
        LoadTargets(data + "targets.cfi", list);
        ASSERT_EQ(int(list.size()), LoadedTargets());
        ASSERT_GT(LoadedTargets(), 0);
    }
    // The first target with that name.
    int Named(const std::string& name) const {
        for (int k = 0; k < LoadedTargets(); ++k)
            if (Targets[k].Name == name) return k;
        ADD_FAILURE() << "no target " << name;
        return -2;
    }
    std::vector<TChipFamily> families_;
};

TEST_F(ShippedTables, ThePickAmongSharedProductIds) {
    const uint32_t K = 1024;
    struct Case {
        uint32_t pid, flash;
        std::string name;
    };
    const Case cases[] = {
        {0x410, 64 * K, "STM32F103x8 Medium-density"},
        {0x410, 128 * K, "STM32F103xB Medium-density"},
        {0x410, 0, "STM32F103xB Medium-density"},       // register not read: the first
        {0x410, 256 * K, "STM32F103xB Medium-density"},  // larger than listed: the largest
        {0x410, 32 * K, "STM32F103x8 Medium-density"},   // smaller than listed: the smallest
        {0x414, 256 * K, "STM32F103xC High-density"},
        {0x414, 384 * K, "STM32F103xD High-density"},
        {0x414, 512 * K, "STM32F103xE High-density"},
        {0x414, 448 * K, "STM32F103xD High-density"},    // never past the chip's flash
        {0x413, 512 * K, "STM32F405/F407xE"},
        {0x413, 1024 * K, "STM32F405/F407xG"},
        {0x435, 128 * K, "STM32L431/L432/L433xB"},
        {0x435, 256 * K, "STM32L432/L433xC"},
        {0x436, 256 * K, "STM32L15x Cat.3 (xC-A, ID 0436)"},
        {0x436, 384 * K, "STM32L15x Cat.4 (xD)"},
        {0x411, 512 * K, "STM32F205/F207xE"},            // one size, the other entries too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pid << " " << std::dec << c.flash);
        EXPECT_EQ(PickTarget(Targets, LoadedTargets(), c.pid, c.flash), Named(c.name));
    }
    EXPECT_EQ(PickTarget(Targets, LoadedTargets(), 0x999, 64 * K), -1);
    EXPECT_EQ(PickTarget(Targets, 0, 0x410, 64 * K), -1);
}

TEST_F(ShippedTables, FamiliesCoverTheTargetsAndFitThem) {
    const std::string data = std::string(BRENNWERK_SOURCE_DIR) + "/data/";
    const std::string bytes = Bytes(data + "families.cfi");
    // Windows-1252 with CR LF as the other tables, every entry line read.
    size_t entryLines = 0, lineStart = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') continue;
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "line end at byte " << i;
        if (bytes[lineStart] != ';' && i - 1 > lineStart) ++entryLines;
        lineStart = i + 1;
    }
    ASSERT_EQ(lineStart, bytes.size()) << "last line has no CR LF";
    ASSERT_EQ(families_.size(), entryLines) << "a line of families.cfi does not parse";

    // chipregs.cfi: the product IDs of its lines (its own loader is tested beside it).
    std::set<uint32_t> regs;
    const std::string all = Bytes(data + "chipregs.cfi");
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(at, end - at);
        if (!line.empty() && line[0] != ';') regs.insert(uint32_t(std::stoul(line.substr(0, line.find(';')), nullptr, 16)));
        at = end + 1;
    }

    std::set<uint32_t> pids, used;
    for (const TChipFamily& f : families_) {
        SCOPED_TRACE(f.Name);
        EXPECT_TRUE(pids.insert(f.Pid).second) << "product ID twice";
        // Plausible, not the host's floors: the table gives the chip's worst case.
        for (const TUnitErase& e : f.UnitErase) EXPECT_GT(e.Ms, 0u);
        EXPECT_GT(f.StartupMs, 0u);
        EXPECT_LE(f.StartupMs, 5000u);
        // Readout Unprotect erases the flash: never quicker than a global erase.
        if (f.UnprotectMs != 0) {
            EXPECT_GE(f.UnprotectMs, f.MassEraseMs);
        }
        // Erase (0x43) before protocol V3.0 only, with its 255-page limit.
        EXPECT_EQ(f.EraseCommand == 0x43, f.Protocol < 0x30);
        EXPECT_EQ(f.MaxPagesPerErase, f.EraseCommand == 0x43 ? 255u : 0u);
        if (f.GetChecksum) {
            EXPECT_GE(f.Protocol, 0x33);
        }
    }

    std::map<uint32_t, std::set<uint64_t>> sizes;
    for (int k = 0; k < LoadedTargets(); ++k) {
        const TTargetRec& t = Targets[k];
        SCOPED_TRACE(t.Name);
        used.insert(t.PID);
        EXPECT_EQ(regs.count(t.PID), 1u) << "no chipregs.cfi line";
        const TChipFamily* f = FindChipFamily(families_, t.PID);
        ASSERT_NE(f, nullptr) << "no families.cfi line";
        const uint32_t flash = t.FlEnde - t.Flash + 1;
        EXPECT_TRUE(sizes[t.PID].insert(flash).second) << "two entries of one size: no pick between them";

        // The flash size register can say this size.
        uint32_t decoded = 0;
        bool sayable = false;
        for (uint32_t v = 0; v <= 0xFFFF && !sayable; ++v)
            sayable = DecodeFlashSize(f->FlashSize, uint16_t(v), decoded) && decoded == flash;
        EXPECT_TRUE(sayable);

        // The units tile the entry's flash, as many as the entry says.
        std::vector<uint32_t> units;
        ASSERT_TRUE(FlashUnits(*f, flash, uint32_t(t.PageNum), units));
        EXPECT_EQ(units.size(), size_t(t.PageNum));
        uint32_t largest = 0;
        for (uint32_t u : units) {
            largest = std::max(largest, u);
            EXPECT_GT(UnitEraseMs(*f, u), 0u);
            const bool listed = f->UnitErase.size() == 1 && f->UnitErase[0].UnitBytes == 0;
            bool sized = listed;
            for (const TUnitErase& e : f->UnitErase) sized = sized || e.UnitBytes == u;
            EXPECT_TRUE(sized) << "no erase time for a unit of " << u;
        }
        EXPECT_EQ(largest, t.SecLen);
        // A sector code of Write Protect covers whole erase units: sectors
        // of unequal size one each, pages a number of them.
        if (f->WriteProtectUnit && *f->WriteProtectUnit != 0) {
            EXPECT_TRUE(f->Layout.empty());
            EXPECT_EQ(*f->WriteProtectUnit % t.SecLen, 0u) << "write protection in parts of a page";
        }
        // Sectors of unequal size are PageTyp S, equal ones P (an F410x8's
        // four 16 KiB sectors as well).
        if (t.PageTyp == 'S') {
            EXPECT_FALSE(f->Layout.empty());
        } else {
            EXPECT_EQ(units, std::vector<uint32_t>(units.size(), t.SecLen));
        }
    }
    EXPECT_EQ(used, pids) << "a family row no target uses";
}

}  // namespace
