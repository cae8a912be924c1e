// One run on one port: settings as the window has them at start-up, the
// port opened where the window would have it open, the chip identified
// where the command or the record needs it, and the command's own function
// from the table; the window's texts on stdout and an exit code by failure
// kind.
#include "tools/cli/Run.h"

#include <algorithm>
#include <cstdio>

#include "core/Algorithmen.h"
#include "core/ChipRegisters.h"
#include "core/Go.h"
#include "core/Identification.h"
#include "core/Inifile.h"
#include "core/TextUtil.h"
#include "platform/ConsoleIO.h"
#include "platform/Paths.h"
#include "platform/PortList.h"
#include "platform/SerialDevice.h"
#include "tools/cli/Cli.h"
#include "tools/cli/Progress.h"

namespace cli {

namespace {

// default.cfp (beside the program, or the user's when it is installed) and
// the file it names, as the window reads them, then --cfg, then the single
// settings given as options.
bool LoadSettings(const Options& o, const TSettingsPlaces& places) {
    ClearIniRec();
    SetStartupValues();
    const std::string& def = places.DefaultCfp;
    if (platform::FileExists(def) && ReadConfig(def) && IniRec.Inifilename != def &&
        platform::FileExists(IniRec.Inifilename))
        ReadConfig(IniRec.Inifilename);
    if (o.cfg && !ReadConfig(*o.cfg)) {
        std::fprintf(stderr, "%s fehlerhaft!\n", o.cfg->c_str());
        return false;
    }
    if (o.port) IniRec.ComNum = *o.port;
    if (o.baud) IniRec.BaudNum = *o.baud;
    if (o.reset) IniRec.ResetNum = *o.reset;
    if (o.boot) IniRec.BootNum = *o.boot;
    if (o.flash) IniRec.Flash = *o.flash;
    if (o.flashLen) IniRec.FlashLen = *o.flashLen;
    if (o.pages) IniRec.PageNum = *o.pages;
    return true;
}

ConsoleStatus::Style StyleFor(ProgressStyle p) {
    switch (p) {
        case ProgressStyle::Bar: return ConsoleStatus::Style::Bar;
        case ProgressStyle::Lines: return ConsoleStatus::Style::Lines;
        case ProgressStyle::None: return ConsoleStatus::Style::None;
        case ProgressStyle::Auto: break;
    }
    return platform::IsTerminal(platform::Stream::Err) ? ConsoleStatus::Style::Bar
                                                       : ConsoleStatus::Style::Lines;
}

// Why a verify by CRC reads back after all: on stderr, on a line of its own.
TNote Note(ConsoleStatus& status) {
    return [&status](const std::string& text) {
        status.Finish();
        std::fprintf(stderr, "%s\n", text.c_str());
    };
}

bool NeedsLayout(const TRun& run) {
    const CommandDef& c = run.command;
    return c.Needs(kLayout) || (c.layoutWhen && c.layoutWhen(run.o));
}

// Before a command that needs the flash's start, length or pages, when
// neither the options nor --cfg give them: the chip is identified and its
// entry of the target list taken; stderr says which. A command whose waits
// follow the chip identifies it as well, and keeps the layout it is given.
// A board's record names the chip it was: for the log it is identified
// too, and its unique ID read. A chip that the station identified already
// is not asked again.
void TakeOverChip(TRun& run) {
    const bool takeOver = NeedsLayout(run) && !LayoutGiven(run.o);
    const bool forLog = run.o.log && run.command.Needs(kBootloader);
    const bool forWaits = run.command.Needs(kChipWaits);
    if (!takeOver && !forLog && !forWaits) return;
    TJob& job = *run.job;
    TChipIdentity id;
    if (job.Chip.ProductId) {
        id.Connected = id.HaveId = true;
        id.ProductId = *job.Chip.ProductId;
        id.Target = job.Chip.Target;
    } else {
        // The size matters for the target taken and the one recorded; the
        // waits are the family's, whatever its size.
        id = forLog ? IdentifyBoard(run, job) : IdentifyChip(run.port, job, takeOver);
    }
    if (!takeOver) return;
    const std::string line = AdoptIdentifiedChip(id);
    if (run.o.pages) IniRec.PageNum = *run.o.pages;
    if (!run.o.quiet) std::fprintf(stderr, "%s\n", line.c_str());
}

// ", Wiederholungen: N" after the final text when --retries was given.
std::string RetriesText(const TJob& job) {
    if (job.Blocks.Retries <= 0) return {};
    return ", Wiederholungen: " + Dec(job.Blocks.RetriesUsed);
}

}  // namespace

bool LayoutGiven(const Options& o) { return o.flash || o.flashLen || (o.cfg && ConfigNamesFlash(*o.cfg)); }

TChipIdentity IdentifyBoard(TRun& run, TJob& job) {
    job.Facts = &run.facts;
    const TChipIdentity id = IdentifyChip(run.port, job);
    if (!id.HaveId) return id;
    if (const TChipRegs* regs = FindChipRegs(run.facts.Regs, id.ProductId)) {
        const TChipRegValues values = ReadChipRegisters(run.port, *regs);
        if (values.Uid) job.Chip.UniqueId = values.Uid;
    }
    return id;
}

std::string PortName(const TComPort& port) {
    const std::string path =
        platform::SerialDevicePath(platform::PortNumberOfName(TComPort::DeviceName(port.Port())));
    return "COM " + Dec(port.Port()) + " (" + (path.empty() ? "kein Gerät" : path) + ")";
}

bool OpenPort(TComPort& port) {
    if (port.Open()) return true;
    std::fprintf(stderr, "%s: %s\n", PortName(port).c_str(),
                 port.Opened() ? "Einstellungen abgelehnt" : "kann nicht geöffnet werden");
    return false;
}

void PrintResult(TRun& run, const std::string& result) {
    if (run.status) run.status->Finish();
    const std::string text = result + (run.job ? RetriesText(*run.job) : std::string());
    // Where the results share stderr with the progress (read -), a final
    // text the progress has just shown stands there already.
    if (!(run.status && run.status->JustPrinted(text, run.resultOut)))
        std::fprintf(run.resultOut, "%s\n", text.c_str());
    std::fflush(run.resultOut);
    run.lastResult = text;
}

int Conclude(TRun& run, const TOutcome& outcome) {
    PrintResult(run, outcome.Text);
    if (outcome.Finished && IniRec.Appstart == 1) StartApplication(run.port, run.lines);
    return ExitCodeOf(outcome.Failure);
}

int PrepareRun(TRun& run) {
    const Options& o = run.o;
    const CommandDef& c = run.command;
    // Also for `ports`, which lists what the entries lead to.
    run.places = FindSettingsPlaces();
    LookForPortsBesideSettings(run.places);
    if (!c.Needs(kSettings)) return -1;
    if (!LoadSettings(o, run.places)) return kExitFile;
    if (!run.places.TargetsCfi.empty()) LoadTargets(run.places.TargetsCfi, run.targetTexts);
    run.facts = LoadChipTables(run.places.FamiliesCfi, run.places.ChipRegsCfi);
    run.settings = IniRec;
    // Checked when parsed; here they become steps.
    std::string bad;
    if (o.enter) ParseLineSequence(*o.enter, run.lines.Enter.emplace(), bad);
    if (o.leave) ParseLineSequence(*o.leave, run.lines.Leave.emplace(), bad);
    // Commands that address the flash by start + offset: a flash that would
    // reach past 4 GiB wraps to address 0 on the chip. Options and
    // configuration together decide, so the check comes after both.
    if (c.Needs(kFlashRange) && !FitsBelow4GiB(IniRec.Flash, IniRec.FlashLen)) {
        std::fprintf(stderr, "--flash/--fleng: %s\n", Beyond4GiBText(IniRec.Flash, IniRec.FlashLen).c_str());
        return kExitUsage;
    }
    if (!c.Needs(kPort)) return -1;
    if (o.device) {
        // The port keeps its number; the number now leads to that device.
        const int number = platform::PortNumberOfName(TComPort::DeviceName(IniRec.ComNum));
        platform::SetPortDevicePath(number, *o.device);
    }
    if (const std::string hint = SerialAccessHint(IniRec.ComNum); !hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
    run.port.SetPort(IniRec.ComNum);
    run.port.SetBaud(IniRec.BaudNum);
    run.port.SetParity(2);
    return -1;
}

int RunJob(TRun& run, TJob& job) {
    const Options& o = run.o;
    const CommandDef& c = run.command;
    if (c.Needs(kSettings)) IniRec = run.settings;
    ConsoleStatus status(StyleFor(o.progress), o.progressStep, stderr);
    status.SetColumns(platform::TerminalColumns());
    job.Lines = run.lines;
    status.SetStopAt(run.stopAt);
    run.job = &job;
    run.status = &status;
    job.Facts = &run.facts;
    run.lastResult.clear();
    // The identification and the command share the connection: the port is
    // opened once (a station keeps it open from board to board).
    if (c.Needs(kBootloader) && !run.port.Opened()) OpenPort(run.port);
    // Without a reset line the user has put the chip into its bootloader:
    // there is nothing to wait for before the first sync byte.
    job.SettleWithoutReset = false;
    TakeOverChip(run);
    // Retries are for the commands that work block by block.
    if (c.Needs(kFlashRange)) job.Blocks.Retries = o.retries;
    job.VerifyByCrc = o.crc;
    job.CrcNote = Note(status);
    const int code = c.run(run);
    status.Finish();
    run.status = nullptr;
    run.job = nullptr;
    return code;
}

int ListPorts() {
    const std::vector<platform::SerialPortInfo> ports = platform::ListSerialPorts();
    for (const platform::SerialPortInfo& p : ports) {
        std::string line = "COM " + Dec(p.Number);
        line.resize(std::max<size_t>(line.size() + 1, 9), ' ');
        line += p.Path;
        if (!p.Server.empty()) line += " -> " + p.Server;
        if (!p.Device.empty() && p.Device != p.Path) line += " -> " + p.Device;
        if (!p.UsbId.empty()) {
            line += "  USB " + p.UsbId;
            if (!p.Vendor.empty()) line += " " + p.Vendor;
            if (!p.Product.empty()) line += " " + p.Product;
        }
        std::printf("%s\n", line.c_str());
    }
    if (ports.empty()) std::fprintf(stderr, "kein serielles Gerät gefunden\n");
    return kExitOk;
}

}  // namespace cli
