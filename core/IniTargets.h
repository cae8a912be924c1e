#pragma once
// The target list targets.cfi: one entry per chip type, read once per run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TTargetRec {
    std::string Name;  // UTF-8 inside the program
    uint32_t PID = 0;
    uint32_t Flash = 0;
    uint32_t SecLen = 0;
    uint32_t FlEnde = 0;
    int32_t PageNum = 0;
    char PageTyp = 0;
    uint32_t Opts = 0;
};

constexpr int TargetTableSize = 256;
extern TTargetRec Targets[TargetTableSize];
extern int32_t TargetMax;

// Entry k holds a loaded target: it lies at or below TargetMax and is not
// the empty entry (a loaded entry's page kind is never the character 0).
bool TargetLoaded(int k);
// How many entries the last load filled (0 when the file is missing or
// holds none, which TargetMax alone cannot tell from one entry).
int32_t LoadedTargets();
// The first loaded target whose PID equals `productId`; -1 when none.
int FindTargetByPid(uint32_t productId);
// Copies target k into IniRec as the chip test does: FlashLen becomes the
// byte count FlEnde + 1 - Flash.
void TakeTargetFromChipTest(int k);

// Field readers over one line; `pos` is a 0-based index into the line and
// moves as the field rules say. A value that does not fit is limited to
// 0xFFFFFFFF (hex) or 2147483647 (decimal) and sets *overflow when given.
uint32_t ReadHexField(const std::string& line, size_t& pos, bool* overflow = nullptr);
int32_t ReadDecField(const std::string& line, size_t& pos, bool* overflow = nullptr);
char ReadPageType(const std::string& line, size_t& pos);

// A target list larger than this is no target list; it is not read.
constexpr uint64_t kMaxTargetFileBytes = uint64_t(1) << 20;

// The entries of a target list's bytes, at most TargetTableSize, by the
// rules of LoadTargetsText, with their list texts appended to `list` when
// given; the table itself is not touched.
std::vector<TTargetRec> ParseTargetList(const std::string& text, std::vector<std::string>* list = nullptr);

// Reads the file into Targets and appends one list text per entry to `list`
// (the window copies it into its chip-type combo box). Entries whose values
// do not fit (a field overflows, FlEnde below Flash, 4 GiB of flash) are
// skipped; entry lines beyond the 256th are ignored. List item k is always
// Targets[k]. A file that is no regular file or larger than
// kMaxTargetFileBytes yields no entries.
void LoadTargets(const std::string& fileName, std::vector<std::string>& list);
// The same over a file's bytes.
void LoadTargetsText(const std::string& text, std::vector<std::string>& list);
