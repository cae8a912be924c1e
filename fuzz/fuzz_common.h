#pragma once
// Shared by the fuzz targets: settings from the first input byte, a line
// reader over memory, checks on the message every load must give, and a
// scratch folder for the target that reads real files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/Inifile.h"
#include "core/Inifile_Reader.h"

namespace fuzzload {

// First byte: bits 0-5 the reader's block size - 1 (so lines cross block
// boundaries at every position), bits 6-7 the chip size. The flash start is
// fixed; the limit decides whether offsets beyond the image are reachable.
struct Setup {
    size_t block;
};

inline Setup Configure(uint8_t config) {
    static const uint32_t kLimits[4] = {0x3FFFF, 0x1FFFFF, 0x3FFFFF, 0xFFFFFFFF};
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = kLimits[config >> 6];
    LoadedBytes = 0;
    return Setup{size_t(config & 0x3F) + 1};
}

inline TLineReader MemoryLines(const uint8_t* data, size_t size, size_t block) {
    return TLineReader(
        [data, size, at = size_t(0)](char* buf, size_t n) mutable -> long {
            const size_t k = n < size - at ? n : size - at;
            std::memcpy(buf, data + at, k);
            at += k;
            return long(k);
        },
        block);
}

inline bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = uint8_t(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Every load ends with a text for the status line, in UTF-8.
inline void CheckMessage(const std::string& msg) {
    if (msg.empty() || !ValidUtf8(msg)) std::abort();
}

// A private folder for the run (in memory where the system offers it),
// removed when the fuzzer exits.
inline const std::string& ScratchDir() {
    static std::string dir;
    if (dir.empty()) {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/brennwerk-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    return dir;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

}  // namespace fuzzload
