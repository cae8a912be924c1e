// The commands on one port: settings as the window has them at start-up,
// the port opened where the window would have it open, the window's texts
// on stdout and an exit code by failure class.
#include <algorithm>
#include <cstdio>

#include "core/Algorithmen.h"
#include "core/Job.h"
#include "core/ComPort.h"
#include "core/Commands.h"
#include "core/Go.h"
#include "core/Identification.h"
#include "core/FirmwareCheck.h"
#include "core/Inifile.h"
#include "core/Installed.h"
#include "core/TextUtil.h"
#include "platform/ConsoleIO.h"
#include "platform/Paths.h"
#include "platform/PortList.h"
#include "platform/SerialDevice.h"
#include "tools/cli/Cli.h"
#include "tools/cli/Progress.h"
#include "tools/cli/TerminalCmd.h"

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

std::string PortName(const TComPort& port) {
    const std::string path =
        platform::SerialDevicePath(platform::PortNumberOfName(TComPort::DeviceName(port.Port())));
    return "COM " + Dec(port.Port()) + " (" + (path.empty() ? "kein Gerät" : path) + ")";
}

// Opens (or re-opens) the port; a failure is said on stderr, and the
// command then reports the missing connection in its own words.
bool OpenPort(TComPort& port) {
    if (port.Open()) return true;
    std::fprintf(stderr, "%s: %s\n", PortName(port).c_str(),
                 port.Opened() ? "Einstellungen abgelehnt" : "kann nicht geöffnet werden");
    return false;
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

// Results go to stdout, except while the flash itself goes there (read -).
std::FILE* resultOut = stdout;


// Why a verify by CRC reads back after all: on stderr, on a line of its own.
TNote Note(ConsoleStatus& status) {
    return [&status](const std::string& text) {
        status.Finish();
        std::fprintf(stderr, "%s\n", text.c_str());
    };
}

// After a command that got that far, the chip runs its program when the
// configuration says so, as after the window's commands.
int Conclude(TComPort& port, ConsoleStatus& status, const TJob& job, const TOutcome& outcome) {
    PrintResult(status, job, status.Text());
    if (outcome.Finished && IniRec.Appstart == 1) StartApplication(port);
    return ExitCodeOf(outcome.Failure);
}

int Info(TComPort& port, ConsoleStatus& status, TJob& job, const std::vector<std::string>& targetTexts,
         const std::string& chipRegsFile) {
    OpenPort(port);
    const TChipReport report = QueryChip(port, status);
    status.Finish();
    if (!report.Completed) {
        PrintResult(status, job, report.Status);
        return ExitCodeOf(report.Failure);
    }
    const int k = report.HaveId ? FindTargetByPid(report.ProductId) : -1;
    if (report.HaveId) {
        job.Chip.ProductId = report.ProductId;
        job.Chip.Target = k;
    }
    for (const std::string& line : report.Lines) std::printf("%s\n", line.c_str());
    if (report.HaveId) PrintChipRegs(port, report.ProductId, chipRegsFile, job);
    std::printf("%s\n", report.Status.c_str());
    NoteResult(report.Status);
    if (k >= 0 && size_t(k) < targetTexts.size()) {
        TakeTargetFromChipTest(k);
        std::printf("%s\n", targetTexts[size_t(k)].c_str());
    }
    std::fflush(stdout);
    // Without a product ID the chip did not answer every query.
    return report.HaveId ? kExitOk : kExitChip;
}

}  // namespace

void PrintResult(ConsoleStatus& status, const TJob& job, const std::string& result) {
    status.Finish();
    const std::string text = result + RetriesText(job);
    std::fprintf(resultOut, "%s\n", text.c_str());
    std::fflush(resultOut);
    NoteResult(text);
}

int RunOnePort(const Options& o, TJob& job) {
    if (o.command == "ports") return ListPorts();
    const TSettingsPlaces places = FindSettingsPlaces();
    if (!LoadSettings(o, places)) return kExitFile;
    std::vector<std::string> targetTexts;
    if (!places.TargetsCfi.empty()) LoadTargets(places.TargetsCfi, targetTexts);
    if (o.command == "check") {  // the file alone, no port
        ConsoleStatus status(StyleFor(o.progress), o.progressStep, stderr);
        const TOutcome outcome = CheckCommand(status, o.file);
        PrintResult(status, job, status.Text());
        return ExitCodeOf(outcome.Failure);
    }
    // Commands that address the flash by start + offset: a flash that would
    // reach past 4 GiB wraps to address 0 on the chip. Options and
    // configuration together decide, so the check comes after both.
    const bool addressesFlash = o.command == "program" || o.command == "verify" ||
                                o.command == "blank" || o.command == "read" || o.command == "auto";
    if (addressesFlash && !FitsBelow4GiB(IniRec.Flash, IniRec.FlashLen)) {
        std::fprintf(stderr, "--flash/--fleng: %s\n", Beyond4GiBText(IniRec.Flash, IniRec.FlashLen).c_str());
        return kExitUsage;
    }

    if (o.device) {
        // The port keeps its number; the number now leads to that device.
        const int number = platform::PortNumberOfName(TComPort::DeviceName(IniRec.ComNum));
        platform::SetPortDevicePath(number, *o.device);
    }
    if (const std::string hint = SerialAccessHint(IniRec.ComNum); !hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
    TComPort port;
    port.SetPort(IniRec.ComNum);
    port.SetBaud(IniRec.BaudNum);
    port.SetParity(2);

    ConsoleStatus status(StyleFor(o.progress), o.progressStep, stderr);
    status.SetColumns(platform::TerminalColumns());
    const std::string& c = o.command;
    // The commands that talk to the bootloader open the port once: the
    // identification and the command share the connection.
    const bool toBootloader = addressesFlash || c == "erase" || c == "protect" ||
                              c == "unprotect" || c == "go";
    if (toBootloader) OpenPort(port);
    TakeOverChip(port, o, places.ChipRegsCfi, job);
    // Retries are for the commands that work block by block.
    if (addressesFlash) job.Blocks.Retries = o.retries;
    job.VerifyByCrc = o.crc;
    job.CrcNote = Note(status);
    if (const int rc = RunProductionCommand(port, status, o, job); rc >= 0) return rc;

    if (c == "open") {
        const std::string cfg = o.cfg ? *o.cfg : places.DefaultCfp;
        const bool ok = port.Open();
        std::printf("Konfiguration: %s%s\n", cfg.c_str(),
                    platform::FileExists(cfg) ? "" : " (fehlt, Startwerte)");
        std::printf("%s: %s\n", PortName(port).c_str(),
                    ok ? "offen" : (port.Opened() ? "offen, Einstellungen abgelehnt" : "kein Zugriff"));
        return ok ? kExitOk : kExitConnection;
    }
    if (c == "info") return Info(port, status, job, targetTexts, places.ChipRegsCfi);
    if (c == kProbeCommand) return ProbeBoard(port);
    if (c == "erase") {
        const int32_t mode = o.eraseMode ? *o.eraseMode : IniRec.Entsperr;
        const TOutcome outcome = EraseCommand(port, status, job, mode, IniRec.PageNum);
        PrintResult(status, job, status.Text());
        return ExitCodeOf(outcome.Failure);  // the chip stays in its bootloader
    }
    if (c == "program") return Conclude(port, status, job, ProgramCommand(port, status, job, o.file));
    if (c == "verify") return Conclude(port, status, job, VerifyCommand(port, status, job, o.file));
    if (c == "blank") return Conclude(port, status, job, BlankCommand(port, status, job));
    if (c == "read") {
        // Without END: the whole flash, as the window's field reads at start-up.
        const std::string endText =
            o.end ? *o.end : "bis " + Hex8(IniRec.FlashLen ? IniRec.FlashLen - 1 : 0);
        uint64_t number = 0;
        if (!ParseReadoutEnd(endText, number)) {
            std::fprintf(stderr, "END: '%s' enthält keine Hex-Endadresse\n", endText.c_str());
            return kExitUsage;
        }
        const uint32_t v = ReadoutEnd(number, IniRec.FlashLen);
        if (o.file == "-") resultOut = stderr;  // "-": the flash goes to stdout
        return Conclude(port, status, job, ReadOutCommand(port, status, job, v, o.file));
    }
    if (c == "auto") {
        const bool verify = IniRec.iVerify && !o.noVerify;
        TAutoExtras extras;
        extras.UsedPagesOnly = o.usedPages;
        extras.ProtectRead = o.protectRead;
        return Conclude(port, status, job,
                        AutoCommand(port, status, job, o.file, IniRec.Entsperr, IniRec.PageNum,
                                    verify, extras));
    }
    if (c == "terminal") return RunTerminal(port, o);
    std::fprintf(stderr, "unbekannter Befehl %s\n", c.c_str());
    return kExitUsage;
}

int ListPorts() {
    const std::vector<platform::SerialPortInfo> ports = platform::ListSerialPorts();
    for (const platform::SerialPortInfo& p : ports) {
        std::string line = "COM " + Dec(p.Number);
        line.resize(std::max<size_t>(line.size() + 1, 9), ' ');
        line += p.Path;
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
