#pragma once
// The virtual chip most tests talk to: reset on DTR (settings code 1, "DTR
// hi"), boot mode on RTS (code 3, "RTS hi"), and an unwired boot pin that
// would start the application, so every bootloader entry needs the line.
#include <cstdint>

#include "sim/ChipModel.h"

inline sim::ChipConfig WiredChip(uint32_t flashSize = 128 * 1024, bool extendedErase = false) {
    sim::ChipConfig cfg;
    cfg.flashSize = flashSize;
    cfg.resetWire = sim::Wire::DtrHi;
    cfg.bootWire = sim::Wire::RtsHi;
    cfg.bootStrapBootloader = false;
    cfg.UseExtendedErase(extendedErase);
    return cfg;
}
