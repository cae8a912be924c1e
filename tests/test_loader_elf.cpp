// ELF loader: hand-made files for the segment rules and the refusals, the
// sample firmware against its .bin, and a linked program with initialised
// data against objcopy's binary output.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/test_loader_util.h"

namespace {

using namespace loadertest;

// Writes the low 16 bits, lowest byte first, over bytes that must already exist: the string is not
// extended. 0x1234 is stored as 34 12.
void Put16(std::string& s, size_t at, uint32_t v) {
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}
// The 32-bit counterpart, with the same precondition; 0x08000000 is stored as 00 00 00 08.
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}

// One program header and its file bytes. The cases vary vaddr and paddr separately, because the
// loader must place data by paddr, the address where it is stored, and not by vaddr, where it
// runs.
struct Seg {
    uint32_t type;  // 1 PT_LOAD
    uint32_t vaddr;
    uint32_t paddr;
    Bytes data;        // the file bytes
    uint32_t memsz;    // 0: as many as data
};

// An executable as a linker leaves it, without sections: the header, the
// program headers, then each segment's bytes.
std::string Elf(const std::vector<Seg>& segs) {
    const uint32_t phoff = 52;
    // Header and program header table are reserved first, filled with zeros, so that every later
    // append lands behind them. Fields not set below, such as the entry point and the section
    // table, stay zero.
    std::string s(phoff + 32 * segs.size(), '\0');
    std::memcpy(&s[0], "\x7F" "ELF", 4);
    s[4] = 1;  // 32-bit
    s[5] = 1;  // little-endian
    s[6] = 1;  // version
    Put16(s, 16, 2);   // ET_EXEC
    Put16(s, 18, 40);  // EM_ARM
    Put32(s, 20, 1);
    Put32(s, 28, phoff);
    // These three are the size of the file header, the size of one program header and the number
    // of program headers. The refusal cases patch some of these header bytes by their fixed
    // offsets.
    Put16(s, 40, 52);
    Put16(s, 42, 32);
    Put16(s, 44, uint32_t(segs.size()));
    for (size_t i = 0; i < segs.size(); ++i) {
        const Seg& g = segs[i];
        const size_t p = phoff + 32 * i;
        Put32(s, p, g.type);
        // The current length is the offset at which this segment's bytes will start, so it has to
        // be stored before the append below. With two segments the table ends at 52 + 64 = 116; if
        // the first has 8 bytes, the second starts at 124.
        Put32(s, p + 4, uint32_t(s.size()));
        Put32(s, p + 8, g.vaddr);
        Put32(s, p + 12, g.paddr);
        Put32(s, p + 16, uint32_t(g.data.size()));
        Put32(s, p + 20, g.memsz ? g.memsz : uint32_t(g.data.size()));
        s.append(g.data.begin(), g.data.end());
    }
    return s;
}

// Consecutive values, so that a shifted or swapped byte is noticed; Run(0x80, 4) is 80 81 82 83.
// Values wrap to 0 after 0xFF.
Bytes Run(uint8_t first, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
    return b;
}

// Pairs each byte with its image offset, the form the expected contents take: At(0x100, Run(0x80,
// 4)) runs from (0x100, 0x80) to (0x103, 0x83).
std::vector<std::pair<uint32_t, uint8_t>> At(uint32_t offset, const Bytes& b) {
    std::vector<std::pair<uint32_t, uint8_t>> out;
    for (size_t i = 0; i < b.size(); ++i) out.emplace_back(offset + uint32_t(i), b[i]);
    return out;
}

// The fold appends the lists in argument order without sorting, so the parts have to be passed by
// rising offset to give a rising list.
template <typename... V>
std::vector<std::pair<uint32_t, uint8_t>> Cat(std::vector<std::pair<uint32_t, uint8_t>> a, V... rest) {
    (a.insert(a.end(), rest.begin(), rest.end()), ...);
    return a;
}

// Works on its own copy, so kOne stays intact for the other cases.
std::string With(std::string s, size_t at, char c) {
    s[at] = c;
    return s;
}

// The valid file that most refusal cases damage. It has 52 bytes of header, 32 of program header
// and 16 of data, 100 in all, so a cut at 40 falls in the file header, one at 60 in the program
// header and one at 99 in the data.
const std::string kOne = Elf({{1, 0x08000000, 0x08000000, Run(1, 16), 0}});

class ElfLoad : public LoaderFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ElfLoad, Segments) {
    const LoadCase& c = GetParam();
    // FlashLen is the highest usable offset, not a size: with 0x3FFFF a byte at offset 0x3FFFF is
    // accepted and one at 0x40000 is refused.
    IniRec.FlashLen = c.flashLen;
    std::memset(ImageBuf, 0x00, ImageSize);  // the loader must clear it
    std::string msg;
    const bool ok = Load("fw.elf", c.content, msg);
    EXPECT_EQ(msg, c.msg);
    // The expected message also decides the expected result, so a case needs no flag of its own. A
    // file without load segments counts as loaded, with 0 bytes.
    if (c.msg.find(" Bytes geladen, aus ") != std::string::npos) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(UsedBytes(), c.bytes);
    } else {
        EXPECT_FALSE(ok);
        // Refused as a whole: nothing of it is in the image.
        EXPECT_TRUE(UsedBytes().empty());
    }
}

// An image offset is the load address minus 0x08000000, and a refusal names the first offset
// outside. RAM at 0x20000000 gives 18000000. 32 bytes from 0x3FFF0 cross the end at 00040000. With
// FlashLen at its maximum the image itself still ends at 00200000. In the overlap case segment 0
// covers 0x0 to 0xF and segment 2 covers 0xC to 0x13, so segments that are not neighbours in the
// table have to be compared too.
INSTANTIATE_TEST_SUITE_P(
    Files, ElfLoad,
    ::testing::Values(
        LoadCase{"OneSegment", kOne, 0x3FFFF, "16 Bytes geladen, aus 1 Segmenten", At(0, Run(1, 16))},
        // Initialised data: linked to run in RAM, stored in flash after the code.
        LoadCase{"DataAtItsLoadAddress",
                 Elf({{1, 0x08000000, 0x08000000, Run(1, 8), 0},
                      {1, 0x20000000, 0x08000100, Run(0x80, 4), 0}}),
                 0x3FFFF, "12 Bytes geladen, aus 2 Segmenten",
                 Cat(At(0, Run(1, 8)), At(0x100, Run(0x80, 4)))},
        // .bss: only the file bytes count, the rest of memsz is not programmed.
        LoadCase{"BssNotProgrammed",
                 Elf({{1, 0x20000000, 0x08000040, Run(0x40, 4), 0x400}}),
                 0x3FFFF, "4 Bytes geladen, aus 1 Segmenten", At(0x40, Run(0x40, 4))},
        LoadCase{"RamOnlySegmentSkipped",
                 Elf({{1, 0x08000000, 0x08000000, Run(1, 4), 0}, {1, 0x20000000, 0x20000000, {}, 0x800}}),
                 0x3FFFF, "4 Bytes geladen, aus 1 Segmenten", At(0, Run(1, 4))},
        LoadCase{"OtherSegmentTypesSkipped",
                 Elf({{1, 0x08000000, 0x08000000, Run(1, 4), 0}, {0x70000001, 0x08000010, 0x08000010, Run(9, 8), 0}}),
                 0x3FFFF, "4 Bytes geladen, aus 1 Segmenten", At(0, Run(1, 4))},
        LoadCase{"LastFlashByte", Elf({{1, 0, 0x0803FFFC, Run(1, 4), 0}}), 0x3FFFF,
                 "4 Bytes geladen, aus 1 Segmenten", At(0x3FFFC, Run(1, 4))},
        LoadCase{"NoLoadSegments", Elf({}), 0x3FFFF, "0 Bytes geladen, aus 0 Segmenten", {}},
        // Refused.
        LoadCase{"RamCodeOutside", Elf({{1, 0x20000000, 0x20000000, Run(1, 4), 0}}), 0x3FFFF,
                 "Code ist ausserhalb: 18000000", {}},
        LoadCase{"CrossesFlashEnd", Elf({{1, 0, 0x0803FFF0, Run(1, 32), 0}}), 0x3FFFF,
                 "Code ist ausserhalb: 00040000", {}},
        LoadCase{"BeyondTheImage", Elf({{1, 0, 0x081FFFF0, Run(1, 32), 0}}), 0xFFFFFFFF,
                 "Code ist ausserhalb: 00200000", {}},
        LoadCase{"NearTop4GiB", Elf({{1, 0, 0xFFFFFFF0, Run(1, 32), 0}}), 0xFFFFFFFF,
                 "Code ist ausserhalb: F7FFFFF0", {}},
        LoadCase{"Overlapping",
                 Elf({{1, 0, 0x08000000, Run(1, 16), 0}, {1, 0, 0x08000100, Run(1, 4), 0},
                      {1, 0, 0x0800000C, Run(1, 8), 0}}),
                 0x3FFFF, "ELF: Segmente 0 und 2 überlappen", {}},
        LoadCase{"Empty", "", 0x3FFFF, "keine ELF-Datei", {}},
        LoadCase{"BadMagic", With(kOne, 1, 'e'), 0x3FFFF, "keine ELF-Datei", {}},
        LoadCase{"HexFileNamedElf", ":00000001FF\r\n", 0x3FFFF, "keine ELF-Datei", {}},
        LoadCase{"HeaderCut", kOne.substr(0, 40), 0x3FFFF, "ELF: Dateikopf unvollständig", {}},
        LoadCase{"SixtyFourBit", With(kOne, 4, 2), 0x3FFFF, "ELF: keine 32-Bit-Datei", {}},
        LoadCase{"BigEndian", With(kOne, 5, 2), 0x3FFFF, "ELF: nicht Little-Endian", {}},
        LoadCase{"Relocatable", With(kOne, 16, 1), 0x3FFFF, "ELF: kein ausführbares Programm (Typ 1)", {}},
        LoadCase{"NotArm", With(kOne, 18, 62), 0x3FFFF, "ELF: nicht für ARM (Maschine 62)", {}},
        LoadCase{"ProgramHeadersCut", kOne.substr(0, 60), 0x3FFFF,
                 "ELF: Programmköpfe reichen über das Dateiende", {}},
        LoadCase{"ProgramHeaderTooShort", With(kOne, 42, 16), 0x3FFFF, "ELF: Programmkopf zu kurz", {}},
        LoadCase{"SegmentCut", kOne.substr(0, kOne.size() - 1), 0x3FFFF,
                 "ELF: Segment 0 reicht über das Dateiende", {}},
        // An offset that wraps in 32 bits still lies beyond the end.
        LoadCase{"SegmentOffsetWraps", [] {
                     std::string s = kOne;
                     // Overwrites the file offset in the first program header. 0xFFFFFFF8 plus 16
                     // bytes is 8 when cut to 32 bits, which would seem to lie inside the file, so
                     // the end has to be computed in a wider type or checked by subtraction.
                     Put32(s, 52 + 4, 0xFFFFFFF8);
                     return s;
                 }(),
                 0x3FFFF, "ELF: Segment 0 reicht über das Dateiende", {}}),
    CaseName);

class ElfFiles : public LoaderFixture {};

TEST_F(ElfFiles, ExtensionsInAnyCase) {
    for (const char* name : {"fw.elf", "fw.ELF", "fw.axf", "fw.Axf", "fw.out", "fw.OUT"}) {
        std::string msg;
        EXPECT_TRUE(Load(name, kOne, msg)) << name << ": " << msg;
        EXPECT_EQ(msg, "16 Bytes geladen, aus 1 Segmenten") << name;
    }
    std::string msg;
    // There is no content to hand to Load here, so the loader is called directly with a path where
    // no file was written.
    EXPECT_FALSE(LoadImageFile(Path("missing.elf"), msg));
    EXPECT_EQ(msg, "keine Datei");
}

// A file that cannot be opened yields an empty string, not an error, so callers check the size
// before they compare.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample was linked by GNU ld from the same source as its .bin.
TEST_F(ElfFiles, SampleEqualsItsBinary) {
    const std::string dir = BRENNWERK_SOURCE_DIR "/data/sample/";
    const std::string bin = ReadFile(dir + "blink-f103.bin");
    // Without this check an unreadable .bin would make the memcmp below compare zero bytes and
    // pass.
    ASSERT_EQ(bin.size(), 256u);
    std::string msg;
    ASSERT_TRUE(LoadImageFile(dir + "blink-f103.elf", msg)) << msg;
    EXPECT_EQ(msg, "256 Bytes geladen, aus 1 Segmenten");
    EXPECT_EQ(std::memcmp(ImageBuf, bin.data(), bin.size()), 0);
    // Everything behind the program must still be erased flash, so stray bytes written further up
    // are caught as well.
    EXPECT_TRUE(std::all_of(ImageBuf + bin.size(), ImageBuf + ImageSize, [](uint8_t b) { return b == 0xFF; }));
}

// Code, initialised data stored behind it (run from RAM), a gap and .bss,
// linked by GNU ld; objcopy's binary (gaps filled with 0xFF) is what the
// image must hold from the lowest load address on.
TEST_F(ElfFiles, LinkedProgramEqualsObjcopyBinary) {
    // The shell command fails when either tool is missing, and the test is then skipped rather
    // than failed.
    if (std::system("command -v arm-none-eabi-as >/dev/null && command -v arm-none-eabi-ld >/dev/null") != 0)
        GTEST_SKIP() << "binutils-arm-none-eabi is not installed";
    // The data is 9 bytes long, two words and one byte, so its length is not a multiple of four.
    // Its first word is stored as 44 33 22 11, the pattern searched for at the end.
    Write("prog.s",
          "  .syntax unified\n  .thumb\n"
          "  .section .vectors,\"a\"\n  .word 0x20005000, reset + 1\n"
          "  .text\nreset:\n  ldr r0, =value\n  ldr r1, [r0]\n  b reset\n"
          "  .section .rodata\n  .ascii \"Brennwerk\"\n"
          "  .data\nvalue:\n  .word 0x11223344, 0x55667788\n  .byte 0xAB\n"
          "  .bss\n  .space 64\n"
          "  .section .config,\"a\"\n  .word 0xC0FFEE00\n");
    // AT> FLASH gives .data a run address in RAM and a load address in flash behind .text. The
    // fixed address of .config leaves a gap in front of it, which has to read as 0xFF in the
    // image.
    Write("prog.ld",
          "MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K\n"
          "         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 20K }\n"
          "SECTIONS {\n"
          "  .text : { *(.vectors) *(.text*) *(.rodata*) } > FLASH\n"
          "  .data : { *(.data*) } > RAM AT> FLASH\n"
          "  .bss : { *(.bss*) } > RAM\n"
          "  .config 0x08000800 : { *(.config) } > FLASH\n"
          "}\n");
    // The opening quote is part of d, and each use closes it after the file name, so a folder name
    // with spaces stays one shell argument.
    const std::string d = "'" + dir_.string() + "/";
    const std::string build = "arm-none-eabi-as -mcpu=cortex-m3 -mthumb -o " + d + "prog.o' " + d +
                              "prog.s' && arm-none-eabi-ld -T " + d + "prog.ld' -o " + d + "prog.axf' " +
                              d + "prog.o' && objcopy -I elf32-little -O binary --gap-fill 0xFF " + d +
                              "prog.axf' " + d + "prog.bin'";
    ASSERT_EQ(std::system(build.c_str()), 0) << build;
    const std::string bin = ReadFile(Path("prog.bin"));
    // The last section starts at 0x800 and holds one 4-byte word, which gives 0x804. The check
    // also keeps the memcmp below from running on an empty file.
    ASSERT_EQ(bin.size(), 0x804u);  // .config sets the end

    std::string msg;
    ASSERT_TRUE(LoadImageFile(Path("prog.axf"), msg)) << msg;
    // Only the wording is checked, since the two counts depend on how ld divides the program into
    // segments.
    EXPECT_NE(msg.find(" Bytes geladen, aus "), std::string::npos) << msg;
    // The lowest load address is 0x08000000, image offset 0, so both can be compared from their
    // first byte. The gap matches because objcopy fills it with the same 0xFF that the cleared
    // image holds.
    EXPECT_EQ(std::memcmp(ImageBuf, bin.data(), bin.size()), 0);
    EXPECT_TRUE(std::all_of(ImageBuf + bin.size(), ImageBuf + ImageSize, [](uint8_t b) { return b == 0xFF; }));
    // The data's initial values sit in flash, not at their RAM address.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(ImageBuf), 0x100).find("\x44\x33\x22\x11"),
              std::string::npos);
}

}  // namespace
