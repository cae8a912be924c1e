// The whole path from a file on disk: dispatch by extension, opening and
// reading, and the binary loader, which the other targets do not reach.
#include "fuzz/fuzz_common.h"

// First byte as in the other targets; its block bits choose the extension
// instead, since files are read in the loaders' own blocks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kNames[8] = {"fw.bin", "fw.BIN", "fw.hex", "fw.Hex",
                                          "fw.s19", "fw.S19", "fw.srec", "fw"};
    fuzzload::Configure(data[0]);
    const std::string path = fuzzload::ScratchDir() + "/" + kNames[data[0] & 7];
    fuzzload::WriteFile(path, data + 1, size - 1);

    std::string msg;
    LoadImageFile(path, msg);
    fuzzload::CheckMessage(msg);
    std::remove(path.c_str());
    return 0;
}
