// Chip family table: any file parses without harm into rows that keep the
// table's bounds, and a row's layout tiles a flash or says it cannot,
// without growing past its limit. The shipped families.cfi is a seed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ChipFamilies.h"
#include "fuzz/fuzz_common.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "family table: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    const std::vector<TChipFamily> table = ParseChipFamilies(file);
    if (table.size() > kMaxFamilies) Fail("more rows than the limit");

    // Flash sizes from the input's first bytes, so the fuzzer steers them.
    uint32_t flash = 0;
    for (size_t i = 0; i < size && i < 4; ++i) flash = (flash << 8) | data[i];
    const uint32_t sizes[] = {flash, 512 * 1024, 2048 * 1024};
    // A few rows are enough to reach every rule, and keep each run short.
    for (size_t row = 0; row < table.size() && row < 8; ++row) {
        const TChipFamily& f = table[row];
        if (f.Name.empty() || !fuzzload::ValidUtf8(f.Name)) Fail("name");
        if (f.UnitErase.empty() || f.UnitErase.size() > kMaxFamilyListItems) Fail("erase times");
        if (f.Layout.size() > kMaxFamilyListItems) Fail("layout runs");
        if (f.MassErase != (f.MassEraseMs > 0)) Fail("global erase and its time disagree");
        if (f.EraseCommand != 0x43 && f.EraseCommand != 0x44) Fail("erase command");
        for (const TUnitErase& e : f.UnitErase)
            if (e.Ms == 0 || e.Ms > kMaxFamilyMs) Fail("erase time outside its range");
        for (uint32_t bytes : sizes) {
            std::vector<uint32_t> units;
            const bool ok = FlashUnits(f, bytes, 8, units);
            if (units.size() > kMaxFlashUnits) Fail("more units than the limit");
            uint64_t sum = 0;
            for (uint32_t u : units) sum += u;
            if (ok != (sum == bytes && bytes != 0)) Fail("units do not tile the flash they were asked for");
            if (!ok && !units.empty()) Fail("units left after a failure");
            for (uint32_t u : units)
                if (UnitEraseMs(f, u) == 0) Fail("a unit without an erase time");
        }
    }
    return 0;
}
