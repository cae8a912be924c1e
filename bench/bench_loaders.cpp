// Load times of the Intel HEX and S-record loaders on 2 MiB images.
//   bench_loaders [--hex=FILE] [--srec=FILE] [benchmark options]
//       times LoadIntelHex / LoadSRecords on the files (made up here from
//       random data when not given)
//   bench_loaders --once FILE [--expect=BIN]
//       one load through LoadImageFile, as a process of its own, so that it
//       can be timed like objcopy; with --expect the image is compared with
//       the raw data
// bench/loaders-vs-objcopy.sh drives both against objcopy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/Inifile.h"
#include "core/TextUtil.h"
#include "tests/support/TempDir.h"

namespace {

constexpr uint32_t kFlash = 0x08000000;

void Settings() {
    IniRec.Flash = kFlash;
    IniRec.FlashLen = ImageSize - 1;
}

std::vector<uint8_t> RandomImage() {
    std::vector<uint8_t> data(ImageSize);
    std::mt19937 rng(5);
    for (auto& b : data) b = uint8_t(rng());
    return data;
}

// 16 data bytes a line, as objcopy writes them.
std::string MakeHex(const std::vector<uint8_t>& data) {
    std::string out;
    auto record = [&](uint8_t type, uint16_t addr, const uint8_t* p, size_t n) {
        uint32_t sum = uint32_t(n) + (addr >> 8) + (addr & 0xFF) + type;
        out += ":" + Hex2(uint8_t(n)) + HexN(addr, 4) + Hex2(type);
        for (size_t i = 0; i < n; ++i) {
            out += Hex2(p[i]);
            sum += p[i];
        }
        out += Hex2(uint8_t(0x100 - (sum & 0xFF))) + "\r\n";
    };
    for (size_t at = 0; at < data.size(); at += 16) {
        const uint32_t a = kFlash + uint32_t(at);
        if ((a & 0xFFFF) == 0) {
            const uint8_t upper[2] = {uint8_t(a >> 24), uint8_t(a >> 16)};
            record(4, 0, upper, 2);
        }
        record(0, uint16_t(a), data.data() + at, 16);
    }
    out += ":00000001FF\r\n";
    return out;
}

std::string MakeSRec(const std::vector<uint8_t>& data) {
    std::string out = "S00600004844521B\r\n";
    for (size_t at = 0; at < data.size(); at += 16) {
        const uint32_t a = kFlash + uint32_t(at);
        uint32_t sum = 21 + (a >> 24) + ((a >> 16) & 0xFF) + ((a >> 8) & 0xFF) + (a & 0xFF);
        out += "S315" + Hex8(a);
        for (size_t i = 0; i < 16; ++i) {
            out += Hex2(data[at + i]);
            sum += data[at + i];
        }
        out += Hex2(uint8_t(~sum)) + "\r\n";
    }
    out += "S70508000000F2\r\n";
    return out;
}

std::string WriteTemp(const std::string& name, const std::string& text) {
    // Removed with the program's statics at its end.
    static const TempDir dir("brennwerk-bench-");
    if (!dir.Ok()) std::abort();
    const std::string path = dir.File(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

void RunLoader(benchmark::State& state, bool (*load)(const std::string&, std::string&),
               const std::string& file) {
    Settings();
    std::string msg;
    for (auto _ : state) {
        LoadedBytes = 0;
        if (!load(file, msg)) {
            state.SkipWithError(msg.c_str());
            break;
        }
        benchmark::DoNotOptimize(ImageBuf[0]);
    }
    state.SetBytesProcessed(state.iterations() * FileSize(file));
    state.SetLabel(msg);
}

int Once(const std::string& file, const std::string& expect) {
    Settings();
    std::string msg;
    const bool ok = LoadImageFile(file, msg);
    std::printf("%s\n", msg.c_str());
    if (!ok) return 1;
    if (!expect.empty()) {
        std::FILE* f = std::fopen(expect.c_str(), "rb");
        std::vector<uint8_t> raw(ImageSize + 1);
        const size_t n = f != nullptr ? std::fread(raw.data(), 1, raw.size(), f) : 0;
        if (f != nullptr) std::fclose(f);
        if (n != ImageSize || std::memcmp(raw.data(), ImageBuf, ImageSize) != 0) {
            std::printf("image differs from %s\n", expect.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string hex, srec, once, expect;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--hex=", 0) == 0) hex = a.substr(6);
        else if (a.rfind("--srec=", 0) == 0) srec = a.substr(7);
        else if (a.rfind("--expect=", 0) == 0) expect = a.substr(9);
        else if (a == "--once" && i + 1 < argc) once = argv[++i];
        else rest.push_back(argv[i]);
    }
    if (!once.empty()) return Once(once, expect);

    if (hex.empty() || srec.empty()) {
        const std::vector<uint8_t> data = RandomImage();
        if (hex.empty()) hex = WriteTemp("image.hex", MakeHex(data));
        if (srec.empty()) srec = WriteTemp("image.s19", MakeSRec(data));
    }
    benchmark::RegisterBenchmark("LoadIntelHex/2MiB", RunLoader, LoadIntelHex, hex)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LoadSRecords/2MiB", RunLoader, LoadSRecords, srec)
        ->Unit(benchmark::kMillisecond);

    int n = int(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
