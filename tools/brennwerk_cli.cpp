// Command-line front end over the core, without the window: the same
// operations the window runs, for scripts, benchmarks and end-to-end tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Algorithmen.h"
#include "core/ComPort.h"
#include "core/Inifile.h"
#include "core/Installed.h"
#include "core/LoLevel.h"
#include "core/Status.h"
#include "core/TextUtil.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/Tick.h"

namespace {

// Turns a command line into calls on the core and their outcome into an exit code. Settings build
// up in the global IniRec: startup values first, then the configuration file, then the command
// line's overrides; only after that is the port set up from them. Each command then runs on that
// one port, and the core's result text is both printed and searched for its success marker. The
// exit code is 0 for success, 1 when the operation failed and 2 for wrong usage or an unreadable
// configuration.
const char kUsage[] =
    "usage: brennwerk-cli [options] <command> [arguments]\n"
    "commands:\n"
    "  open               open the configured port and report\n"
    "  info               connect and show the bootloader's answers\n"
    "  erase [MODE]       erase the chip (mode 0..3, default: the configuration's)\n"
    "  program FILE       load FILE (.hex/.s19/.bin), connect, program\n"
    "  verify FILE        load FILE, connect, verify\n"
    "  blank              blank check\n"
    "  auto FILE          load, erase, program, verify\n"
    "options:\n"
    "  --cfg FILE         configuration file (default: default.cfp beside the program,\n"
    "                     or in ~/.config/brennwerk/ when the program is installed)\n"
    "  --port N           COM port number      --baud N   baud rate\n"
    "  --reset N          reset line code 0..4 --boot N   boot line code 0..4\n"
    "  --flash HEX        flash start          --fleng HEX flash length\n"
    "  --pages N          page count           --quiet     no progress lines\n";

// Progress goes to stderr, one line per repaint; results to stdout.
class ConsoleStatus : public IStatusBar {
public:
    explicit ConsoleStatus(bool quiet) : quiet_(quiet) {}
    std::string Text() const override { return text_; }
    void SetText(const std::string& text) override { text_ = text; }
    // SetText only stores the text; a line appears here, so several changes between two repaints
    // give one line. With --quiet the text is still kept for Text().
    void Repaint() override {
        if (!quiet_) std::fprintf(stderr, "  %s\n", text_.c_str());
    }

private:
    bool quiet_;
    std::string text_;
};

std::string HexBytes(const std::string& bytes) {
    std::string s;
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed. A blank
    // follows the last byte too.
    for (char c : bytes) s += Hex2(uint8_t(c)) + " ";
    return s;
}

// Prints the loader's message on success as well as on failure. The image itself is not returned;
// the program and verify calls later take no image argument and rely on this having run.
bool LoadFile(const std::string& file, ConsoleStatus& status) {
    std::string msg;
    const bool ok = LoadImageFile(file, msg, &status);
    std::printf("%s\n", msg.c_str());
    return ok;
}

// ConnectBootloader alone decides the result. LastMsg is read after it has returned and is printed
// in both cases.
bool Connect(TComPort& port) {
    port.Open();
    const bool ok = ConnectBootloader(port);
    std::printf("%s\n", ok ? LastMsg.c_str() : ("Bootlader reagiert nicht " + LastMsg).c_str());
    return ok;
}

// The core reports by text, so the exit code hangs on finding `success` inside it. Rewording such
// a message in the core without changing the marker here would turn a success into exit code 1.
int Report(const std::string& result, const char* success) {
    std::printf("%s\n", result.c_str());
    return result.find(success) != std::string::npos ? 0 : 1;
}

}  // namespace

int main(int argc, char** rawArgv) {
    platform::InitConsole();
    const std::vector<std::string> argv = platform::Arguments(argc, rawArgv);
    // The count must match the converted list, since the loop below indexes that list and not
    // rawArgv.
    argc = int(argv.size());
    std::string cfg = FindSettingsPlaces().DefaultCfp;
    // Overrides wait here until the configuration has been read, so they win wherever --cfg stands
    // on the line. They keep their order: with --baud 9600 --baud 19200 the last one holds.
    std::vector<std::pair<std::string, std::string>> overrides;
    std::vector<std::string> args;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quiet") {
            quiet = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a.rfind("--", 0) == 0) {
            // Any other word with two dashes takes the next word as its value, even an unknown
            // option; its name is checked only when the overrides are applied.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n%s", a.c_str(), kUsage);
                return 2;
            }
            if (a == "--cfg")
                cfg = argv[++i];
            else
                overrides.emplace_back(a, argv[++i]);
        } else {
            // Commands and arguments are collected in order, so options may stand before, between
            // or after them.
            args.push_back(a);
        }
    }
    if (args.empty()) args.push_back("open");

    ClearIniRec();
    SetStartupValues();
    // A missing file is no error and leaves the startup values in force; only a file that exists
    // but cannot be read stops the run.
    if (platform::FileExists(cfg) && !ReadConfig(cfg)) {
        std::fprintf(stderr, "Konfiguration %s nicht lesbar\n", cfg.c_str());
        return 2;
    }
    for (const auto& [key, value] : overrides) {
        // Addresses and lengths are hexadecimal, the rest decimal: --flash 08000000 gives
        // 0x08000000. long long holds values from 0x80000000 up, which a 32-bit long would clamp.
        const long long v = std::strtoll(value.c_str(), nullptr, key == "--flash" || key == "--fleng" ? 16 : 10);
        if (key == "--port") IniRec.ComNum = int32_t(v);
        else if (key == "--baud") IniRec.BaudNum = int32_t(v);
        else if (key == "--reset") IniRec.ResetNum = int32_t(v);
        else if (key == "--boot") IniRec.BootNum = int32_t(v);
        else if (key == "--flash") IniRec.Flash = uint32_t(v);
        else if (key == "--fleng") IniRec.FlashLen = uint32_t(v);
        else if (key == "--pages") IniRec.PageNum = int32_t(v);
        else {
            std::fprintf(stderr, "unknown option %s\n%s", key.c_str(), kUsage);
            return 2;
        }
    }

    TComPort port;
    port.SetPort(IniRec.ComNum);
    port.SetBaud(IniRec.BaudNum);
    port.SetParity(2);
    ConsoleStatus status(quiet);
    if (const std::string hint = SerialAccessHint(IniRec.ComNum); !hint.empty())
        std::fprintf(stderr, "%s\n", hint.c_str());
    // Never out of range, because "open" was added above when no command was given.
    const std::string& cmd = args[0];
    const std::string file = args.size() > 1 ? args[1] : std::string();
    std::string result;

    if (cmd == "open") {
        const std::string path = platform::SerialDevicePath(IniRec.ComNum);
        const bool ok = port.Open();
        std::printf("Konfiguration: %s%s\n", cfg.c_str(), platform::FileExists(cfg) ? "" : " (fehlt, Startwerte)");
        // Three outcomes are told apart: open with its settings, device open but settings refused,
        // and not opened at all. Only the first gives exit code 0.
        std::printf("COM %d (%d Bd) -> %s: %s\n", IniRec.ComNum, port.Baud(),
                    path.empty() ? "kein Gerät" : path.c_str(),
                    ok ? "offen" : (port.Opened() ? "offen, Einstellungen abgelehnt" : "kein Zugriff"));
        return ok ? 0 : 1;
    }
    if (cmd == "info") {
        if (!Connect(port)) return 1;
        std::string r, v, d;
        GetCommands(port, r);
        GetVersion(port, v);
        GetChipId(port, d);
        std::printf("Get:         %s\nGet Version: %s\nGet ID:      %s\n", HexBytes(r).c_str(),
                    HexBytes(v).c_str(), HexBytes(d).c_str());
        // Only the answer to Get decides; an empty version or ID is shown as an empty field and
        // does not fail the command.
        return r.empty() ? 1 : 0;
    }
    if (cmd == "erase") {
        port.Open();
        // A mode on the command line goes before the configured one.
        const int32_t mode = args.size() > 1 ? int32_t(std::atoi(args[1].c_str())) : IniRec.Entsperr;
        EraseChip(port, mode, IniRec.PageNum, status, result);
        return Report(result, "OK,");
    }
    if (cmd == "blank") {
        BlankCheck(port, status, result);
        return Report(result, "Chip ist leer");
    }
    if (cmd == "program" || cmd == "verify" || cmd == "auto") {
        if (file.empty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        // Loading comes before the port is opened, so with "auto" a file that cannot be loaded
        // ends the run while the chip still has its contents.
        if (!LoadFile(file, status)) return 1;
        // Taken after loading, so the time covers only the work with the chip.
        const uint32_t t0 = platform::GetTickCount();
        if (cmd == "auto") {
            port.Open();
            // The second argument is the file here, so the erase mode can come only from the
            // configuration.
            EraseChip(port, IniRec.Entsperr, IniRec.PageNum, status, result);
            std::printf("%s\n", result.c_str());
            if (result.find("OK,") == std::string::npos) return 1;
        } else if (!Connect(port)) {
            return 1;
        }
        // "auto" passes through both this block and the next; "program" skips the verify and
        // "verify" skips the programming. A failed step returns before the next one starts.
        if (cmd != "verify") {
            ProgramImage(port, status, result);
            std::printf("%s\n", result.c_str());
            if (result.find("..ende,") == std::string::npos) return 1;
        }
        if (cmd != "program") {
            VerifyImage(port, status, result);
            std::printf("%s\n", result.c_str());
            if (result.find("..ende,") == std::string::npos) return 1;
        }
        // The unsigned difference stays right across one wrap of the counter: from 0xFFFFFFF0 to
        // 0x10 it is 32 ms.
        std::printf("fertig in %u ms\n", platform::GetTickCount() - t0);
        return 0;
    }
    std::fprintf(stderr, "unknown command %s\n%s", cmd.c_str(), kUsage);
    return 2;
}
