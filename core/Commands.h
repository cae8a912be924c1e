#pragma once
// The user's commands without a window: program, verify, erase, blank
// check, read-out and AUTO (chip identification: Identification.h; the
// application start: Go.h).
// The window's handlers and brennwerk-cli both run these, so the two show
// the same texts. Each command writes its progress and its final text to
// the status line it is given, repainting where the window repaints.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Job.h"
#include "core/Outcome.h"

class TComPort;
class IStatusBar;

// --- programming commands -----------------------------------------------------
// `fileName` is the firmware file (.hex, .s19, .bin). The final text stands
// in `status` when they return, and in the outcome. When the status line
// asks for a stop, a command ends at the next block or wait with
// "abgebrochen ..." as its final text and TFailure::Stopped; the chip stays
// in its bootloader. The job carries what the commands need beyond the
// shared data (Job.h) and takes back what they found.

TOutcome ProgramCommand(TComPort& port, IStatusBar& status, TJob& job, const std::string& fileName);
// With job.VerifyByCrc, verify compares CRCs first (VerifyImageByChecksum).
TOutcome VerifyCommand(TComPort& port, IStatusBar& status, TJob& job, const std::string& fileName);
// Erase with mode 0..3 (EraRadio's items) and the page count.
TOutcome EraseCommand(TComPort& port, IStatusBar& status, TJob& job, int32_t mode, int32_t pageCount);
TOutcome BlankCommand(TComPort& port, IStatusBar& status, TJob& job);

// What a production line adds to AUTO; the window uses neither.
struct TAutoExtras {
    // Erase only the pages the image uses (FlashPageLayout, UsedPages), and
    // write and compare only the blocks that hold data, so a page outside
    // the image keeps what it holds.
    bool UsedPagesOnly = false;
    // Readout Protect at the end, once programmed and, when asked for,
    // verified; the final text then ends with ", Ausleseschutz gesetzt".
    bool ProtectRead = false;
    // The bootloader's Go to the flash start once all went well, on the
    // job's connection; the final text then ends with ", Programm
    // gestartet bei $<flash>".
    bool GoAfter = false;
};
// Load, erase, program and, when `verify`, compare; the times in the final
// text are milliseconds. A binary placed by job.BinaryAt erases only the
// pages it covers, from the page it begins on (an address inside a page is
// refused before anything is sent).
TOutcome AutoCommand(TComPort& port, IStatusBar& status, TJob& job, const std::string& fileName,
                     int32_t eraseMode, int32_t pageCount, bool verify,
                     const TAutoExtras& extras = {});

// Erase of the pages the image in `fileName` uses, in erase mode 0..3
// (1 and 3 lift only the write protection first: Readout Unprotect would
// erase the whole flash). Success: the erase's text + ": " + the pages.
TOutcome EraseUsedPagesCommand(TComPort& port, IStatusBar& status, TJob& job, int32_t mode,
                               const std::string& fileName);

// Erase of the pages or sectors that hold [address, address + length), in
// erase mode 0..3 as the used-page erase takes it. A range outside the
// flash is refused before anything is sent. Success: the erase's text +
// ": " + the pages.
TOutcome EraseRangeCommand(TComPort& port, IStatusBar& status, TJob& job, int32_t mode, uint32_t address,
                           uint32_t length);

// --- read-out --------------------------------------------------------------------

// The last offset to read, as typed into the read-out field ("bis 0001FFFF",
// "1ff"): upper case, parsing starts at the 4th character (of the 8-bit
// text; `text` is UTF-8) when the text holds "BIS" anywhere, every
// character that is not a hex digit is dropped.
// False when no digit is left or the number needs more than 64 bits.
bool ParseReadoutEnd(const std::string& text, uint64_t& number);
// The end offset v for a parsed number: 0 and numbers above 0x1FFFFF mean
// the whole flash (flashLen).
uint32_t ReadoutEnd(uint64_t number, uint32_t flashLen);

// Reads offsets 0..v from IniRec.Flash on into ReadBuf and writes them to
// `fileName`. An end beyond ReadBuf is cut to its 2 MiB, and the final text
// says so. The bytes go to a temporary file beside `fileName`, made before
// the chip is touched (one that cannot be made stops the command with
// nothing sent), and replace the file only once they are complete: the
// flash, the v bytes of a failed read, or nothing without a connection.
// Until then, and after a kill, the old file stays as it was; it stays so
// for good when nothing came from the chip (no connection, or the first
// block failed).
TOutcome ReadOutCommand(TComPort& port, IStatusBar& status, TJob& job, uint32_t v,
                        const std::string& fileName);

// Why [address, address + length) cannot be read as one range, or empty:
// no bytes, more than ReadBuf's 2 MiB, past 4 GiB, partly in and partly out
// of the flash, or partly in the option bytes of the job's chip (where its
// product ID is known). RAM and system memory are the bootloader's to judge.
std::string OutsideTheChip(const TJob& job, uint32_t address, uint64_t length);
// Reads [address, address + length) block by block into `fileName`, which
// is replaced as ReadOutCommand replaces it: the range, the blocks read
// before a failure, or nothing without a connection. A range the chip
// cannot have is refused before anything is sent. Success:
// "gelesen $<first> bis $<last>, fertig nach <ms> ms.".
TOutcome ReadRangeCommand(TComPort& port, IStatusBar& status, TJob& job, uint32_t address, uint32_t length,
                          const std::string& fileName);
