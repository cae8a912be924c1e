#pragma once
// Device operations over the whole image or the whole flash. Each reports
// progress on the status line and returns its outcome: the failure kind,
// the result text and where it stopped.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Job.h"
#include "core/Outcome.h"

#include "core/Status.h"

class TComPort;

// Used length of ImageBuf: last byte that is not 0xFF, plus 1, rounded up to
// a multiple of 4; 0 for an empty image.
uint32_t UsedImageLength();
// The image offset where the job's image begins: that of its BinaryAt
// address, else 0.
uint32_t ImageBegin(const TJob& job);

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

// --- the one block loop ----------------------------------------------------------
// Program, verify, blank check and read-out go through their range in blocks
// of up to kBlockSize bytes the same way: a stop before a block ends the loop
// ("abgebrochen bei $" + the block's position in the texts' numbers), each
// block's step is shown with its numbers, a block of only 0xFF is passed
// when the rules skip blank blocks and the loop may, and a failed exchange
// is tried again after a new synchronisation as often as the rules allow.
struct TBlockSteps {
    TStage Stage;
    std::string Label;      // the step's text before the position: "programmiere $"
    uint32_t TextBase = 0;  // added to a block's offset in its texts (IniRec.Flash: addresses)
    uint32_t End = 0;       // the blocks cover offsets 0 to End - 1 ...
    bool WholeBlocks = false;   // ... in whole blocks (the last may reach past End), else cut at End
    bool MaySkipBlank = false;  // the image's blank blocks may be passed (program, verify)
    uint32_t Begin = 0;         // the first block starts here; the progress counts from it
};
// The exchange for the block at offset `start`; false with its failure text.
using TBlockTransfer = std::function<bool(uint32_t start, uint32_t n, std::string& error)>;
// The outcome of a block whose exchange failed for good.
using TBlockFailed = std::function<TOutcome(uint32_t start, const std::string& error)>;
// Looks at a block that came through; an outcome ends the loop.
using TBlockCheck = std::function<std::optional<TOutcome>(uint32_t start, uint32_t n)>;
// Nothing when every block came through, else the outcome that ended it.
// The job gives the block rules and, for a retry's synchronisation, the
// chip's lines and waits.
std::optional<TOutcome> RunBlocks(TComPort& port, IStatusBar& status, TJob& job, const TBlockSteps& steps,
                                  const TBlockTransfer& transfer, const TBlockFailed& failed,
                                  const TBlockCheck& check = {});
// Read Memory of a block into ReadBuf (ReadBase must be IniRec.Flash).
TBlockTransfer ReadBlock(TComPort& port);

// The job gives the block rules (retries, blank blocks skipped), where a
// binary placed at an address begins (the image below it is not touched
// or compared) and, for the operations that connect, whether the
// bootloader is synchronised.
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
// One more try for a failed block, when the job's rules allow it: a new
// synchronisation with the job's lines and waits, and `tries` and the
// rules' RetriesUsed count up. False: give up.
bool RetryBlock(TComPort& port, TJob& job, int32_t& tries);
