#pragma once
// brennwerk-cli's commands, each defined once: its name and help, its
// arguments and options, what it needs, and how it runs. The parser builds
// the subcommands from this table, the usage checks read the needs from it,
// and a run goes to the command's own function.
#include <string>
#include <vector>

namespace CLI {
class App;
class Validator;
}

namespace cli {

struct Options;
struct TRun;

// What a command needs and allows.
enum Need : unsigned {
    kSettings = 1u << 0,  // default.cfp, --cfg and the setting options; the target list
    kPort = 1u << 1,      // the configured serial port (its device, its settings)
    // Talks to the bootloader through the job's connection: the port is
    // opened once, before the chip is identified, and both share it.
    kBootloader = 1u << 2,
    // Addresses the flash by start + offset: start and length must stay
    // below 4 GiB, and --retries applies to its blocks.
    kFlashRange = 1u << 3,
    // Needs the flash's start, length or pages: when neither the options
    // nor --cfg give them, the chip is identified and its target taken.
    kLayout = 1u << 4,
    kFirmware = 1u << 5,  // FILE is firmware: its size and SHA-256 go into the record
    kLog = 1u << 6,       // --log may be given
    kStation = 1u << 7,   // --repeat may be given
    kPorts = 1u << 8,     // --ports may be given
    kSerial = 1u << 9,    // --serial-at and --serial-file may be given
    // Erases or lifts a protection, whose waits follow the chip's family:
    // the chip is identified first, even when the options give the layout.
    kChipWaits = 1u << 10,
};

struct CommandDef {
    const char* name;
    const char* help;
    unsigned needs;
    // The command's own arguments and options; null: none.
    void (*define)(CLI::App& command, Options& o);
    // A usage error that only this command knows, said on stderr: its exit
    // code, or -1 when there is none. Null: no such check.
    int (*check)(const Options& o);
    // For a command whose need of the flash layout depends on its
    // arguments (kLayout not set): whether these need it. Null: no.
    bool (*layoutWhen)(const Options& o);
    // Runs the command as the run's job; the exit code.
    int (*run)(TRun& run);

    bool Needs(unsigned need) const { return (needs & need) == need; }
};

// In the order the help lists them.
const std::vector<CommandDef>& Commands();
// The command of that name (the parser accepts no other).
const CommandDef& CommandNamed(const std::string& name);
// The names of the commands that have `need`, joined with " or ".
std::string NamesWith(unsigned need);

// 1 to 8 hex digits after an optional 0x, shown in the help as `name`.
CLI::Validator HexValidator(const char* name);
// A line sequence for --enter and --leave (ParseLineSequence).
CLI::Validator LineSequenceValidator();

}  // namespace cli
