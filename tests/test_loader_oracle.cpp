// Loads files that objcopy wrote from random data and compares the image
// with the data: Intel HEX with type-02 and type-04 records, S1, S2 and S3.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/test_loader_util.h"

namespace {

using namespace loadertest;

struct OracleCase {
    const char* name;
    const char* format;  // objcopy output format: ihex or srec
    const char* extra;   // further objcopy options
    uint32_t address;
    uint32_t size;
    uint32_t flashLen;
    const char* mustContain;  // the record kind this case is about
    bool lf;                  // rewrite objcopy's CR LF as LF
};

class Oracle : public LoaderFixture, public ::testing::WithParamInterface<OracleCase> {};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_P(Oracle, ImageEqualsTheData) {
    const OracleCase& c = GetParam();
    std::mt19937 rng(c.address ^ c.size);
    std::string data(c.size, '\0');
    for (char& ch : data) ch = char(rng());
    const std::string bin = Write("data.bin", data);

    const bool hex = std::string(c.format) == "ihex";
    const std::string out = Path(hex ? "fw.hex" : "fw.s19");
    const std::string cmd = "objcopy -I binary -O " + std::string(c.format) + " --change-addresses 0x" +
                            HexN(c.address, 8) + " " + c.extra + " '" + bin + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    std::string text = ReadFile(out);
    ASSERT_NE(text.find(c.mustContain), std::string::npos) << "objcopy wrote no " << c.mustContain;
    // objcopy closes low images with a start segment record (type 03),
    // which the loader refuses by design; the data is what is compared here.
    for (size_t p; (p = text.find(":04000003")) != std::string::npos;)
        text.erase(p, text.find('\n', p) + 1 - p);
    if (c.lf) text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    Write(hex ? "fw.hex" : "fw.s19", text);
    const long lines = std::count(text.begin(), text.end(), '\n');

    IniRec.FlashLen = c.flashLen;
    std::memset(ImageBuf, 0x00, ImageSize);
    std::string msg;
    ASSERT_TRUE(LoadImageFile(out, msg)) << msg;
    EXPECT_EQ(msg, std::to_string(c.size) + " Bytes geladen, nach " + std::to_string(lines) + " Zeilen");

    const uint32_t offset = c.address >= IniRec.Flash ? c.address - IniRec.Flash : c.address;
    ASSERT_LE(uint64_t(offset) + c.size, ImageSize);
    EXPECT_EQ(std::memcmp(ImageBuf + offset, data.data(), c.size), 0);
    EXPECT_TRUE(std::all_of(ImageBuf, ImageBuf + offset, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(ImageBuf + offset + c.size, ImageBuf + ImageSize,
                            [](uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(
    Objcopy, Oracle,
    ::testing::Values(
        OracleCase{"HexLinear", "ihex", "", 0x08000000, 300000, 0x7FFFF, ":02000004", false},
        // 64 KiB boundaries fall inside objcopy's 16-byte rows
        OracleCase{"HexLinearOddStart", "ihex", "", 0x0800FFF3, 140000, 0x7FFFF, ":02000004", true},
        OracleCase{"HexSegment", "ihex", "", 0x00012345, 100000, 0x7FFFF, ":02000002", false},
        OracleCase{"HexWholeImage", "ihex", "", 0x08000000, ImageSize, ImageSize - 1, ":02000004", false},
        OracleCase{"SRecS1", "srec", "", 0x00000400, 1000, 0x3FFFF, "\nS1", false},
        OracleCase{"SRecS2", "srec", "", 0x00010003, 100000, 0x3FFFF, "\nS2", true},
        OracleCase{"SRecS3", "srec", "", 0x08000000, 300000, 0x7FFFF, "\nS3", false},
        OracleCase{"SRecS3LongRecords", "srec", "--srec-forceS3 --srec-len 64", 0x08001001, 50000,
                   0x3FFFF, "\nS3", true},
        OracleCase{"SRecWholeImage", "srec", "", 0x08000000, ImageSize, ImageSize - 1, "\nS3", false}),
    [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

}  // namespace
