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

void ProgramImage(TComPort& port, IStatusBar& status, std::string& result);
void VerifyImage(TComPort& port, IStatusBar& status, std::string& result);
void EraseChip(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status,
               std::string& result);
void BlankCheck(TComPort& port, IStatusBar& status, std::string& result);
