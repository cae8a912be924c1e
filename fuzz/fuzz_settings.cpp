// Configuration file round trip. Whatever a file holds, the record the
// reader makes of it must survive the writer: read, write, read, write gives
// the same record twice and the same file twice, and the written file has
// the writer's form (twenty lines, eight-column keyword fields, CR LF, in
// the record's order). The input is the file's bytes, so real .cfp files
// are the seeds. The round trip runs in memory (ReadConfig and WriteConfig
// are these two halves around a file), so that a long run is millions of
// executions rather than millions of system calls.
#include <cstdio>

#include "core/Cp1252.h"
#include "core/IniSettings.h"
#include "fuzz/fuzz_common.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "settings round trip: %s\n", what);
    std::abort();
}

// The keyword fields in the order the writer puts them.
const char* const kFields[20] = {
    "BAUD    ", "COM     ", "RESET   ", "BOOT    ", "APSTART ", "UNLOCK  ", "CHIPNAM ",
    "FLASH   ", "FLENG   ", "PAGES   ", "PAGETYP ", "INI     ", "HEX     ", "LABER   ",
    "SCRNPL  ", "SCRNPT  ", "SCRNPH  ", "SCRNPW  ", "COMSCAN ", "AUTOVFY ",
};

void SameRecord(const TIniRec& a, const TIniRec& b) {
#define SAME(f) \
    if (!(a.f == b.f)) Fail("field " #f " differs after the round trip")
    SAME(BaudNum);
    SAME(ComNum);
    SAME(ResetNum);
    SAME(BootNum);
    SAME(ChipName);
    SAME(Flash);
    SAME(FlashLen);
    SAME(PageNum);
    SAME(PageTyp);
    SAME(Appstart);
    SAME(Entsperr);
    SAME(LaberBaud);
    SAME(Inifilename);
    SAME(Hexfilename);
    SAME(iLeft);
    SAME(iTop);
    SAME(iHeight);
    SAME(iWidth);
    SAME(iScan);
    SAME(iVerify);
#undef SAME
}

// Twenty CR LF lines, each opening with its keyword field; text values are
// the record's texts in Windows-1252, and no value may carry a line end.
void CheckForm(const std::string& file, const TIniRec& r) {
    size_t at = 0;
    std::string values[20];
    for (int k = 0; k < 20; ++k) {
        const size_t lf = file.find('\n', at);
        if (lf == std::string::npos) Fail("fewer than twenty lines");
        if (lf == at || file[lf - 1] != '\r') Fail("a line does not end in CR LF");
        const std::string line = file.substr(at, lf - 1 - at);
        if (line.compare(0, 8, kFields[k]) != 0) Fail("keyword field out of place");
        values[k] = line.substr(8);
        at = lf + 1;
    }
    if (at != file.size()) Fail("something after the twentieth line");
    if (Cp1252ToUtf8(values[6]) != r.ChipName) Fail("CHIPNAM value");
    if (Cp1252ToUtf8(values[11]) != r.Inifilename) Fail("INI value");
    if (Cp1252ToUtf8(values[12]) != r.Hexfilename) Fail("HEX value");
    if (values[10].size() != 1 || values[10][0] != r.PageTyp) Fail("PAGETYP value");
    if (values[18] != (r.iScan ? "1" : "0") || values[19] != (r.iVerify ? "1" : "0"))
        Fail("check box values");
    // The numbers: decimal, no leading zeros or blanks, nothing hexadecimal.
    for (int k : {0, 1, 2, 3, 4, 5, 7, 8, 9, 13, 14, 15, 16, 17}) {
        const std::string& v = values[k];
        size_t i = (!v.empty() && v[0] == '-') ? 1 : 0;
        if (i == v.size()) Fail("empty number");
        if (v[i] == '0' && v.size() > i + 1) Fail("leading zero");
        for (; i < v.size(); ++i)
            if (v[i] < '0' || v[i] > '9') Fail("number with other characters");
    }
}

void RoundTrip(const std::string& input, void (*base)()) {
    base();
    ReadConfigText(input);
    const TIniRec r1 = IniRec;
    for (const std::string* t : {&r1.ChipName, &r1.Inifilename, &r1.Hexfilename})
        if (!fuzzload::ValidUtf8(*t)) Fail("a text field is not UTF-8");
    const std::string w1 = ConfigText();
    CheckForm(w1, r1);

    // The written file alone must carry the record: read it over the same
    // start as the first read, not over what that read produced.
    base();
    ReadConfigText(w1);
    const TIniRec r2 = IniRec;
    SameRecord(r1, r2);
    if (ConfigText() != w1) Fail("the two written files differ");
}

// Two starts: an empty record, and the start-up values with a window
// geometry, which a file without a usable geometry must leave alone.
void Empty() { ClearIniRec(); }
void Startup() {
    ClearIniRec();
    SetStartupValues();
    IniRec.iLeft = 40;
    IniRec.iTop = 30;
    IniRec.iHeight = 600;
    IniRec.iWidth = 800;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // One start per input (the length picks it), which halves the cost of
    // an execution; mutations change lengths all the time.
    RoundTrip(input, size & 1 ? Startup : Empty);
    return 0;
}
