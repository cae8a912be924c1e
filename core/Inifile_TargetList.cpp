// The target list's lines, read without the table: the field readers and
// the entries of a file's bytes (Inifile_Targets.cpp fills Targets from
// them). Self-contained, so that the virtual chip reads the same list.
#include "core/Cp1252.h"
#include "core/IniTargets.h"
#include "core/TextUtil.h"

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

std::vector<TTargetRec> ParseTargetList(const std::string& text, std::vector<std::string>* list) {
    std::vector<TTargetRec> entries;
    for (const std::string& line : SplitLines(text)) {
        if (!IsEntryLine(line)) continue;
        // The table is full: later entries have no place, and the list must
        // not offer what the table does not hold.
        if (entries.size() >= size_t(TargetTableSize)) break;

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
        if (list)
            list->push_back(t.Name + " (" + Dec(kib) + " K Flash ab $" + Hex8(t.Flash) + ") " +
                            Dec(t.PageNum) + " " + std::string(1, t.PageTyp));
        entries.push_back(std::move(t));
    }
    return entries;
}

