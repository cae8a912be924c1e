#pragma once
// Who the chip on the port is: the chip test's three queries decoded for the
// window's list and status line, and the short identification by Get ID
// alone with which the command line takes over the chip's entry of the
// target list.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Job.h"
#include "core/LoLevel.h"
#include "core/Outcome.h"

class TComPort;
class IStatusBar;

// The list line for a command code of the Get reply ("11 Read Memory"; an
// unknown code reads "A1 etc").
std::string CommandName(uint8_t code);

struct TChipReport {
    // False when the test stopped early; Status then says why, Failure
    // whether the bootloader did not answer at all (Connection), gave no
    // usable reply (Chip) or the user stopped it (Stopped), and Lines is
    // empty.
    bool Completed = false;
    TFailure Failure = TFailure::None;
    std::string Status;              // the status line
    std::vector<std::string> Lines;  // the bootloader's answers, decoded
    bool HaveId = false;             // the Get ID reply carried a product ID
    uint16_t ProductId = 0;
};

// Decodes the raw replies of Get, Get Version and Get ID (leading ACK
// included). Version and ID are only looked at when the Get reply lets the
// test go on.
TChipReport DecodeChipReplies(const std::string& get, const std::string& version,
                              const std::string& id);

// Opens the port (re-opening an open one), synchronises with `lines` and
// `waits` (the chip is not known yet), waits 500 ms and asks the three
// queries. Progress on `status`; the final text is in the report (the caller
// shows it). When the status line asks for a stop, the test ends before its
// next step: Failure Stopped, Status "abgebrochen".
TChipReport QueryChip(TComPort& port, IStatusBar& status, const TLinePlan& lines = TLinePlan(),
                      const TChipWaits& waits = TChipWaits());

// The loaded target for a chip with `productId` that answers on the port:
// the first with that PID, or, where several share it, the one of the size
// the chip's flash size register gives (read with Read Memory where
// `tables` say the family keeps it and how it counts; unreadable: the
// first). -1 when no target has the PID.
int PickTargetForChip(TComPort& port, const TChipTables* tables, uint16_t productId);

struct TChipIdentity {
    bool Connected = false;  // the bootloader answered the synchronisation
    bool HaveId = false;     // Get ID gave a product ID
    uint16_t ProductId = 0;
    int Target = -1;  // PickTargetForChip's
};

// Synchronises (unless the job's bootloader is synchronised already) and
// asks Get ID, without the chip test's pause and its other queries, and
// picks the target (PickTargetForChip, with the job's tables; without
// `bySize` the first with the PID, and nothing more is read). The chip
// stays in its bootloader; the job's chip gets the product ID and the
// target, and counts as synchronised once Get ID has answered, so that the
// job's command does not reset it again.
TChipIdentity IdentifyChip(TComPort& port, TJob& job, bool bySize = true);
// Takes the identified target into IniRec as the chip test does; the line
// that says which chip it is, or why the settings stay as they are.
std::string AdoptIdentifiedChip(const TChipIdentity& id);
