// The whole path from a file on disk: dispatch by extension, opening and
// reading, and the binary loader, which the other targets do not reach.
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "fuzz/fuzz_common.h"

namespace {

std::string ScratchDir() {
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

}  // namespace

// First byte as in the other targets; its block bits choose the extension
// instead, since files are read in the loaders' own blocks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kNames[8] = {"fw.bin", "fw.BIN", "fw.hex", "fw.Hex",
                                          "fw.s19", "fw.S19", "fw.srec", "fw"};
    fuzzload::Configure(data[0]);
    const std::string path = ScratchDir() + "/" + kNames[data[0] & 7];
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    std::string msg;
    LoadImageFile(path, msg);
    fuzzload::CheckMessage(msg);
    std::remove(path.c_str());
    return 0;
}
