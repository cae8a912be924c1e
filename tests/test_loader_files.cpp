// Binary loader, the dispatch by extension, missing and unreadable files,
// and the block-wise line reader under the text loaders.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/Inifile_Reader.h"
#include "tests/test_loader_util.h"

namespace {

using namespace loadertest;

// --- binary ----------------------------------------------------------------

struct BinCase {
    const char* name;
    uint32_t size;
    uint32_t flashLen;
    const char* error;  // nullptr: loads
};

class BinaryLoad : public LoaderFixture, public ::testing::WithParamInterface<BinCase> {};

TEST_P(BinaryLoad, ChecksTheLengthFirst) {
    const BinCase& c = GetParam();
    IniRec.FlashLen = c.flashLen;
    std::string data(c.size, '\0');
    for (uint32_t i = 0; i < c.size; ++i) data[i] = char(i * 7 + i / 251);
    std::memset(ImageBuf, 0x00, ImageSize);
    LoadedBytes = 0;

    std::string msg;
    const std::string path = Write("fw.bin", data);
    const bool ok = LoadImageFile(path, msg);
    if (c.error == nullptr) {
        EXPECT_TRUE(ok) << msg;
        EXPECT_EQ(msg, path + " gelesen. " + std::to_string(c.size) + " Bytes");
        EXPECT_EQ(std::memcmp(ImageBuf, data.data(), c.size), 0);
        EXPECT_TRUE(std::all_of(ImageBuf + c.size, ImageBuf + ImageSize, [](uint8_t b) { return b == 0xFF; }));
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(msg, c.error);
        EXPECT_TRUE(std::all_of(ImageBuf, ImageBuf + ImageSize, [](uint8_t b) { return b == 0xFF; }));
    }
    EXPECT_EQ(LoadedBytes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryLoad,
    ::testing::Values(BinCase{"Empty", 0, 0x3FFFF, nullptr},
                      BinCase{"WholeChip", 0x400, 0x3FF, nullptr},
                      BinCase{"OneByteTooMany", 0x401, 0x3FF, "Datei ist zu groß für diesen Chip"},
                      // FlashLen + 1 must not wrap to 0 for the largest limit.
                      BinCase{"WholeImage", ImageSize, 0xFFFFFFFF, nullptr},
                      BinCase{"LargerThanImage", ImageSize + 1, 0xFFFFFFFF, "Datei ist zu groß"}),
    [](const ::testing::TestParamInfo<BinCase>& info) { return std::string(info.param.name); });

// --- dispatch --------------------------------------------------------------

// One content that each loader reads differently: the HEX loader stops at
// its end record, the S-record loader reads both lines, the binary loader
// takes the bytes.
const std::string kProbe = ":00000001FF\n" + SRec('1', 0x0400, {0xAB}) + "\n";

struct ExtCase {
    const char* name;
    const char* kind;  // "hex", "s19", "bin" or "none"
};

class Dispatch : public LoaderFixture, public ::testing::WithParamInterface<ExtCase> {};

TEST_P(Dispatch, ChoosesTheLoaderByExtension) {
    std::filesystem::create_directories(dir_ / "v1.hex");
    const std::string path = Write(GetParam().name, kProbe);
    std::string msg;
    const bool ok = LoadImageFile(path, msg);
    const std::string kind = GetParam().kind;
    std::string expected = "...falsche Datei-Endung";
    if (kind == "hex") expected = "0 Bytes geladen, nach 1 Zeilen";
    if (kind == "s19") expected = "1 Bytes geladen, nach 2 Zeilen";
    if (kind == "bin") expected = path + " gelesen. " + std::to_string(kProbe.size()) + " Bytes";
    EXPECT_EQ(msg, expected);
    EXPECT_EQ(ok, kind != "none");
}

INSTANTIATE_TEST_SUITE_P(Names, Dispatch,
                         ::testing::Values(ExtCase{"fw.hex", "hex"}, ExtCase{"fw.Hex", "hex"},
                                           ExtCase{"fw.HEX", "hex"}, ExtCase{"fw.s19", "s19"},
                                           ExtCase{"fw.S19", "s19"}, ExtCase{"fw.bin", "bin"},
                                           ExtCase{"fw.BiN", "bin"}, ExtCase{"fw.v2.hex", "hex"},
                                           ExtCase{"fw.s28", "none"}, ExtCase{"fw.srec", "none"},
                                           ExtCase{"fw", "none"}, ExtCase{"fw.", "none"},
                                           ExtCase{"fw.hex.txt", "none"},
                                           // the dot of a folder is no extension
                                           ExtCase{"v1.hex/fw", "none"}),
                         [](const ::testing::TestParamInfo<ExtCase>& i) {
                             std::string name;
                             for (const char* p = i.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The one rule for firmware names, which the window's command-line argument
// and the loader dispatch both use: the extension of the last component.
TEST(FirmwareNames, ExtensionOfTheLastPathComponent) {
    struct Case {
        std::string name;
        const char* ext;
        bool firmware;
    };
    const std::vector<Case> cases = {
        {"fw.hex", ".hex", true},   {"FW.S19", ".s19", true},      {"fw.BiN", ".bin", true},
        {"a.elf", ".elf", true},    {"a.AXF", ".axf", true},       {"a.out", ".out", true},
        {"a.cfp", ".cfp", false},   {"fw", "", false},             {"fw.", ".", false},
        {"v1.hex/fw", "", false},   {"dir.x/fw.hex", ".hex", true},
#ifdef _WIN32
        // Windows paths: a folder's or a drive's dot is no extension either.
        {"C:\\fw.v2\\blink", "", false}, {"C:\\Firmware\\blink.HEX", ".hex", true},
        {"C:fw.v2", ".v2", false},         {"D:blink.bin", ".bin", true},
#else
        // Elsewhere a backslash is part of the name.
        {"fw.v2\\blink", ".v2\\blink", false},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExtension(c.name), c.ext) << c.name;
        EXPECT_EQ(IsFirmwareFile(c.name), c.firmware) << c.name;
    }
}

using LoadersTest = LoaderFixture;

// The count restarts with every load through the dispatch.
TEST_F(LoadersTest, EachLoadCountsFromZero) {
    const std::string path = Write("fw.s19", Join({SRec('1', 0, {1, 2, 3})}));
    std::string msg;
    ASSERT_TRUE(LoadImageFile(path, msg));
    ASSERT_TRUE(LoadImageFile(path, msg));
    EXPECT_EQ(msg, "3 Bytes geladen, nach 1 Zeilen");
}

// Names are UTF-8; on Windows they must reach the file system as such, not
// in the ANSI code page.
TEST_F(LoadersTest, NamesWithUmlautsLoadWithEveryLoader) {
    std::filesystem::create_directories(dir_ / std::filesystem::u8path("Grüße"));
    for (const char* name : {"Grüße/fw-ä.hex", "Grüße/fw-ö.s19", "Grüße/fw-ß.bin"}) {
        const std::string path = Write(name, kProbe);
        std::string msg;
        EXPECT_TRUE(LoadImageFile(path, msg)) << name << ": " << msg;
        EXPECT_NE(msg, "keine Datei") << name;
    }
}

TEST_F(LoadersTest, MissingFileOrFolderIsNoFile) {
    std::filesystem::create_directories(dir_ / "folder.hex");
    using Loader = bool (*)(const std::string&, std::string&);
    for (Loader load : {Loader(LoadIntelHex), Loader(LoadSRecords), Loader(LoadBinary)}) {
        for (const std::string& name : {Path("missing.hex"), Path("folder.hex"), std::string()}) {
            std::string msg = "unchanged";
            EXPECT_FALSE(load(name, msg)) << name;
            EXPECT_EQ(msg, "keine Datei") << name;
        }
    }
    std::string msg;
    EXPECT_FALSE(LoadImageFile(Path("missing.s19"), msg));
    EXPECT_EQ(msg, "keine Datei");
}

#ifndef _WIN32
// Firmware names that are no regular files are refused at once with the
// unreadable text, never read to their end or waited on.
TEST_F(LoadersTest, PipesDevicesAndLinkLoopsAreUnreadable) {
    namespace fs = std::filesystem;
    ASSERT_EQ(mkfifo(Path("pipe.hex").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("pipe.s19").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ / "zero.bin");
    fs::create_symlink("/dev/zero", dir_ / "zero.hex");
    fs::create_symlink("loop.s19", dir_ / "loop.s19");
    for (const char* name : {"pipe.hex", "pipe.s19", "zero.bin", "zero.hex", "loop.s19"}) {
        std::string msg;
        EXPECT_FALSE(LoadImageFile(Path(name), msg)) << name;
        EXPECT_EQ(msg, "Datei kann nicht gelesen werden") << name;
    }
}
#endif  // _WIN32

// A read error part-way is reported as such, never as the end of the file
// (HEX) or as success (S-records).
TEST(TextLoaders, ReadErrorIsAnError) {
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = 0x3FFFF;
    const std::string hex = Join({HexRec(0, 0, {1, 2, 3})});
    const std::string srec = Join({SRec('1', 0, {1, 2, 3})});
    using Parse = bool (*)(TLineReader&, std::string&);
    for (auto [parse, text] : {std::pair<Parse, std::string>{LoadIntelHexLines, hex},
                               std::pair<Parse, std::string>{LoadSRecordLines, srec}}) {
        bool given = false;
        TLineReader lines([&, text = text](char* buf, size_t n) -> long {
            if (given) return -1;
            given = true;
            const size_t k = std::min(n, text.size());
            std::memcpy(buf, text.data(), k);
            return long(k);
        });
        std::string msg;
        EXPECT_FALSE(parse(lines, msg));
        EXPECT_EQ(msg, "Datei kann nicht gelesen werden");
    }
}

// --- line reader -----------------------------------------------------------

std::vector<std::string> ReadAll(const std::string& text, size_t block) {
    size_t at = 0;
    TLineReader lines(
        [&](char* buf, size_t n) -> long {
            const size_t k = std::min(n, text.size() - at);
            std::memcpy(buf, text.data() + at, k);
            at += k;
            return long(k);
        },
        block);
    std::vector<std::string> out;
    std::string_view line;
    while (lines.Next(line)) out.emplace_back(line.substr(0, TLineReader::kMaxLine));
    EXPECT_FALSE(lines.Failed());
    return out;
}

// Lines that cross block boundaries come out whole, at any block size.
TEST(LineReader, SameLinesForEveryBlockSize) {
    const std::string longLine(TLineReader::kMaxLine + 900, 'x');
    const std::string text = "a\r\n\r\n\nbc\rd\n" + longLine + "\r\nafter\n\r\ntail\r";
    const std::vector<std::string> expected = {
        "a", "", "", "bc\rd", longLine.substr(0, TLineReader::kMaxLine), "after", "", "tail"};
    for (size_t block : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(4096), size_t(1) << 20})
        EXPECT_EQ(ReadAll(text, block), expected) << "block " << block;

    EXPECT_EQ(ReadAll("", 3), std::vector<std::string>{});
    EXPECT_EQ(ReadAll("\n", 3), std::vector<std::string>{""});
    EXPECT_EQ(ReadAll("one\ntwo\n", 3), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
