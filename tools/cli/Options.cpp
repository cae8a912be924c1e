// Argument parsing with CLI11: subcommands, typed and range-checked values,
// and the help text with the exit codes.
#include <CLI/CLI.hpp>

#include <iostream>
#include <set>

#include "core/TextUtil.h"
#include "tools/cli/Cli.h"
#include "tools/cli/CommandTable.h"

namespace cli {

namespace {

const char kFooter[] = R"(
Exit codes:
  0  success
  1  a run could not be started or was killed (with --ports)
  2  usage error: bad command, option or value; nothing was sent to the chip
  3  file: firmware or configuration file missing, unreadable or refused,
     or the read-out file could not be written
  4  no connection: port not usable, or the bootloader did not answer
  5  the chip refused a command or did not answer in time
  6  verify difference, or the chip is not blank
With --ports the exit code is the highest of the runs; with --repeat the
highest of the boards.

Erase modes: 0 and 1 erase the whole chip. 2 and 3 are page modes only on
chips whose bootloader has Extended Erase (0x44; bootloader 3.x, e.g.
STM32F0, F2, F3, F4, L4, G0); with the basic Erase (0x43; bootloader 2.x,
e.g. STM32F1) they erase the whole chip too. "info" lists which one the
chip has ("43 Simple Erase Memory" or "44 Extended Erase Memory").

Stdout carries the results (the window's status texts), stderr the progress.

Examples:
  brennwerk-cli info
  brennwerk-cli --port 3 auto firmware.hex
  brennwerk-cli --device /dev/serial/by-id/usb-FTDI_FT232R-if00-port0 verify firmware.hex
  brennwerk-cli read flash.bin "bis 1FFFF"
  brennwerk-cli --ports 1,2,3,4 auto firmware.hex
  brennwerk-cli check firmware.hex
  brennwerk-cli read - > flash.bin
  brennwerk-cli --ports 1,2,3,4 --repeat --log line.jsonl \
      --serial-at 0800FFFC --serial-file serial.txt auto firmware.hex
)";

// The interface as the program defines it, one line each: "global NAME
// [TYPE]", "command NAME", "NAME OPTION [TYPE]" and "NAME positional ARG",
// each with the set of words it allows where it has one ("{read,write}"),
// for the checks that the man page and the completion know all of it and
// nothing else. Hidden options (no group) are not part of it.
void ListOptions(const std::string& where, const CLI::App& app) {
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_group().empty()) continue;
        // A command's own help flags are the program's.
        if (where != "global" && (opt == app.get_help_ptr() || opt == app.get_help_all_ptr())) continue;
        const std::string full = opt->get_type_name();
        const std::string type = full.empty() ? "" : " " + full.substr(0, full.find(':'));
        // A set of allowed words, "{read,write}", after them.
        const size_t set = full.find('{');
        const std::string words = set == std::string::npos ? "" : " " + full.substr(set, full.find('}', set) - set + 1);
        if (opt->get_lnames().empty() && opt->get_snames().empty()) {
            std::cout << where << " positional " << opt->get_name() << words << "\n";
            continue;
        }
        for (const std::string& n : opt->get_snames()) std::cout << where << " -" << n << type << words << "\n";
        for (const std::string& n : opt->get_lnames()) std::cout << where << " --" << n << type << words << "\n";
    }
}

void ListInterface(const CLI::App& app) {
    ListOptions("global", app);
    for (const CLI::App* c : app.get_subcommands({})) {
        std::cout << "command " << c->get_name() << "\n";
        ListOptions(c->get_name(), *c);
    }
}

}  // namespace

int ExitCodeOf(TFailure failure) {
    switch (failure) {
        case TFailure::None: return kExitOk;
        case TFailure::File: return kExitFile;
        case TFailure::Connection: return kExitConnection;
        case TFailure::Chip: return kExitChip;
        case TFailure::Mismatch: return kExitMismatch;
        case TFailure::Stopped: return kExitChip;
        case TFailure::Range: return kExitUsage;
    }
    return kExitInternal;
}

int ParseCommandLine(const std::vector<std::string>& args, Options& o) {
    CLI::App app("Programs STM32 chips through their serial bootloader: the window's commands "
                 "without the window.",
                 "brennwerk-cli");
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();
    app.set_help_all_flag("--help-all", "help for every command");
    app.get_formatter()->label("Usage", "usage");
    app.set_version_flag("--version", "brennwerk-cli " BRENNWERK_VERSION, "print the version and exit");

    std::string cfg, device, flash, flashLen, progress = "auto";
    int port = 0, baud = 0, reset = 0, boot = 0, pages = 0;

    auto* oCfg = app.add_option("--cfg", cfg,
                                "configuration file, read after default.cfp (beside the program, or in "
                                "~/.config/brennwerk/ when the program is installed)")
                    ->type_name("FILE");
    auto* oPort = app.add_option("--port", port, "COM port number")
                     ->type_name("N")
                     ->check(CLI::Range(1, 999));
    auto* oDevice = app.add_option("--device", device,
                                   "serial device by path, e.g. /dev/serial/by-id/..., or a serial "
                                   "server as rfc2217://HOST:PORT")
                       ->type_name("PATH");
    auto* oPorts = app.add_option("--ports", o.ports,
                                  "run the job on these COM ports at once, one process each")
                       ->type_name("N,N,...")
                       ->allow_extra_args(false)
                       ->delimiter(',')
                       ->check(CLI::Range(1, 999));
    oPorts->excludes(oPort)->excludes(oDevice);
    auto* oBaud = app.add_option("--baud", baud, "baud rate for the bootloader")
                      ->type_name("BAUD")
                      ->check(CLI::Range(1, 20000000));
    auto* oReset = app.add_option("--reset", reset,
                                  "reset line: 0 none, 1 DTR hi, 2 DTR lo, 3 RTS hi, 4 RTS lo")
                       ->type_name("CODE")
                       ->check(CLI::Range(0, 4));
    auto* oBoot = app.add_option("--boot", boot, "boot-mode line, codes as --reset")
                      ->type_name("CODE")
                      ->check(CLI::Range(0, 4));
    std::string enter, leave;
    auto* oEnter = app.add_option("--enter", enter,
                                  "lines that put the chip into its bootloader, in place of --reset and "
                                  "--boot: steps dtr=0|1, rts=0|1 (1: asserted), break=MS, wait=MS, "
                                  "e.g. rts=1,dtr=1,wait=20,dtr=0,wait=100")
                       ->type_name("SEQ")
                       ->check(LineSequenceValidator());
    auto* oLeave = app.add_option("--leave", leave,
                                  "lines that start the application, in place of the reset with the "
                                  "boot-mode line released; steps as --enter")
                       ->type_name("SEQ")
                       ->check(LineSequenceValidator());
    auto* oFlash = app.add_option("--flash", flash,
                                  "flash start address (hex); without --flash, --fleng and a --cfg "
                                  "that names them, the chip is identified and its entry in "
                                  "targets.cfi used")
                       ->type_name("HEX")
                       ->check(HexValidator(""));
    auto* oFleng = app.add_option("--fleng", flashLen, "flash length in bytes (hex)")
                       ->type_name("HEX")
                       ->check(HexValidator(""));
    auto* oPages = app.add_option("--pages", pages, "page count for page erase")
                       ->type_name("N")
                       ->check(CLI::Range(1, 65536));
    auto* oQuiet = app.add_flag("-q,--quiet", "no progress on stderr");
    auto* oProgress =
        app.add_option("--progress", progress,
                       "progress style: auto (a line in place on a terminal, every few "
                       "percent otherwise), bar, lines, none")
            ->type_name("STYLE")
            ->check(CLI::IsMember({"auto", "bar", "lines", "none"}));
    oProgress->excludes(oQuiet);
    // For the runs of --ports; not part of the documented interface.
    app.add_option("--progress-step", o.progressStep)->check(CLI::Range(1, 100))->group("");

    // A production line: a record per board, serial numbers, a station.
    std::string logFile, serialAt, serialFile;
    auto* oLog = app.add_option("--log", logFile,
                                "append one JSON line per board and command to FILE (JSON Lines)")
                     ->type_name("FILE");
    auto* oSerialAt =
        app.add_option("--serial-at", serialAt,
                       "program and auto: write the board's serial number at ADDRESS (hex), "
                       "4 bytes little-endian, with the image")
            ->type_name("ADDRESS")
            ->check(HexValidator(""));
    auto* oSerialFile = app.add_option("--serial-file", serialFile,
                                       "the file that holds the next serial number (decimal); "
                                       "each board takes one")
                            ->type_name("FILE");
    auto* oSerialOverwrite =
        app.add_flag("--serial-overwrite", o.serialOverwrite,
                     "let the serial number replace bytes of the image (without it an address "
                     "on the image's data is refused)");
    oSerialAt->needs(oSerialFile);
    oSerialFile->needs(oSerialAt);
    oSerialOverwrite->needs(oSerialAt);
    auto* oRepeat = app.add_flag("--repeat", o.repeat,
                                 "a station: after a board, wait until it is taken away (no answer "
                                 "for 1.5 s and 3 polls; the same unique ID is the same board) or "
                                 "another answers, run the job again; Ctrl+C ends after the "
                                 "board in work, a second Ctrl+C stops it; a summary at the end");

    app.add_option("--retries", o.retries,
                   "try a block whose write or read fails again after a new synchronisation, "
                   "up to N times (default 0)")
        ->type_name("N")
        ->check(CLI::Range(0, 100));

    // The commands, from the table: each with its own arguments and options.
    for (const CommandDef& c : Commands()) {
        CLI::App* command = app.add_subcommand(c.name, c.help);
        if (c.define) c.define(*command, o);
    }

    app.add_flag_callback("--list-interface", [&app] {
           ListInterface(app);
           throw CLI::Success();
       })
        ->group("")
        ->trigger_on_parse();

    std::vector<std::string> rest(args.rbegin(), args.rend() - 1);  // CLI11 takes them reversed
    try {
        app.parse(rest);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, std::cout, std::cerr) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, std::cout, std::cerr) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, std::cout, std::cerr) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::Success&) {  // --list-interface
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        app.exit(e, std::cout, std::cerr);
        return kExitUsage;
    }

    o.command = app.get_subcommands().front()->get_name();
    if (*oCfg) o.cfg = cfg;
    if (*oPort) o.port = port;
    if (*oDevice) o.device = device;
    if (*oBaud) o.baud = baud;
    if (*oReset) o.reset = reset;
    if (*oBoot) o.boot = boot;
    if (*oEnter) o.enter = enter;
    if (*oLeave) o.leave = leave;
    uint32_t hex = 0;
    if (*oFlash && ParseHex32(flash, hex)) o.flash = hex;
    if (*oFleng && ParseHex32(flashLen, hex)) o.flashLen = hex;
    if (*oPages) o.pages = pages;
    o.quiet = static_cast<bool>(*oQuiet);
    if (*oQuiet)
        o.progress = ProgressStyle::None;
    else if (progress == "bar")
        o.progress = ProgressStyle::Bar;
    else if (progress == "lines")
        o.progress = ProgressStyle::Lines;
    else if (progress == "none")
        o.progress = ProgressStyle::None;

    if (*oLog) o.log = logFile;
    if (*oSerialAt && ParseHex32(serialAt, hex)) o.serialAt = hex;
    if (*oSerialFile) o.serialFile = serialFile;
    // What the command allows, as the table says.
    const CommandDef& command = CommandNamed(o.command);
    auto refuse = [](const std::string& text) {
        std::cerr << text << "\nRun with --help for more information.\n";
        return int(kExitUsage);
    };
    if (o.serialAt && !command.Needs(kSerial)) return refuse("--serial-at: only with " + NamesWith(kSerial));
    if ((o.log && o.log->empty()) || (o.serialFile && o.serialFile->empty()))
        return refuse("--log/--serial-file: empty file name");
    if (*oRepeat && !command.Needs(kStation)) return refuse("--repeat: not with the command " + o.command);
    if (*oLog && !command.Needs(kLog)) return refuse("--log: not with the command " + o.command);
    if ((o.enter || o.leave) && !command.Needs(kPort))
        return refuse("--enter/--leave: not with the command " + o.command);
    if (!o.ports.empty()) {
        if (std::set<int>(o.ports.begin(), o.ports.end()).size() != o.ports.size())
            return refuse("--ports: a port is named twice");
        if (!command.Needs(kPorts)) return refuse("--ports: not with the command " + o.command);
    }
    if (command.check)
        if (const int rc = command.check(o); rc >= 0) return rc;
    if (o.device && o.device->empty()) return refuse("--device: empty path");
    return -1;
}

}  // namespace cli
