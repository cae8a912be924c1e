// Intel HEX loader on arbitrary text.
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const fuzzload::Setup setup = fuzzload::Configure(data[0]);
    TLineReader lines = fuzzload::MemoryLines(data + 1, size - 1, setup.block);
    std::string msg;
    LoadIntelHexLines(lines, msg);
    fuzzload::CheckMessage(msg);
    return 0;
}
