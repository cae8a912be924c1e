// ELF loader on arbitrary bytes: headers, program headers and segments that
// point anywhere, read from memory as the file loader reads from disk.
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzzload::Configure(data[0]);
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;
    const TElfRead read = [file, fileSize](uint64_t at, void* buf, size_t n) {
        if (at > fileSize || n > fileSize - at) return false;
        std::copy(file + at, file + at + n, static_cast<uint8_t*>(buf));
        return true;
    };
    std::string msg;
    const bool ok = LoadElfImage(read, fileSize, msg);
    fuzzload::CheckMessage(msg);
    // A refused file leaves nothing in the image.
    static uint8_t erased[ImageSize];
    if (erased[0] != 0xFF) std::memset(erased, 0xFF, ImageSize);
    if (!ok && std::memcmp(ImageBuf, erased, ImageSize) != 0) std::abort();
    return 0;
}
