#include "core/IniTargets.h"

#include "core/Cp1252.h"
#include "core/IniSettings.h"
#include "core/TextUtil.h"
#include "platform/Files.h"

TTargetRec Targets[TargetTableSize];
int32_t TargetMax = 0;

namespace {

void SkipBlanks(const std::string& line, size_t& pos) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
}

void StepOverSeparator(const std::string& line, size_t& pos) {
    if (pos < line.size() && line[pos] == ';') ++pos;
}

bool IsEntryLine(const std::string& line) {
    if (line.empty() || line[0] == ';') return false;
    const size_t first = line.find(';');
    return first != std::string::npos && first + 1 < line.size();
}

}  // namespace

uint32_t ReadHexField(const std::string& line, size_t& pos, bool* overflow) {
    SkipBlanks(line, pos);
    uint64_t value = 0;
    bool over = false;
    while (pos < line.size()) {
        const char c = line[pos];
        if (const int d = HexDigitValue(c); d >= 0) {
            value = (value << 4) | uint32_t(d);
            if (value > 0xFFFFFFFFu) {
                over = true;
                value &= 0xFFFFFFFFu;  // keep the shift bounded; the result is limited below
            }
        } else if (c != ' ' && c != '-') {
            break;
        }
        ++pos;
    }
    StepOverSeparator(line, pos);
    if (overflow && over) *overflow = true;
    return over ? 0xFFFFFFFFu : uint32_t(value);
}

int32_t ReadDecField(const std::string& line, size_t& pos, bool* overflow) {
    SkipBlanks(line, pos);
    int64_t value = 0;
    bool over = false;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        value = value * 10 + (line[pos] - '0');
        if (value > 0x7FFFFFFF) {
            over = true;
            value = 0x7FFFFFFF;
        }
        ++pos;
    }
    StepOverSeparator(line, pos);
    if (overflow && over) *overflow = true;
    return int32_t(value);
}

char ReadPageType(const std::string& line, size_t& pos) {
    SkipBlanks(line, pos);
    const char c = pos < line.size() ? line[pos] : ' ';
    return (c == 'S' || c == 'P') ? c : '?';
}

void LoadTargets(const std::string& fileName, std::vector<std::string>& list) {
    // Only a regular file of sensible size: a pipe or a device named here
    // must not hang the start of the program. Anything else loads nothing.
    std::string text;
    if (platform::ReadRegularFile(fileName, kMaxTargetFileBytes, text) != platform::FileStatus::Ok)
        text.clear();
    LoadTargetsText(text, list);
}

void LoadTargetsText(const std::string& text, std::vector<std::string>& list) {
    for (auto& t : Targets) t = TTargetRec{};

    int i = 0;
    for (const std::string& line : SplitLines(text)) {
        if (!IsEntryLine(line)) continue;
        // The table is full: later entries have no place, and the list must
        // not offer what the table does not hold.
        if (i >= TargetTableSize) break;

        const size_t semi = line.find(';');
        size_t pos = semi + 1;
        TTargetRec t;
        t.Name = Cp1252ToUtf8(line.substr(0, semi));
        bool over = false;
        t.PID = ReadHexField(line, pos, &over);
        t.Flash = ReadHexField(line, pos, &over);
        t.SecLen = ReadHexField(line, pos, &over);
        t.FlEnde = ReadHexField(line, pos, &over);
        t.Opts = ReadHexField(line, pos, &over);
        t.PageNum = ReadDecField(line, pos, &over);
        t.PageTyp = ReadPageType(line, pos);

        // An entry whose size is not defined would give the settings a
        // wrapped flash length; it is not offered at all.
        if (over || t.FlEnde < t.Flash || (t.Flash == 0 && t.FlEnde == 0xFFFFFFFFu)) continue;

        const uint32_t kib = (t.FlEnde - t.Flash + 1) / 1024;
        list.push_back(t.Name + " (" + Dec(kib) + " K Flash ab $" + Hex8(t.Flash) + ") " +
                       Dec(t.PageNum) + " " + std::string(1, t.PageTyp));
        Targets[i] = std::move(t);
        TargetMax = i;
        ++i;
    }
}

bool TargetLoaded(int k) {
    return k >= 0 && k <= TargetMax && k < TargetTableSize && Targets[k].PageTyp != 0;
}

int32_t LoadedTargets() {
    int32_t n = 0;
    while (TargetLoaded(n)) ++n;
    return n;
}

int FindTargetByPid(uint32_t productId) {
    for (int k = 0; TargetLoaded(k); ++k)
        if (Targets[k].PID == productId) return k;
    return -1;
}

void TakeTargetFromChipTest(int k) {
    if (k < 0 || k >= TargetTableSize) return;
    const TTargetRec& t = Targets[k];
    IniRec.ChipName = t.Name;
    IniRec.Flash = t.Flash;
    IniRec.FlashLen = t.FlEnde + 1 - t.Flash;  // the byte count
    IniRec.PageNum = t.PageNum;
    IniRec.PageTyp = t.PageTyp;
}
