#pragma once
// brennwerk-cli: the window's commands for scripts and production lines.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Commands.h"
#include "core/Job.h"

class TComPort;
namespace CLI {
class App;
}

namespace cli {

class ConsoleStatus;

// Exit codes by what went wrong, so that a script can tell a bad file from
// a missing chip or a verify difference.
enum ExitCode : int {
    kExitOk = 0,
    kExitInternal = 1,    // a run that could not be started or was killed
    kExitUsage = 2,       // bad arguments; nothing was sent to the chip
    kExitFile = 3,        // firmware, configuration or output file
    kExitConnection = 4,  // port not usable or no answer to the synchronisation
    kExitChip = 5,        // the chip refused a command or timed out
    kExitMismatch = 6,    // verify difference, or the chip is not blank
};

int ExitCodeOf(TFailure failure);

enum class ProgressStyle { Auto, Bar, Lines, None };

struct Options {
    std::string command;

    std::optional<std::string> cfg;
    std::optional<int> port;
    std::optional<std::string> device;
    std::vector<int> ports;
    std::optional<int> baud;
    std::optional<int> reset;
    std::optional<int> boot;
    std::optional<uint32_t> flash;
    std::optional<uint32_t> flashLen;
    std::optional<int> pages;

    ProgressStyle progress = ProgressStyle::Auto;
    int progressStep = 10;  // percent between two lines in the Lines style

    std::optional<int> eraseMode;   // erase [MODE]
    std::string file;               // program, verify, auto, read
    std::optional<std::string> end;  // read [END]
    bool noVerify = false;          // auto
    bool crc = false;               // verify, auto: compare by Get Checksum first
    std::optional<double> seconds;  // terminal

    // The production line's commands and options (ProductionCmds.cpp).
    std::string protection;                   // protect, unprotect: read | write
    std::optional<std::string> sectors;       // protect write [SECTORS|all]
    std::optional<std::string> goAddress;     // go [ADDRESS], hex
    bool protectRead = false;                 // auto --protect read
    bool usedPages = false;                   // auto --erase-used-pages
    std::optional<std::string> usedPagesFile;  // erase --erase-used-pages FILE
    int retries = 0;                          // --retries N

    // A production line (Boards.cpp): a record per board, serial numbers,
    // a station that waits for the next board.
    std::optional<std::string> log;         // --log FILE
    std::optional<uint32_t> serialAt;       // --serial-at ADDRESS
    std::optional<std::string> serialFile;  // --serial-file FILE
    bool repeat = false;                    // --repeat
};

// Parses the arguments (program name first). Returns -1 when the command
// is to run; otherwise the exit code, after the help text or the usage
// error has been printed.
int ParseCommandLine(const std::vector<std::string>& args, Options& options);

// Adds protect, unprotect, go and the production options to the parser.
void AddProductionCommands(CLI::App& app, Options& o);
// A usage error in the production options, said on stderr; -1 when none.
int CheckProductionOptions(const Options& o);
// Before a command that needs the flash's start, length or pages, when
// neither the options nor --cfg give them: the chip is identified and its
// entry of the target list taken; stderr says which.
// The port is open; what is found goes into the job.
void TakeOverChip(TComPort& port, const Options& o, const std::string& chipRegsFile, TJob& job);
// The production commands (protect, unprotect, go); -1 for any other.
int RunProductionCommand(TComPort& port, ConsoleStatus& status, const Options& o, TJob& job);
// info's lines for the flash size register and the unique ID, which goes
// into the job.
void PrintChipRegs(TComPort& port, uint16_t productId, const std::string& chipRegsFile, TJob& job);
// ", Wiederholungen: N" after the final text when --retries was given.
std::string RetriesText(const TJob& job);

// The commands on one port (the configuration already applied), as the
// job `job`.
int RunOnePort(const Options& options, TJob& job);
// The same job on each of options.ports, one process per port.
int RunOnPorts(const Options& options, const std::vector<std::string>& args);
int ListPorts();

// Production line (Boards.cpp): the job once with its record in --log, or,
// with --repeat, board after board until Ctrl+C.
int RunBoards(const Options& options);
// The last result text printed: the status a board's record keeps.
void NoteResult(const std::string& text);
// The final text on stdout (stderr while the flash goes to stdout), with
// the retries used, and noted for the board's record.
void PrintResult(ConsoleStatus& status, const TJob& job, const std::string& result);
// The station's poll: one synchronisation on the port; 0 when the
// bootloader answered.
constexpr const char* kProbeCommand = "(probe)";
int ProbeBoard(TComPort& port);

}  // namespace cli
