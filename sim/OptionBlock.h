#pragma once
// The virtual chip's option bytes, modelled from the same facts as the
// host's codec (core/OptionBytes): each family's block where its reference
// manual places it, as the chip leaves the factory, and the read-out
// protection and write protection it holds. A product ID the codec does
// not know gets the STM32F1's block, the model's own default chip.
#include <cstdint>
#include <vector>

#include "core/OptionBytes.h"

namespace sim {

// The family whose block the chip has.
const TOptionFamily& OptionFamilyOf(uint16_t pid);
// The block as a new chip carries it.
std::vector<uint8_t> FactoryOptionBytes(uint16_t pid);
// 0, 1 or 2 as the chip loads the block.
int OptionRdpLevel(uint16_t pid, const std::vector<uint8_t>& block);
// The protection as Readout Protect and Readout Unprotect leave it: level 1
// or level 0, the complement written with it. A block at level 2 stays.
void SetOptionRdp(uint16_t pid, std::vector<uint8_t>& block, bool protect);
// The write protection per sector (true: protected) into and out of the
// block, for the families that keep one bit per sector (F0, F1, F3: the
// WRP bytes, F4: nWRP; a cleared bit protects). The L4 and G0 keep page
// areas instead: there the block and the sectors stay apart, and both
// return false.
bool SectorsIntoOptions(uint16_t pid, const std::vector<bool>& sectors, std::vector<uint8_t>& block);
bool SectorsFromOptions(uint16_t pid, const std::vector<uint8_t>& block, std::vector<bool>& sectors);

}  // namespace sim
