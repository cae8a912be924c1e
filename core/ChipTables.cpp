#include "core/ChipTables.h"

#include <algorithm>

#include "core/IniTargets.h"

TChipTables LoadChipTables(const std::string& familiesCfi, const std::string& chipRegsCfi) {
    TChipTables facts;
    facts.Families = LoadChipFamilies(familiesCfi);
    facts.Regs = LoadChipRegs(chipRegsCfi);
    return facts;
}

const TChipFamily* JobFamily(const TJob& job) {
    if (!job.Facts || !job.Chip.ProductId) return nullptr;
    return FindChipFamily(job.Facts->Families, *job.Chip.ProductId);
}

TChipWaits WaitsFor(const TChipTables* facts, const TChipFamily* family) {
    TChipWaits w;
    if (!family) {
        if (facts)
            for (const TChipFamily& f : facts->Families) w.StartupMs = std::max(w.StartupMs, f.StartupMs);
        return w;
    }
    uint32_t unit = 0;
    for (const TUnitErase& e : family->UnitErase) unit = std::max(unit, e.Ms);
    w.StartupMs = family->StartupMs;
    w.GlobalEraseMs = std::max(w.GlobalEraseMs, family->MassEraseMs);
    w.PageEraseMs = std::max(w.PageEraseMs, unit);
    w.ChipPageMs = unit;
    w.UnprotectMs = std::max(w.UnprotectMs, family->UnprotectMs);
    w.RestartMs = family->UnprotectMs;
    return w;
}

TChipWaits JobWaits(const TJob& job) { return WaitsFor(job.Facts, JobFamily(job)); }

uint32_t JobFlashBase(const TJob& job) {
    if (TargetLoaded(job.Chip.Target)) return Targets[job.Chip.Target].Flash;
    return kDefaultFlashBase;
}

bool JobFlashLayout(const TJob& job, std::vector<TFlashPage>& pages, std::string& why) {
    return FlashPageLayout(pages, why, JobFamily(job), JobFlashBase(job));
}
