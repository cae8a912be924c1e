#pragma once
// Device operations over the whole image or the whole flash. Each reports
// progress on the status line and returns its outcome as a result text.
#include <cstdint>
#include <string>

class TComPort;
class IStatusBar;

// Used length of ImageBuf: last byte that is not 0xFF, plus 1, rounded up to
// a multiple of 4; 0 for an empty image.
uint32_t UsedImageLength();

// The result of an operation that was stopped on the user's request:
// "abgebrochen", then " bei $" and the offset or address of the block it
// had reached, in the numbers its progress texts show.
std::string StoppedText();
std::string StoppedText(uint32_t at);
bool IsStopped(const std::string& result);

void ProgramImage(TComPort& port, IStatusBar& status, std::string& result);
void VerifyImage(TComPort& port, IStatusBar& status, std::string& result);
void EraseChip(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status,
               std::string& result);
void BlankCheck(TComPort& port, IStatusBar& status, std::string& result);
