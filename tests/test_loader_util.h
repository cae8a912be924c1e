#pragma once
// Helpers for the loader tests: a scratch folder for fixture files, record
// builders with correct checksums, and image inspection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Inifile.h"
#include "core/TextUtil.h"
#include "tests/support/TempDir.h"

namespace loadertest {

using Bytes = std::vector<uint8_t>;

// ":" count, address, type, data, checksum; sumDelta spoils the checksum.
inline std::string HexRec(uint8_t type, uint16_t address, const Bytes& data, int sumDelta = 0) {
    std::string s = ":" + Hex2(uint8_t(data.size())) + HexN(address, 4) + Hex2(type);
    uint32_t sum = uint32_t(data.size()) + (address >> 8) + (address & 0xFF) + type;
    for (uint8_t b : data) {
        s += Hex2(b);
        sum += b;
    }
    return s + Hex2(uint8_t(0x100 - (sum & 0xFF) + sumDelta));
}

// "S" kind, count, address (2, 3 or 4 bytes as the kind says), data, checksum.
inline std::string SRec(char kind, uint32_t address, const Bytes& data, int sumDelta = 0) {
    const int addressBytes = kind == '1' ? 2 : kind == '2' ? 3 : kind == '3' ? 4 : 2;
    const uint8_t count = uint8_t(addressBytes + data.size() + 1);
    std::string s = std::string("S") + kind + Hex2(count);
    uint32_t sum = count;
    for (int i = addressBytes - 1; i >= 0; --i) {
        const uint8_t b = uint8_t(address >> (8 * i));
        s += Hex2(b);
        sum += b;
    }
    for (uint8_t b : data) {
        s += Hex2(b);
        sum += b;
    }
    return s + Hex2(uint8_t(~sum + sumDelta));
}

inline std::string Join(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
    std::string out;
    for (const auto& l : lines) out += l + eol;
    return out;
}

// Offsets of ImageBuf that do not hold 0xFF, with their bytes.
inline std::vector<std::pair<uint32_t, uint8_t>> UsedBytes() {
    std::vector<std::pair<uint32_t, uint8_t>> out;
    for (uint32_t i = 0; i < ImageSize; ++i)
        if (ImageBuf[i] != 0xFF) out.emplace_back(i, ImageBuf[i]);
    return out;
}

// One fixture file and what loading it must give.
struct LoadCase {
    const char* name;
    std::string content;
    uint32_t flashLen;
    std::string msg;
    std::vector<std::pair<uint32_t, uint8_t>> bytes;  // expected image, success only
};

inline std::string CaseName(const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; }

// A scratch folder per test; settings set to a 256 KiB chip at 0x08000000.
class LoaderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<TempDir>("brennwerk-loader-");
        ASSERT_TRUE(scratch_->Ok());
        dir_ = scratch_->Path();
        ClearIniRec();
        IniRec.Flash = 0x08000000;
        IniRec.FlashLen = 0x3FFFF;
        LoadedBytes = 0;
    }
    void TearDown() override { scratch_.reset(); }

    // Names are UTF-8, as the program takes them.
    std::string Path(const std::string& name) const {
        return (dir_ / std::filesystem::u8path(name)).u8string();
    }

    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = Path(name);
        std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
        EXPECT_TRUE(out.is_open()) << path;
        out << content;
        return path;
    }

    // Writes the file and loads it through the dispatch, as the window does.
    bool Load(const std::string& name, const std::string& content, std::string& msg) {
        return LoadImageFile(Write(name, content), msg);
    }

    void ExpectFailure(const std::string& file, const LoadCase& c) {
        IniRec.FlashLen = c.flashLen;
        std::string msg;
        EXPECT_FALSE(Load(file, c.content, msg));
        EXPECT_EQ(msg, c.msg);
    }

    // Each file once as written (CR LF) and once with LF line ends.
    void ExpectSuccess(const std::string& file, const LoadCase& c) {
        std::string lf = c.content;
        for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
        for (const std::string& content : {c.content, lf}) {
            IniRec.FlashLen = c.flashLen;
            std::memset(ImageBuf, 0x00, ImageSize);  // the loader must clear it
            std::string msg;
            EXPECT_TRUE(Load(file, content, msg)) << msg;
            EXPECT_EQ(msg, c.msg);
            EXPECT_EQ(UsedBytes(), c.bytes);
        }
    }

    std::unique_ptr<TempDir> scratch_;
    std::filesystem::path dir_;
};

}  // namespace loadertest
