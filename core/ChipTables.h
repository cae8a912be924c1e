#pragma once
// What the program knows of chips beyond the target list: the families
// (families.cfi) and where their registers are (chipregs.cfi), loaded once
// per run, and what follows from them for a job: the chip's family, how
// long to wait for it, and where its flash begins.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ChipFamilies.h"
#include "core/ChipRegTable.h"
#include "core/FlashLayout.h"
#include "core/Job.h"
#include "core/LoLevel.h"

struct TChipTables {
    std::vector<TChipFamily> Families;
    std::vector<TChipRegs> Regs;
};

// A file that is missing or unreadable gives no rows; the program then
// works with the protocol's own waits.
TChipTables LoadChipTables(const std::string& familiesCfi, const std::string& chipRegsCfi);

// The family of the job's chip, when its product ID is known and listed.
const TChipFamily* JobFamily(const TJob& job);

// The waits for a chip of `family`: the protocol's own, raised to the
// chip's worst case (a page: its longest unit). Without a family (the chip
// is not known yet): the protocol's own, and the start-up of the slowest
// family in `facts`, since any of them may be on the port.
TChipWaits WaitsFor(const TChipTables* facts, const TChipFamily* family);
TChipWaits JobWaits(const TJob& job);

// Where the chip's flash begins: the flash start of its target, or, for a
// chip not known, where every listed bootloader keeps it.
uint32_t JobFlashBase(const TJob& job);
// The pages of the flash in IniRec counted from the job's chip's base, with
// its family's layout (FlashPageLayout).
bool JobFlashLayout(const TJob& job, std::vector<TFlashPage>& pages, std::string& why);
