// Target list: any file loads without harm, and the list the window offers
// stays in step with the table. The input is the file's bytes, so the
// shipped targets.cfi is a seed; it is loaded in memory (LoadTargets is
// this around a file) to keep system calls out of the long runs.
#include <cstdio>
#include <vector>

#include "core/Cp1252.h"
#include "core/IniTargets.h"
#include "fuzz/fuzz_common.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "target list: %s\n", what);
    std::abort();
}

// The list text of an entry, built here on its own rather than with the
// program's text helpers, so that a fault in those shows as a difference.
std::string ListText(const TTargetRec& t) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " (%u K Flash ab $%08X) %d %c",
                  unsigned((t.FlEnde - t.Flash + 1u) / 1024u), unsigned(t.Flash), int(t.PageNum),
                  t.PageTyp);
    return t.Name + buf;
}

bool EmptyEntry(const TTargetRec& t) {
    return t.Name.empty() && t.PID == 0 && t.Flash == 0 && t.SecLen == 0 && t.FlEnde == 0 &&
           t.PageNum == 0 && t.PageTyp == 0 && t.Opts == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);

    // Leftovers of an earlier load must go; the list, which the caller
    // clears, is taken as given.
    Targets[TargetTableSize - 1].Name = "stale";
    Targets[TargetTableSize - 1].PageTyp = 'P';
    std::vector<std::string> list;
    LoadTargetsText(file, list);

    const int32_t count = LoadedTargets();
    if (count < 0 || count > TargetTableSize) Fail("entry count outside the table");
    if (list.size() != size_t(count)) Fail("list and table differ in length");
    if (count > 0 && TargetMax != count - 1) Fail("TargetMax is not the last entry");

    size_t from = 0;  // entries come in the order of their lines
    for (int k = 0; k < count; ++k) {
        const TTargetRec& t = Targets[k];
        if (t.FlEnde < t.Flash) Fail("first address above the last");
        if (t.Flash == 0 && t.FlEnde == 0xFFFFFFFFu) Fail("flash size does not fit 32 bits");
        if (t.PageTyp != 'P' && t.PageTyp != 'S' && t.PageTyp != '?') Fail("page kind");
        if (t.PageNum < 0) Fail("negative page count");
        if (t.Name.find_first_of(";\r\n") != std::string::npos)
            Fail("name holds a separator or a line end");
        if (!fuzzload::ValidUtf8(t.Name)) Fail("name is not UTF-8");
        if (list[k] != ListText(t)) Fail("list text not rebuilt from its entry");
        // The name is the text before a ';' of some later line.
        const std::string raw = Utf8ToCp1252(t.Name) + ";";
        const size_t at = file.find(raw, from);
        if (at == std::string::npos) Fail("name not found in the file, in order");
        from = at + raw.size();
    }
    for (int k = count; k < TargetTableSize; ++k)
        if (!EmptyEntry(Targets[k])) Fail("an entry beyond the loaded ones is not empty");
    return 0;
}
