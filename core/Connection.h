#pragma once
// The bootloader connection of a job.
#include "core/Job.h"

class TComPort;

// The erase sequence's words for a chip that did not answer the
// synchronisation; the protection commands and Go use them too.
constexpr const char* kNoConnectionText = "keine Verbindung zum Chip";

// ConnectBootloader with the job's lines, unless job.Chip.Synced says the
// bootloader on this port is synchronised already: then nothing is sent
// and LastMsg keeps the text of that synchronisation. Either way the mark
// is used up, since what follows may reset the chip.
bool ConnectForJob(TComPort& port, TJob& job);

// After a command that restarts the chip (the protection commands, a write
// of the option bytes): up to four synchronisations with the job's lines.
// The callers' text for a failure is kNoConnectionText.
bool Resync(TComPort& port, const TJob& job);
