#pragma once
// Read-out and write protection: setting and lifting them on the chip, and
// the sectors a Write Protect names.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Job.h"
#include "core/Outcome.h"

class TComPort;
class IStatusBar;

enum class TProtection { ReadOn, WriteOn, ReadOff, WriteOff };

// "0-3,7" or "all": the sector codes for Write Protect (0..255, each once,
// in the order given). False for anything else.
bool ParseSectorList(const std::string& text, std::vector<uint8_t>& sectors);
// The sector codes of Write Protect for the whole flash in IniRec, counted
// from the chip's base and at most 256: the family's unit (its sectors, or
// so many KiB each); for a family that does not say, the sectors of a
// sector-organised chip (PageTyp 'S'), otherwise one code per 4 KiB.
std::vector<uint8_t> AllSectors(const TJob& job);

// Connects, sends the protection command (sectors only for WriteOn) and
// synchronises again after the chip's restart. Texts:
// "OK, Ausleseschutz ist gesetzt", "OK, Schreibschutz ist gesetzt für
// Sektor ..", "OK, Ausleseschutz ist aufgehoben, Flash gelöscht", "OK,
// Schreibschutz ist aufgehoben"; the failures as the erase sequence words
// them for the unprotect commands. Read protection is confirmed by a Read
// Memory after the restart: a chip that acknowledged the command but still
// reads (or, lifted, still refuses) fails with "Fehler beim Readout
// Protect: Flash bleibt lesbar" ("... Unprotect: Flash bleibt gesperrt").
TOutcome ProtectionCommand(TComPort& port, IStatusBar& status, TJob& job, TProtection what,
                           const std::vector<uint8_t>& sectors = {});
