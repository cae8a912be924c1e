#pragma once
// A firmware file checked without a chip: loaded as the window's "..." next
// to the firmware field loads it, with the same texts.
#include <string>

#include "core/Outcome.h"

class IStatusBar;

// Final text: the file name + " " + the loader's text; "Err: " + the
// loader's text; or the name + " gibt es nicht!". Failure File unless loaded.
TOutcome CheckCommand(IStatusBar& status, const std::string& fileName);
