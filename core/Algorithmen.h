#pragma once
// Device operations over the whole image or the whole flash. Each reports
// progress on the status line and returns its outcome: the failure kind,
// the result text and where it stopped.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// How the block loops of program, verify, blank check and read-out treat
// their blocks. The window leaves both at their defaults: no retry, every
// block sent.
struct TBlockRules {
    // A block whose write or read fails is tried again after a new
    // synchronisation, up to this many times per block.
    int32_t Retries = 0;
    // Retries taken since the caller last set it to 0.
    int32_t RetriesUsed = 0;
    // Blocks of the image that hold only 0xFF are neither written nor
    // compared: after an erase of the used pages only, they may lie in a
    // page that was kept.
    bool SkipBlankBlocks = false;
};
extern TBlockRules BlockRules;

TOutcome ProgramImage(TComPort& port, IStatusBar& status);
TOutcome VerifyImage(TComPort& port, IStatusBar& status);
// True when a raw Get reply (leading ACK included) lists the command code.
bool ListsCommand(const std::string& getReply, uint8_t code);
// Verify by the chip's CRC: when its Get reply lists Get Checksum (0xA1),
// compares the chip's CRC over the used length of the image with the
// image's own (the length is a multiple of 4, and ImageBuf reads 0xFF past
// the data, as the erased flash does). A match gives VerifyImage's success
// text with " per CRC " and the CRC. Otherwise `note` is told why (not
// listed, the command failed, the CRCs differ) and VerifyImage reads back,
// so a difference is still named by its offset.
TOutcome VerifyImageByChecksum(TComPort& port, IStatusBar& status,
                               const std::function<void(const std::string&)>& note);
TOutcome EraseChip(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status);
// EraseChip's sequence with the listed pages erased in place of the
// global or page-by-page erase (Erase or Extended Erase, whichever the
// chip lists). Modes 1 and 3 lift only the write protection: Readout
// Unprotect would erase the whole flash. Success: "OK, Chip ist gelöscht, "
// + how many pages.
TOutcome ErasePageListChip(TComPort& port, int32_t mode, const std::vector<uint32_t>& pages,
                           IStatusBar& status);
TOutcome BlankCheck(TComPort& port, IStatusBar& status);
// After a command that restarts the chip (the protection commands): up to
// four synchronisations. The callers' text for a failure is
// kNoConnectionText.
bool Resync(TComPort& port);
constexpr const char* kNoConnectionText = "keine Verbindung zum Chip";
// One more try for a failed block, when BlockRules allow it: a new
// synchronisation, and `tries` counts up. False: give up.
bool RetryBlock(TComPort& port, int32_t& tries);
