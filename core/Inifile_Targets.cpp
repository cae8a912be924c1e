#include "core/IniTargets.h"

#include "core/IniSettings.h"
#include "platform/Files.h"

TTargetRec Targets[TargetTableSize];
int32_t TargetMax = 0;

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
    std::vector<TTargetRec> entries = ParseTargetList(text, &list);
    // TargetMax is the index of the last entry stored; a file without
    // entries leaves it as it was.
    for (size_t i = 0; i < entries.size(); ++i) {
        Targets[i] = std::move(entries[i]);
        TargetMax = int32_t(i);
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
