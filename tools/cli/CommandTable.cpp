// Each command of brennwerk-cli once: name, help, arguments, needs, run.
// The order of the table is the order of the help.
#include "tools/cli/CommandTable.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "core/ChipTables.h"
#include "core/ChipRegisters.h"
#include "core/Commands.h"
#include "core/FirmwareCheck.h"
#include "core/Go.h"
#include "core/Identification.h"
#include "core/IniLoaders.h"
#include "core/IniTargets.h"
#include "core/LineSequence.h"
#include "core/OptionCommands.h"
#include "core/Protection.h"
#include "core/TextUtil.h"
#include "platform/Paths.h"
#include "tools/cli/Cli.h"
#include "tools/cli/Progress.h"
#include "tools/cli/Run.h"
#include "tools/cli/TerminalCmd.h"

namespace cli {

namespace {

// --- arguments ------------------------------------------------------------------

CLI::Validator ReadEndValidator() {
    return CLI::Validator(
        [](std::string& text) {
            uint64_t v;
            return ParseReadoutEnd(text, v) ? std::string()
                                            : "'" + text + "' holds no hex end offset";
        },
        "END");
}

CLI::Validator SectorsValidator() {
    return CLI::Validator(
        [](std::string& text) {
            std::vector<uint8_t> sectors;
            return text == "all" || ParseSectorList(text, sectors)
                       ? std::string()
                       : "'" + text + "' is neither 'all' nor sectors 0..255 like 0-3,7";
        },
        "SECTORS");
}

const char kCrcHelp[] =
    "compare the chip's CRC (Get Checksum, 0xA1) with the file's instead of reading the "
    "flash back; read back when the chip cannot give it or the CRCs differ";

void FirmwareArgument(CLI::App& c, Options& o) {
    c.add_option("FILE", o.file, "firmware file")->required();
}

uint32_t Hex(const std::optional<std::string>& text) {
    uint32_t v = 0;
    if (text) ParseHex32(*text, v);
    return v;
}

int Refuse(const std::string& text) {
    std::fprintf(stderr, "%s\nRun with --help for more information.\n", text.c_str());
    return kExitUsage;
}

// --address A for the commands that take a firmware FILE.
void PlaceOption(CLI::App& c, Options& o) {
    c.add_option("--address", o.address,
                 "put a .bin file at this flash address (hex) instead of the flash start; the "
                 "flash below it is left alone (.hex, .s19 and .elf carry their own addresses)")
        ->type_name("A")
        ->check(HexValidator(""));
}

// A .bin on a word of the flash; a serial number below it would never be written.
int CheckPlace(const Options& o) {
    if (!o.address) return -1;
    if (FileExtension(o.file) != ".bin")
        return Refuse("--address: only for a .bin file; " + o.file + " carries its own addresses");
    if (Hex(o.address) % 4 != 0) return Refuse("--address: " + *o.address + " is not on a word (a multiple of 4)");
    if (o.serialAt && *o.serialAt < Hex(o.address))
        return Refuse("--serial-at: below --address, the number would never be written");
    return -1;
}

// --address A --length L of a range.
void RangeOptions(CLI::App& c, Options& o, const char* what) {
    auto* a = c.add_option("--address", o.address, std::string("the first address of the range ") + what + " (hex)")
                  ->type_name("A")
                  ->check(HexValidator(""));
    auto* l = c.add_option("--length", o.length, "the range's length in bytes (hex)")
                  ->type_name("L")
                  ->check(HexValidator(""));
    a->needs(l);
    l->needs(a);
}

int32_t EraseMode(const Options& o) { return o.eraseMode ? *o.eraseMode : IniRec.Entsperr; }

// --- info ---------------------------------------------------------------------------

int RunInfo(TRun& run) {
    TJob& job = *run.job;
    ConsoleStatus& status = *run.status;
    OpenPort(run.port);
    const TChipReport report = QueryChip(run.port, status, run.lines, WaitsFor(&run.facts, nullptr));
    status.Finish();
    if (!report.Completed) {
        PrintResult(run, report.Status);
        return ExitCodeOf(report.Failure);
    }
    const int k = report.HaveId ? PickTargetForChip(run.port, &run.facts, report.ProductId) : -1;
    if (report.HaveId) {
        job.Chip.ProductId = report.ProductId;
        job.Chip.Target = k;
    }
    for (const std::string& line : report.Lines) std::printf("%s\n", line.c_str());
    if (report.HaveId) {
        // The flash size register and the unique ID, where chipregs.cfi
        // says the family keeps them; the ID goes into the record.
        const TChipFamily* family = FindChipFamily(run.facts.Families, report.ProductId);
        if (const TChipRegs* regs = FindChipRegs(run.facts.Regs, report.ProductId)) {
            const TChipRegValues values =
                ReadChipRegisters(run.port, *regs, family ? family->FlashSize : TFlashSizeCode::KiB);
            for (const std::string& line : values.Lines()) std::printf("%s\n", line.c_str());
            if (values.Uid) job.Chip.UniqueId = values.Uid;
        }
    }
    std::printf("%s\n", report.Status.c_str());
    run.lastResult = report.Status;
    if (k >= 0 && size_t(k) < run.targetTexts.size()) {
        TakeTargetFromChipTest(k);
        std::printf("%s\n", run.targetTexts[size_t(k)].c_str());
    }
    std::fflush(stdout);
    // Without a product ID the chip did not answer every query.
    return report.HaveId ? kExitOk : kExitChip;
}

// --- erase ----------------------------------------------------------------------------

void DefineErase(CLI::App& c, Options& o) {
    c.add_option("MODE", o.eraseMode,
                 "0 global, 1 unprotect + global, 2 pages, 3 unprotect + pages "
                 "(default: the configuration's); 2 and 3 erase pages only on chips with "
                 "Extended Erase (0x44), the whole chip with the basic Erase (0x43, e.g. F1); "
                 "on chips without a global erase (L0, L1) 0 and 1 erase the flash page by "
                 "page, as many pages per command as the bootloader takes; the pages start "
                 "at the one that holds the flash start")
        ->check(CLI::Range(0, 3));
    auto* used = c.add_option("--erase-used-pages", o.usedPagesFile,
                              "erase only the pages that FILE's image uses; the others keep what "
                              "they hold")
                     ->type_name("FILE");
    RangeOptions(c, o, "whose pages or sectors are erased; the others keep what they hold");
    used->excludes(c.get_option("--address"));
}

int RunErase(TRun& run) {
    const int32_t mode = EraseMode(run.o);
    const TOutcome outcome =
        run.o.address ? EraseRangeCommand(run.port, *run.status, *run.job, mode, Hex(run.o.address), Hex(run.o.length))
        : run.o.usedPagesFile ? EraseUsedPagesCommand(run.port, *run.status, *run.job, mode, *run.o.usedPagesFile)
                              : EraseCommand(run.port, *run.status, *run.job, mode, IniRec.PageNum);
    PrintResult(run, outcome.Text);
    return ExitCodeOf(outcome.Failure);  // the chip stays in its bootloader
}

// --- program, verify, blank, read, auto --------------------------------------------------

void DefineProgram(CLI::App& c, Options& o) {
    FirmwareArgument(c, o);
    PlaceOption(c, o);
}

void DefineVerify(CLI::App& c, Options& o) {
    FirmwareArgument(c, o);
    c.add_flag("--crc", o.crc, kCrcHelp);
    PlaceOption(c, o);
}

// The job's image placed where --address says.
TJob& Placed(TRun& run) {
    if (run.o.address) run.job->BinaryAt = Hex(run.o.address);
    return *run.job;
}

int RunProgram(TRun& run) { return Conclude(run, ProgramCommand(run.port, *run.status, Placed(run), run.o.file)); }

int RunVerify(TRun& run) { return Conclude(run, VerifyCommand(run.port, *run.status, Placed(run), run.o.file)); }

int RunBlank(TRun& run) { return Conclude(run, BlankCommand(run.port, *run.status, *run.job)); }

void DefineRead(CLI::App& c, Options& o) {
    c.add_option("FILE", o.file, "output file (raw bytes from the flash start); - for stdout")->required();
    auto* end = c.add_option("END", o.end,
                             "last offset to read, hex, as in the window's field (\"bis 1FFFF\", 1ff); "
                             "0 or above 1FFFFF: the configured flash length (default: the whole flash)")
                    ->check(ReadEndValidator());
    RangeOptions(c, o, "to read instead of the flash: flash, RAM, system memory or option bytes");
    end->excludes(c.get_option("--address"));
}

int RunRead(TRun& run) {
    if (run.o.file == "-") run.resultOut = stderr;  // "-": the bytes go to stdout
    if (run.o.address)
        return Conclude(run, ReadRangeCommand(run.port, *run.status, *run.job, Hex(run.o.address), Hex(run.o.length),
                                              run.o.file));
    // Without END: the whole flash, as the window's field reads at start-up.
    const std::string endText =
        run.o.end ? *run.o.end : "bis " + Hex8(IniRec.FlashLen ? IniRec.FlashLen - 1 : 0);
    uint64_t number = 0;
    if (!ParseReadoutEnd(endText, number)) {
        std::fprintf(stderr, "END: '%s' enthält keine Hex-Endadresse\n", endText.c_str());
        return kExitUsage;
    }
    const uint32_t v = ReadoutEnd(number, IniRec.FlashLen);
    return Conclude(run, ReadOutCommand(run.port, *run.status, *run.job, v, run.o.file));
}

void DefineAuto(CLI::App& c, Options& o) {
    FirmwareArgument(c, o);
    c.add_flag("--no-verify", o.noVerify, "skip the verification");
    c.add_flag("--crc", o.crc, kCrcHelp);
    c.add_flag("--erase-used-pages", o.usedPages,
               "erase only the pages that the image uses, and write and compare only "
               "its blocks that hold data; the other pages keep what they hold");
    auto* protect = c.add_option_function<std::string>(
                         "--protect", [&o](const std::string&) { o.protectRead = true; },
                         "read: lock the chip with Readout Protect once it is programmed and verified")
                        ->type_name("read")
                        ->check(CLI::IsMember({"read"}));
    PlaceOption(c, o);
    c.add_flag("--go", o.go,
               "then start the program with the bootloader's Go to the flash start, in the same run; "
               "the reset start of the configuration is left out")
        ->excludes(protect);
}

int RunAuto(TRun& run) {
    const bool verify = IniRec.iVerify && !run.o.noVerify;
    TAutoExtras extras;
    extras.UsedPagesOnly = run.o.usedPages;
    extras.ProtectRead = run.o.protectRead;
    extras.GoAfter = run.o.go;
    const TOutcome outcome = AutoCommand(run.port, *run.status, Placed(run), run.o.file, IniRec.Entsperr,
                                         IniRec.PageNum, verify, extras);
    if (run.o.go && outcome.Ok()) {
        // Go has started the program: a reset now would only start it again.
        PrintResult(run, outcome.Text);
        return kExitOk;
    }
    return Conclude(run, outcome);
}

// --- terminal, ports, check, open ------------------------------------------------------------

void DefineTerminal(CLI::App& c, Options& o) {
    c.add_option("--seconds", o.seconds, "quit after this many seconds")->type_name("N")->check(CLI::Range(0.0, 1e6));
}

int RunTerminalCommand(TRun& run) { return RunTerminal(run.port, run.o, run.lines); }

int RunPorts(TRun&) { return ListPorts(); }

int RunCheck(TRun& run) {
    const TOutcome outcome = CheckCommand(*run.status, run.o.file);
    PrintResult(run, outcome.Text);
    return ExitCodeOf(outcome.Failure);
}

int RunOpen(TRun& run) {
    const std::string cfg = run.o.cfg ? *run.o.cfg : run.places.DefaultCfp;
    const bool ok = run.port.Open();
    std::printf("Konfiguration: %s%s\n", cfg.c_str(), platform::FileExists(cfg) ? "" : " (fehlt, Startwerte)");
    std::printf("%s: %s\n", PortName(run.port).c_str(),
                ok ? "offen" : (run.port.Opened() ? "offen, Einstellungen abgelehnt" : "kein Zugriff"));
    return ok ? kExitOk : kExitConnection;
}

// --- protect, unprotect, go ----------------------------------------------------------------------

void DefineProtect(CLI::App& c, Options& o) {
    c.add_option("WHAT", o.protection, "read or write")->required()->check(CLI::IsMember({"read", "write"}));
    c.add_option("SECTORS", o.sectors, "write: sector numbers 0..255 (0-3,7) or all")->check(SectorsValidator());
}

int CheckProtect(const Options& o) {
    if (o.protection == "read" && o.sectors) {
        std::fprintf(stderr, "protect read: takes no sectors\nRun with --help for more information.\n");
        return kExitUsage;
    }
    return -1;
}

// Write Protect of all sectors needs to know how many there are.
bool ProtectNeedsLayout(const Options& o) { return o.protection == "write" && (!o.sectors || *o.sectors == "all"); }

int RunProtection(TRun& run, bool on) {
    const bool read = run.o.protection == "read";
    std::vector<uint8_t> sectors;
    if (on && !read) {
        if (!run.o.sectors || *run.o.sectors == "all")
            sectors = AllSectors(*run.job);
        else
            ParseSectorList(*run.o.sectors, sectors);
    }
    const TProtection what = on ? (read ? TProtection::ReadOn : TProtection::WriteOn)
                                : (read ? TProtection::ReadOff : TProtection::WriteOff);
    const TOutcome outcome = ProtectionCommand(run.port, *run.status, *run.job, what, sectors);
    PrintResult(run, outcome.Text);
    return ExitCodeOf(outcome.Failure);
}

int RunProtect(TRun& run) { return RunProtection(run, true); }

void DefineUnprotect(CLI::App& c, Options& o) {
    c.add_option("WHAT", o.protection, "read or write")->required()->check(CLI::IsMember({"read", "write"}));
}

int RunUnprotect(TRun& run) { return RunProtection(run, false); }

void DefineGo(CLI::App& c, Options& o) {
    c.add_option("ADDRESS", o.goAddress, "start address (hex)")->check(HexValidator("ADDRESS"));
}

// Without an address Go goes to the flash start.
bool GoNeedsLayout(const Options& o) { return !o.goAddress; }

int RunGo(TRun& run) {
    uint32_t address = IniRec.Flash;
    if (run.o.goAddress) ParseHex32(*run.o.goAddress, address);
    const TOutcome outcome = GoCommandAt(run.port, *run.status, *run.job, address);
    PrintResult(run, outcome.Text);
    return ExitCodeOf(outcome.Failure);
}

// --- options -------------------------------------------------------------------------------

void DefineOptions(CLI::App& c, Options& o) {
    c.add_option("WHAT", o.optionsWhat, "read or write")->required()->check(CLI::IsMember({"read", "write"}));
    c.add_option("NAME=VALUE", o.assignments,
                 "write: the fields to change, by the reference manual's names (\"options read\" lists "
                 "them); values decimal or 0x-hex, RDP also as the level 0, 1 or 2");
    c.add_flag("--allow-rdp-level-2", o.allowRdpLevel2,
               "write: allow RDP level 2, which locks the chip for good: no bootloader, no debugger, "
               "no change of its option bytes ever again");
}

// RDP named with the level-2 value, as the codec will see it on most families.
bool AsksForLevel2(const std::string& a) {
    const size_t eq = a.find('=');
    if (eq == std::string::npos) return false;
    std::string name = a.substr(0, eq), value = a.substr(eq + 1);
    for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    for (char& ch : value) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return name == "RDP" && (value == "2" || value == "0XCC");
}

int CheckOptions(const Options& o) {
    const bool write = o.optionsWhat == "write";
    if (!write && !o.assignments.empty()) return Refuse("options read: takes no NAME=VALUE");
    if (!write && o.allowRdpLevel2) return Refuse("--allow-rdp-level-2: only with options write");
    if (write && o.assignments.empty()) return Refuse("options write: NAME=VALUE ... missing");
    if (write && !o.allowRdpLevel2 &&
        std::any_of(o.assignments.begin(), o.assignments.end(), AsksForLevel2))
        return Refuse("options write: RDP level 2 locks the chip for good; only with --allow-rdp-level-2");
    return -1;
}

int RunOptions(TRun& run) {
    if (run.o.optionsWhat == "read") {
        TOptionReport report;
        const TOutcome outcome = OptionsReadCommand(run.port, *run.status, *run.job, report);
        if (outcome.Ok()) {
            run.status->Finish();
            for (const std::string& line : report.Lines()) std::printf("%s\n", line.c_str());
        }
        PrintResult(run, outcome.Text);
        return ExitCodeOf(outcome.Failure);
    }
    // What the chip will do once the block is written: said before it is.
    ConsoleStatus& status = *run.status;
    const TNote warn = [&status](const std::string& text) {
        status.Finish();
        std::fprintf(stderr, "Achtung: %s\n", text.c_str());
    };
    const TOutcome outcome =
        OptionsWriteCommand(run.port, status, *run.job, run.o.assignments, run.o.allowRdpLevel2, warn);
    PrintResult(run, outcome.Text);
    return ExitCodeOf(outcome.Failure);
}

// The needs a command that talks to the chip on a board has.
constexpr unsigned kOnBoard = kSettings | kPort | kBootloader | kLog | kStation | kPorts;
constexpr unsigned kOnFlash = kOnBoard | kFlashRange | kLayout;

}  // namespace

CLI::Validator HexValidator(const char* name) {
    return CLI::Validator(
        [](std::string& text) {
            uint32_t v;
            return ParseHex32(text, v) ? std::string()
                                       : "'" + text + "' is not a hex number of 1 to 8 digits";
        },
        name);
}

CLI::Validator LineSequenceValidator() {
    return CLI::Validator(
        [](std::string& text) {
            TLineSequence steps;
            std::string bad;
            if (ParseLineSequence(text, steps, bad)) return std::string();
            if (bad == text && text.find(',') != std::string::npos)
                return "'" + text + "' has more than " + std::to_string(kMaxLineSteps) + " steps";
            return "'" + bad + "' is no step: dtr=0|1, rts=0|1, break=MS or wait=MS (MS 0.." +
                   std::to_string(kMaxLineStepMs) + ")";
        },
        "");
}

const std::vector<CommandDef>& Commands() {
    static const std::vector<CommandDef> table = {
        {"info", "connect and show the bootloader's answers and the chip type",
         kSettings | kPort | kLog | kStation | kPorts, nullptr, nullptr, nullptr, RunInfo},
        // The pages of the flash for the page modes, the used pages and a
        // chip without a global erase, which only the identification tells.
        {"erase", "erase the chip", kOnBoard | kLayout | kChipWaits, DefineErase, nullptr, nullptr, RunErase},
        {"program", "program FILE (.hex, .s19, .bin, .elf/.axf/.out)", kOnFlash | kFirmware | kSerial,
         DefineProgram, CheckPlace, nullptr, RunProgram},
        {"verify", "compare the chip with FILE", kOnFlash | kFirmware, DefineVerify, CheckPlace, nullptr,
         RunVerify},
        {"blank", "check that the flash is blank", kOnFlash, nullptr, nullptr, nullptr, RunBlank},
        // Not for a station or --ports: every board would write the same file.
        {"read", "read the flash, or with --address and --length any range, out into FILE",
         kOnFlash & ~(kStation | kPorts), DefineRead, nullptr, nullptr, RunRead},
        {"auto",
         "erase, program, verify (unless the configuration or --no-verify says not to), "
         "start the application when the configuration says so (or by Go with --go)",
         kOnFlash | kFirmware | kSerial | kChipWaits, DefineAuto, CheckPlace, nullptr, RunAuto},
        {"terminal",
         "the chip's application at the terminal baud rate; keys go to the chip, "
         "Ctrl+] quits",
         kSettings | kPort | kLog, DefineTerminal, nullptr, nullptr, RunTerminalCommand},
        {"ports", "list the port numbers that lead to a device", 0, nullptr, nullptr, nullptr, RunPorts},
        {"check", "load FILE as the window's \"...\" does and print the loader's text; no chip",
         kSettings | kPorts, FirmwareArgument, nullptr, nullptr, RunCheck},
        {"open", "open the port and say which configuration file and device are used",
         kSettings | kPort | kLog, nullptr, nullptr, nullptr, RunOpen},
        {"protect",
         "protect read: Readout Protect (0x82); protect write [SECTORS|all]: Write "
         "Protect (0x63) of the sectors given (0-3,7) or of all (the default)",
         kOnBoard | kChipWaits, DefineProtect, CheckProtect, ProtectNeedsLayout, RunProtect},
        {"unprotect",
         "unprotect read: Readout Unprotect (0x92), which erases the flash; "
         "unprotect write: Write Unprotect (0x73)",
         kOnBoard | kChipWaits, DefineUnprotect, nullptr, nullptr, RunUnprotect},
        {"go",
         "start the program: the bootloader's Go (0x21) to ADDRESS (hex, default: the "
         "flash start)",
         kOnBoard, DefineGo, nullptr, GoNeedsLayout, RunGo},
        {"options",
         "options read: the option bytes of the chip's family, decoded and raw; options write "
         "NAME=VALUE ...: change those fields and write the block back (the chip restarts)",
         kOnBoard, DefineOptions, CheckOptions, nullptr, RunOptions},
    };
    return table;
}

const CommandDef& CommandNamed(const std::string& name) {
    for (const CommandDef& c : Commands())
        if (name == c.name) return c;
    throw std::logic_error("brennwerk-cli: no command " + name);
}

std::string NamesWith(unsigned need) {
    std::string names;
    for (const CommandDef& c : Commands()) {
        if (!c.Needs(need)) continue;
        if (!names.empty()) names += " or ";
        names += c.name;
    }
    return names;
}

}  // namespace cli
