#pragma once
// The bootloader connection of a job.
#include <cstdint>

#include "core/Job.h"
#include "core/LoLevel.h"

class TComPort;

// The erase sequence's words for a chip that did not answer the
// synchronisation; the protection commands and Go use them too.
constexpr const char* kNoConnectionText = "keine Verbindung zum Chip";

// ConnectBootloader with the job's lines, waits (its chip's start-up time,
// or the slowest family's while the chip is not known) and settling rule,
// unless job.Chip.Synced says the bootloader on this port is synchronised
// already: then nothing is sent and LastMsg keeps the text of that
// synchronisation. Either way the mark is used up, since what follows may
// reset the chip.
bool ConnectForJob(TComPort& port, TJob& job);

// After a command that restarts the chip (the protection commands, a write
// of the option bytes): at least four synchronisations with the job's lines
// and waits, and more while `coverMs` have not passed since the first, for
// a chip that is still busy erasing. The callers' text for a failure is
// kNoConnectionText.
bool Resync(TComPort& port, const TJob& job, uint32_t coverMs = 0);
