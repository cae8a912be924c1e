#pragma once
// What one job needs beyond the shared data (IniRec, Targets, the buffers,
// LastMsg): how its block loops treat blocks, the serial numbering, what
// this run knows of the chip on the port, and how verify compares. A front
// end makes one per job (a button, a command, a board of the station),
// hands it to the commands and reads back what they found.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/ChipRegisters.h"
#include "core/LineSequence.h"

struct TChipTables;

// How the block loops of program, verify, blank check and read-out treat
// their blocks. The window leaves both at their defaults: no retry, every
// block sent.
struct TBlockRules {
    // A block whose write or read fails is tried again after a new
    // synchronisation, up to this many times per block.
    int32_t Retries = 0;
    // Retries taken in this job.
    int32_t RetriesUsed = 0;
    // Blocks of the image that hold only 0xFF are neither written nor
    // compared: after an erase of the used pages only, they may lie in a
    // page that was kept.
    bool SkipBlankBlocks = false;
};

// The numbering that `program` and `auto` apply once the image is loaded
// and before the chip is touched: each board gets the next number from
// File, written into the image at Address as 4 bytes little-endian.
struct TSerialNumbering {
    bool Active = false;
    uint32_t Address = 0;
    std::string File;
    // The number may replace bytes of the image; otherwise an address on
    // the image's data is refused (it would corrupt the firmware).
    bool Overwrite = false;
    std::optional<uint32_t> Given;  // the number this job's board got
};

// What this run knows of the chip on the port: found out by the
// identification (the command line, the window's chip test) or, in the
// window, the chip type chosen. Its family's facts follow from the product
// ID (ChipTables.h).
struct TChipOnPort {
    std::optional<uint16_t> ProductId;
    // The target for that PID; where several share it, the one whose size
    // the chip's flash size register names.
    int Target = -1;
    std::optional<TUniqueId> UniqueId;  // as the bytes stand in memory
    // The bootloader answered on this port in this run and nothing has
    // reset the chip since: the next connection need not reset and
    // synchronise again (a second 0x7F would reach a synchronised
    // bootloader as a command byte). Only the command line sets it.
    bool Synced = false;
};

// Told why a verify by CRC reads the flash back after all.
using TNote = std::function<void(const std::string&)>;

struct TJob {
    // The chip families and registers the front end loaded; none: the
    // protocol's own waits, the flash counted from its start.
    const TChipTables* Facts = nullptr;
    TBlockRules Blocks;
    // The user's own line sequences for entering and leaving the
    // bootloader; empty: the settings' codes (the window's case).
    TLinePlan Lines;
    // The job's connection keeps the reset pulse and the settling time when
    // no reset line is wired (the window's sequence); the command line,
    // whose user has put the chip into its bootloader, leaves them out.
    bool SettleWithoutReset = true;
    TSerialNumbering Serial;
    TChipOnPort Chip;
    // A raw binary (.bin) goes to this flash address instead of the flash
    // start; program, verify and AUTO then begin there and leave the flash
    // below alone. The other formats carry their own addresses.
    std::optional<uint32_t> BinaryAt;
    // Verify compares the chip's CRC first (Get Checksum) and tells CrcNote
    // when it has to read back instead.
    bool VerifyByCrc = false;
    TNote CrcNote;
    // The data bytes of the image, once the command has loaded its file.
    std::optional<uint32_t> ImageBytes;
};
