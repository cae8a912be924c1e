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
// lock that belongs to the file itself (the file `fileName` leads to after
// every link, plus ".lock"), through a synced temporary file renamed over
// that file and a synced folder. So no number is ever given twice, not
// after a kill or a power loss, nor to two runs that name the file
// differently (one through a link); a number taken by a run that then
// failed is skipped. False with a German text.
bool TakeSerialNumber(const std::string& fileName, uint32_t& number, std::string& error);

// Whether TakeSerialNumber could take a number now, without taking one:
// the file holds a number that is not the last, and its folder takes the
// new file. False with the text TakeSerialNumber would give.
bool SerialFileUsable(const std::string& fileName, std::string& error);

// True when all 4 bytes at `address` lie in the flash (IniRec.Flash,
// IniRec.FlashLen bytes) and in ImageBuf.
bool SerialAddressInFlash(uint32_t address);
// "Seriennummer-Adresse 08100000 liegt nicht im Flash (08000000 + 00020000)".
std::string SerialAddressText(uint32_t address);
// True when any of the 4 bytes at `address` holds data of the image (a
// byte other than 0xFF, the erased value a firmware leaves in a slot kept
// free for the number). The address must lie in ImageBuf.
bool SerialAddressInImageData(uint32_t address);
// "Seriennummer-Adresse 08000100 liegt in den Daten der Firmware".
std::string SerialInDataText(uint32_t address);

// Writes `number` little-endian into ImageBuf at `address`.
bool PlaceSerialNumber(uint32_t address, uint32_t number, std::string& error);

// Takes the next number and places it into ImageBuf when the numbering is
// active, and notes it as the one given; shows "Seriennummer N". Otherwise
// the status holds why and nothing was sent to the chip: Range for an
// address outside the flash or on the image's data without
// numbering.Overwrite (no number is taken then), File when no number could
// be taken.
TFailure ApplySerialNumbering(IStatusBar& status, TSerialNumbering& numbering);
