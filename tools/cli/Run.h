#pragma once
// One run of brennwerk-cli on one port: the settings and the target list
// loaded once, the port set up once, and jobs on it (one, or board after
// board for the station). The commands' functions (CommandTable.cpp) get
// the run with the job in work.
#include <cstdio>
#include <string>
#include <vector>

#include "core/ChipRegisters.h"
#include "core/ChipTables.h"
#include "core/ComPort.h"
#include "core/Installed.h"
#include "core/IniSettings.h"
#include "core/Identification.h"
#include "core/Job.h"
#include "core/Outcome.h"
#include "tools/cli/CommandTable.h"

namespace cli {

struct Options;
class ConsoleStatus;

struct TRun {
    TRun(const Options& options, const CommandDef& def) : o(options), command(def) {}

    const Options& o;
    const CommandDef& command;
    TSettingsPlaces places;
    std::vector<std::string> targetTexts;  // the target list's texts, item k for Targets[k]
    TChipTables facts;                     // families.cfi and chipregs.cfi, for every job
    TIniRec settings;                      // as loaded; every job starts from them
    TLinePlan lines;                       // --enter and --leave, for every job
    TComPort port;
    // Stop signals after which a command stops at its next block (0: the
    // signals do not stop commands); a station sets 2.
    int stopAt = 0;
    // The last board's record could not be written.
    bool logFailed = false;

    // The job in work and its status line.
    TJob* job = nullptr;
    ConsoleStatus* status = nullptr;
    // Results go to stdout, except while the flash itself goes there (read -).
    std::FILE* resultOut = stdout;
    // The last result printed: the status a board's record keeps.
    std::string lastResult;
};

// Loads the settings and the target list and sets up the port as the
// command needs them: -1 when the run can go on, else the exit code (the
// reason said on stderr).
int PrepareRun(TRun& run);
// The flash's start or length come from the options or from --cfg (else a
// command that needs them takes them from the identified chip).
bool LayoutGiven(const Options& o);
// Get ID on the synchronised port and, where chipregs.cfi knows the family,
// the unique ID: into job.Chip (the job then counts as synchronised when
// Get ID answered). The identity for AdoptIdentifiedChip.
TChipIdentity IdentifyBoard(TRun& run, TJob& job);
// The command as `job`, from the settings as loaded: the port opened where
// the command talks to the bootloader (unless it is open), the chip
// identified where the command or the record needs it. The exit code.
int RunJob(TRun& run, TJob& job);

// Opens (or re-opens) the port; a failure is said on stderr, and the
// command then reports the missing connection in its own words.
bool OpenPort(TComPort& port);
// "COM 3 (/dev/ttyUSB0)".
std::string PortName(const TComPort& port);
// The final text on the run's result stream, with the retries used when
// --retries was given; kept as the run's last result.
void PrintResult(TRun& run, const std::string& result);
// The command's final text printed; after a command that got that far,
// the chip runs its program when the configuration says so, as after the
// window's commands. The exit code by the failure kind.
int Conclude(TRun& run, const TOutcome& outcome);

}  // namespace cli
