#pragma once
// The option bytes of the chip on the port, through its bootloader: read
// (Read Memory of the family's option block) and written back with named
// fields changed (Write Memory to the block, after which the chip restarts).
// The block's layout and its codec are core/OptionBytes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Job.h"
#include "core/OptionBytes.h"
#include "core/Outcome.h"

class TComPort;
class IStatusBar;

// Connects (identifying the chip by Get ID when the job does not know its
// product ID yet) and reads the option block of its family into `report`.
// Final text: "Optionsbytes STM32F1 bei $1FFFF800, RDP-Stufe 0". A chip
// whose family's block is not known is a range failure; a chip that will
// not give its block (read-out protection) a chip failure.
TOutcome OptionsReadCommand(TComPort& port, IStatusBar& status, TJob& job, TOptionReport& report);

// Reads the block, applies the "NAME=VALUE" assignments (EncodeOptionBlock:
// what it refuses, RDP level 2 without `allowRdpLevel2` among it, is a
// range failure with nothing written), tells `warn` each of its warnings
// and writes the block back when a field changes. The chip then restarts:
// the bootloader is synchronised anew with the job's lines, and at RDP
// level 0 the block is read back and compared. Final text: "OK,
// Optionsbytes geschrieben: BOR_LEV 3 -> 1"; "Optionsbytes unverändert,
// nichts geschrieben" when no value changes.
TOutcome OptionsWriteCommand(TComPort& port, IStatusBar& status, TJob& job,
                             const std::vector<std::string>& assignments, bool allowRdpLevel2, const TNote& warn);
