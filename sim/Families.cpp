#include "sim/Families.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace sim {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Holds(const std::string& text, const std::string& part) {
    return !part.empty() && Lower(text).find(Lower(part)) != std::string::npos;
}

bool ReadTable(const std::string& path, std::string& bytes, std::string& error) {
    // The tables are a few dozen KiB; the host's readers take no more.
    if (platform::ReadRegularFile(path, uint64_t(1) << 20, bytes) == platform::FileStatus::Ok) return true;
    error = "cannot read " + path;
    return false;
}

}  // namespace

std::string DefaultTablesDir() {
    const std::string exe = platform::ExecutableDir();
    if (platform::FileExists(exe + "families.cfi")) return exe;
    // <prefix>/bin/ beside <prefix>/share/brennwerk/, as installed.
    const std::string installed = exe + ".." + platform::PathDelimiter() + "share" + platform::PathDelimiter() +
                                  "brennwerk" + platform::PathDelimiter();
    return platform::FileExists(installed + "families.cfi") ? installed : exe;
}

bool LoadFamilyTables(const std::string& dir, FamilyTables& tables, std::string& error) {
    std::string d = dir;
    if (!d.empty() && d.back() != '/' && d.back() != platform::PathDelimiter()) d += platform::PathDelimiter();
    std::string targets, families, regs;
    if (!ReadTable(d + "targets.cfi", targets, error) || !ReadTable(d + "families.cfi", families, error) ||
        !ReadTable(d + "chipregs.cfi", regs, error))
        return false;
    tables.targets = ParseTargetList(targets);
    tables.families = ParseChipFamilies(families);
    tables.regs = ParseChipRegs(regs);
    if (tables.targets.empty() || tables.families.empty() || tables.regs.empty()) {
        error = "no chips in the tables of " + d;
        return false;
    }
    return true;
}

int FindFamilyTarget(const FamilyTables& tables, const std::string& name) {
    for (size_t k = 0; k < tables.targets.size(); ++k)
        if (Holds(tables.targets[k].Name, name)) return int(k);
    for (const TChipFamily& f : tables.families) {
        if (!Holds(f.Name, name)) continue;
        for (size_t k = 0; k < tables.targets.size(); ++k)
            if (tables.targets[k].PID == f.Pid) return int(k);
    }
    return -1;
}

bool ApplyFamily(const FamilyTables& tables, int index, ChipConfig& cfg, std::string& error) {
    if (index < 0 || size_t(index) >= tables.targets.size()) {
        error = "no such chip";
        return false;
    }
    const TTargetRec& t = tables.targets[size_t(index)];
    const TChipFamily* f = FindChipFamily(tables.families, t.PID);
    const TChipRegs* r = FindChipRegs(tables.regs, t.PID);
    if (!f || !r) {
        error = t.Name + ": no row in families.cfi or chipregs.cfi";
        return false;
    }
    const uint32_t size = t.FlEnde - t.Flash + 1;
    std::vector<uint32_t> units;
    if (!FlashUnits(*f, size, uint32_t(t.PageNum), units)) {
        error = t.Name + ": the family's layout does not fit its flash";
        return false;
    }
    cfg.productId = uint16_t(t.PID);
    cfg.flashBase = t.Flash;
    cfg.flashSize = size;
    const bool equal = std::all_of(units.begin(), units.end(), [&](uint32_t u) { return u == units[0]; });
    cfg.pageSize = units[0];
    cfg.sectorSizes.clear();
    if (!equal) cfg.sectorSizes = units;
    // What one sector code of Write Protect covers, in erase units.
    const uint32_t wrp = f->WriteProtectUnit ? *f->WriteProtectUnit : (equal ? 4096 : 0);
    cfg.pagesPerSector = !equal || wrp <= units[0] ? 1 : wrp / units[0];

    cfg.version = f->Protocol;
    cfg.UseExtendedErase(f->EraseCommand == cmd::ExtendedErase);
    if (f->UnprotectMs == 0) {
        // No read-out protection of this kind (the H5's product state).
        auto& c = cfg.commands;
        c.erase(std::remove_if(c.begin(), c.end(),
                               [](uint8_t code) { return code == cmd::ReadoutProtect || code == cmd::ReadoutUnprotect; }),
                c.end());
    }
    cfg.UseGetChecksum(f->GetChecksum);
    cfg.massErase = f->MassErase;
    cfg.dualBank = false;

    // The worst case of each, the rest as ChipTimings::Realistic() has it.
    ChipTimings& tm = cfg.timing;
    tm.bootUs = Micros(f->StartupMs) * 1000;
    tm.sectorEraseUs.clear();
    tm.pageEraseUs = 0;
    for (const TUnitErase& e : f->UnitErase) {
        if (e.UnitBytes == 0)
            tm.pageEraseUs = Micros(e.Ms) * 1000;
        else
            tm.sectorEraseUs[e.UnitBytes] = Micros(e.Ms) * 1000;
    }
    if (tm.pageEraseUs == 0) tm.pageEraseUs = Micros(UnitEraseMs(*f, units[0])) * 1000;
    tm.massEraseUs = Micros(f->MassEraseMs) * 1000;
    tm.unprotectUs = Micros(f->UnprotectMs) * 1000;

    cfg.flashSizeRegAddr = r->FlashSizeAddr;
    cfg.flashSizeCode = f->FlashSize;
    cfg.uidWordAddrs.clear();
    if (r->UidAddrs.size() == 3)
        cfg.uidWordAddrs = r->UidAddrs;
    else
        cfg.uidAddr = r->UidAddrs[0];
    return true;
}

std::vector<std::string> FamilyNames(const FamilyTables& tables) {
    std::vector<std::string> names;
    for (const TTargetRec& t : tables.targets) {
        char pid[8];
        std::snprintf(pid, sizeof pid, "%04X", unsigned(t.PID & 0xFFFF));
        names.push_back(t.Name + " (" + pid + ", " + std::to_string((t.FlEnde - t.Flash + 1) / 1024) + " KiB, " +
                        std::to_string(t.PageNum) + " " + std::string(1, t.PageTyp) + ")");
    }
    return names;
}

}  // namespace sim
