#pragma once
// What changes when the program is installed rather than run from its own
// folder: where the settings file and the target list are found, and what to
// tell a user whom the serial device turns away.
//
// A program whose folder can be written (the build folder, a portable copy)
// keeps default.cfp and targets.cfi next to its executable. Otherwise, and
// always inside an installed tree (<prefix>/bin beside <prefix>/share/brennwerk,
// even when root could write there), default.cfp lives in the user's own
// folder and targets.cfi is taken from next to the executable, else from the
// user's folder, else from the installed data folder.
#include <cstdint>
#include <string>

struct TSettingsPlaces {
    std::string CfgDir;      // folder of default.cfp, ending with the delimiter
    std::string DefaultCfp;  // CfgDir + "default.cfp"
    std::string TargetsCfi;  // the target list to load; empty when none exists
    std::string ChipRegsCfi;  // chipregs.cfi, found as targets.cfi is; empty when none exists
    std::string FamiliesCfi;  // families.cfi, found as targets.cfi is; empty when none exists
    bool Portable = true;    // both files next to the executable
};

// The installed data folder that belongs to an executable folder
// (<prefix>/bin/ -> <prefix>/share/brennwerk/), whether it exists or not;
// empty when the folder is not an installed program folder.
std::string InstalledDataDir(const std::string& exeDir);

// The rule itself, for an executable folder, whether that folder can be
// written, and the user's settings folder (empty when there is none).
TSettingsPlaces ChooseSettingsPlaces(const std::string& exeDir, bool exeDirWritable,
                                     const std::string& userDir);

// The rule for this program, with the folders the platform reports.
TSettingsPlaces FindSettingsPlaces();

// The entries ports/COM<n> that lead a port number to a device or a serial
// server are looked for beside the executable, then in the folder of
// default.cfp: installed, that is the user's folder, which the user can
// write. The window and the command line both call this at start-up.
void LookForPortsBesideSettings(const TSettingsPlaces& places);

// Creates the folder of default.cfp when it is the user's and missing, so
// that a first start can write the file; true when the folder exists.
bool MakeSettingsFolder(const TSettingsPlaces& places);

// One line for a user who may not open the port's device: which group to
// join. Empty when the device is missing, accessible, or no group helps.
std::string SerialAccessHint(int32_t comNum);
