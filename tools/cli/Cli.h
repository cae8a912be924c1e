#pragma once
// brennwerk-cli: the window's commands for scripts and production lines.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Outcome.h"

namespace cli {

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
    // The user's own line sequences (checked when parsed): entering the
    // bootloader and starting the application, for this run.
    std::optional<std::string> enter;
    std::optional<std::string> leave;
    std::optional<uint32_t> flash;
    std::optional<uint32_t> flashLen;
    std::optional<int> pages;

    ProgressStyle progress = ProgressStyle::Auto;
    bool quiet = false;  // -q: no progress, and nothing on stderr beside what went wrong
    int progressStep = 10;  // percent between two lines in the Lines style

    std::optional<int> eraseMode;   // erase [MODE]
    std::string file;               // program, verify, auto, read
    std::optional<std::string> end;  // read [END]
    bool noVerify = false;          // auto
    bool crc = false;               // verify, auto: compare by Get Checksum first
    std::optional<double> seconds;  // terminal

    // The production line's commands and options.
    std::string protection;                   // protect, unprotect: read | write
    std::optional<std::string> sectors;       // protect write [SECTORS|all]
    std::optional<std::string> goAddress;     // go [ADDRESS], hex
    bool protectRead = false;                 // auto --protect read
    bool usedPages = false;                   // auto --erase-used-pages
    std::optional<std::string> usedPagesFile;  // erase --erase-used-pages FILE
    int retries = 0;                          // --retries N

    // What users of other serial programmers reach for.
    std::optional<std::string> address;  // read, erase: the range's start; program, verify, auto: a .bin's place (hex)
    std::optional<std::string> length;   // read, erase: the range's length (hex)
    bool go = false;                     // auto --go
    std::string optionsWhat;               // options: read | write
    std::vector<std::string> assignments;  // options write NAME=VALUE ...
    bool allowRdpLevel2 = false;           // options write --allow-rdp-level-2

    // A production line (Station.cpp): a record per board, serial numbers,
    // a station that waits for the next board.
    std::optional<std::string> log;         // --log FILE
    std::optional<uint32_t> serialAt;       // --serial-at ADDRESS
    std::optional<std::string> serialFile;  // --serial-file FILE
    bool serialOverwrite = false;           // --serial-overwrite
    bool repeat = false;                    // --repeat
};

// Parses the arguments (program name first). Returns -1 when the command
// is to run; otherwise the exit code, after the help text or the usage
// error has been printed.
int ParseCommandLine(const std::vector<std::string>& args, Options& options);

// The same job on each of options.ports, one process per port.
int RunOnPorts(const Options& options, const std::vector<std::string>& args);
int ListPorts();

// The command on one port (Station.cpp): the job once, with its record in
// --log, or, with --repeat, board after board until Ctrl+C.
int RunBoards(const Options& options);

}  // namespace cli
