#pragma once
// Device operations over the whole image or the whole flash. Each reports
// progress on the status line and returns its outcome: the failure kind,
// the result text and where it stopped.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Job.h"
#include "core/Outcome.h"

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

// Chip addresses are 32 bits: `bytes` bytes from `start` on must end at
// 0xFFFFFFFF at the latest, or the next block would go to address 0. The
// operations refuse such a range before they send anything.
bool FitsBelow4GiB(uint32_t start, uint64_t bytes);
// The failure text for a range that does not fit.
std::string Beyond4GiBText(uint32_t start, uint64_t bytes);
// The bytes that the blank check reads from IniRec.Flash on: the flash
// length (at most ReadBuf's 2 MiB) in whole blocks.
uint64_t BlankCheckBytes();

// The job gives the block rules (retries, blank blocks skipped) and, for
// the operations that connect, whether the bootloader is synchronised.
TOutcome ProgramImage(TComPort& port, IStatusBar& status, TJob& job);
TOutcome VerifyImage(TComPort& port, IStatusBar& status, TJob& job);
// True when a raw Get reply (leading ACK included) lists the command code.
bool ListsCommand(const std::string& getReply, uint8_t code);
// Verify by the chip's CRC: when its Get reply lists Get Checksum (0xA1),
// compares the chip's CRC over the used length of the image with the
// image's own (the length is a multiple of 4, and ImageBuf reads 0xFF past
// the data, as the erased flash does). A match gives VerifyImage's success
// text with " per CRC " and the CRC. Otherwise the job's CrcNote is told
// why (not listed, the command failed, the CRCs differ) and VerifyImage
// reads back, so a difference is still named by its offset.
TOutcome VerifyImageByChecksum(TComPort& port, IStatusBar& status, TJob& job);
TOutcome EraseChip(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status, TJob& job);
// EraseChip's sequence with the listed pages erased in place of the
// global or page-by-page erase (Erase or Extended Erase, whichever the
// chip lists). Modes 1 and 3 lift only the write protection: Readout
// Unprotect would erase the whole flash. Success: "OK, Chip ist gelöscht, "
// + how many pages.
TOutcome ErasePageListChip(TComPort& port, int32_t mode, const std::vector<uint32_t>& pages,
                           IStatusBar& status, TJob& job);
// Opens the port first (re-opening an open one), as the window's blank
// check does, unless the job's bootloader is synchronised already.
TOutcome BlankCheck(TComPort& port, IStatusBar& status, TJob& job);
// One more try for a failed block, when the rules allow it: a new
// synchronisation, and `tries` and rules.RetriesUsed count up. False: give up.
bool RetryBlock(TComPort& port, TBlockRules& rules, int32_t& tries);
