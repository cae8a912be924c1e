#pragma once
// The chips of the shipped tables (data/targets.cfi, families.cfi,
// chipregs.cfi) as virtual chips: each with its family's erase units,
// worst-case times, commands and registers (sim/Families.h), wired as
// WiredChip is (reset on DTR, boot mode on RTS).
#include <gtest/gtest.h>

#include <string>

#include "sim/Families.h"
#include "tests/support/WiredChip.h"

inline const sim::FamilyTables& ShippedFamilyTables() {
    static const sim::FamilyTables tables = [] {
        sim::FamilyTables t;
        std::string error;
        EXPECT_TRUE(sim::LoadFamilyTables(BRENNWERK_SOURCE_DIR "/data", t, error)) << error;
        return t;
    }();
    return tables;
}

// Target `index` of the shipped list as its family's chip.
inline sim::ChipConfig FamilyChip(int index) {
    sim::ChipConfig cfg = WiredChip();
    std::string error;
    EXPECT_TRUE(sim::ApplyFamily(ShippedFamilyTables(), index, cfg, error)) << error;
    return cfg;
}

// The first target whose name holds `name` ("F407"), as FamilyChip.
inline sim::ChipConfig FamilyChip(const std::string& name) {
    const int k = sim::FindFamilyTarget(ShippedFamilyTables(), name);
    EXPECT_GE(k, 0) << name;
    return FamilyChip(k);
}
