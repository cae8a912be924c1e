#pragma once
// The chip families as virtual chips, from the same tables the host reads:
// the target list (product ID, flash, pages), families.cfi (erase command,
// global erase or none, erase and start-up times, sector layout, flash size
// code, Get Checksum, write-protection unit) and chipregs.cfi (where the
// flash size register and the unique ID are). `--family F407` is one entry
// of the target list with its family's row.
#include <string>
#include <vector>

#include "core/ChipFamilies.h"
#include "core/ChipRegTable.h"
#include "core/IniTargets.h"
#include "sim/ChipModel.h"

namespace sim {

struct FamilyTables {
    std::vector<TTargetRec> targets;
    std::vector<TChipFamily> families;
    std::vector<TChipRegs> regs;
};

// The folder the simulator reads the tables from: its own, where the build
// puts them, else the installed data folder beside it.
std::string DefaultTablesDir();
// targets.cfi, families.cfi and chipregs.cfi from `dir`; false with the
// reason when one of them is missing or holds no entry.
bool LoadFamilyTables(const std::string& dir, FamilyTables& tables, std::string& error);

// The entry for `name`: the first target whose name holds it, without
// regard to case ("F407", "f103xC", "STM32L476xE"), else the first target
// of the first family whose name holds it ("L1 Cat.4"). -1 when none does.
int FindFamilyTarget(const FamilyTables& tables, const std::string& name);

// Target `index` as the chip: its product ID and flash, its family's
// erase units, times (the datasheet's worst case, ChipTimings' others
// left), commands, bootloader version, flash size register and unique ID.
// False with the reason when the tables do not fit together.
bool ApplyFamily(const FamilyTables& tables, int index, ChipConfig& cfg, std::string& error);

// "STM32F405/F407xG (0413, 1024 KiB, 12 S)" and so on, for --list-families.
std::vector<std::string> FamilyNames(const FamilyTables& tables);

}  // namespace sim
