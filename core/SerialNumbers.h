#pragma once
// Serial numbers for a production line: each programmed board gets the next
// number from a file, written into the image as 4 bytes little-endian.
#include <cstdint>
#include <optional>
#include <string>

#include "core/Job.h"
#include "core/Outcome.h"

class IStatusBar;

// Takes the number that `fileName` holds (decimal, the next one to give)
// and leaves the one after it there, durably, before it returns: under a
// lock on fileName + ".lock", through a synced temporary file renamed over
// the old one and a synced folder. So no number is ever given twice, not
// after a kill or a power loss either; a number taken by a run that then
// failed is skipped. False with a German text.
bool TakeSerialNumber(const std::string& fileName, uint32_t& number, std::string& error);

// True when the 4 bytes at `address` lie in the flash as the loaders
// accept it (offsets 0 to IniRec.FlashLen) and in ImageBuf.
bool SerialAddressInFlash(uint32_t address);
// "Seriennummer-Adresse 08100000 liegt nicht im Flash".
std::string SerialAddressText(uint32_t address);

// Writes `number` little-endian into ImageBuf at `address`.
bool PlaceSerialNumber(uint32_t address, uint32_t number, std::string& error);

// Takes the next number and places it into ImageBuf when the numbering is
// active, and notes it as the one given; shows "Seriennummer N". Otherwise the status holds why and nothing
// was sent to the chip: Range for an address outside the flash (no number
// is taken then), File when no number could be taken.
TFailure ApplySerialNumbering(IStatusBar& status, TSerialNumbering& numbering);
