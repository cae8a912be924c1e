// The simulator's options through CLI11: each one's value is checked and
// applied by its own callback, in the order the options are given, so that
// later options refine earlier ones (--no-delays, then single delays).
#include "sim/SimOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "platform/Files.h"
#include "sim/Families.h"

namespace sim {
namespace {

// A number in decimal, or in hex after 0x; a leading zero does not make it
// octal. A K or M after it multiplies by 1024 or 1024 * 1024.
bool ParseU32(const std::string& text, uint32_t& out) {
    size_t i = 0;
    int radix = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        i = 2;
        radix = 16;
    }
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            break;
        v = v * uint64_t(radix) + uint64_t(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    if (digits == 0) return false;
    if (i < text.size()) {
        const char unit = char(std::toupper(static_cast<unsigned char>(text[i])));
        if ((unit != 'K' && unit != 'M') || i + 1 != text.size()) return false;
        v *= unit == 'K' ? 1024u : 1024u * 1024u;
    }
    if (v > 0xFFFFFFFFull) return false;
    out = uint32_t(v);
    return true;
}

// Hex digits, with or without 0x: a product ID is written in hex, so
// 0410 is 0x410.
bool ParseHex16(const std::string& text, uint16_t& out) {
    size_t i = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (i == text.size()) return false;
    uint32_t v = 0;
    for (; i < text.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
        v = v * 16 + uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
        if (v > 0xFFFF) return false;
    }
    out = uint16_t(v);
    return true;
}

// Milliseconds with decimals, as microseconds.
bool ParseMs(const std::string& text, Micros& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno || !end || *end || !(v >= 0) || v > 1e9) return false;
    out = Micros(std::llround(v * 1000.0));
    return true;
}

bool ParseByte(const std::string& text, uint8_t& out) {
    uint32_t v;
    if (!ParseU32(text, v) || v > 0xFF) return false;
    out = uint8_t(v);
    return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) parts.push_back(cur);
    if (!s.empty() && s.back() == sep) parts.push_back("");
    return parts;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

[[noreturn]] void Bad(const std::string& what) { throw CLI::ValidationError(what); }

// What options leave for the checks after the last one.
struct Pending {
    int resetWire = -1, bootWire = -1;
    bool listenGiven = false;
    bool getChecksum = false;  // applied at the end: --commands may come later
};

// The options, each applied as it is read. Their callbacks hold on to the
// Definitions: it must live as long as the parse.
class Definitions {
public:
    Definitions(CLI::App& app, SimOptions& o, Pending& p) : app_(app), o_(o), p_(p) {}
    Definitions(const Definitions&) = delete;
    Definitions& operator=(const Definitions&) = delete;

    // The whole command line.
    void DefineAll();

private:
    void DefineChip();
    void DefineContents();
    void DefineTiming();
    void DefineFaults();
    void DefineServing();

    CLI::Option* Flag(const char* name, const char* help, std::function<void()> apply) {
        return app_.add_flag_callback(name, std::move(apply), help)->group(group_)->trigger_on_parse();
    }
    CLI::Option* Value(const char* name, const char* type, const char* help,
                       std::function<void(const std::string&)> apply) {
        return app_.add_option_function<std::string>(name, std::move(apply), help)
            ->type_name(type)
            ->group(group_)
            ->trigger_on_parse();
    }
    // A time option: milliseconds into `field` of the chip's timing.
    void Time(const char* name, const char* help, Micros ChipTimings::*field) {
        Value(name, "T", help, [this, field](const std::string& v) {
            if (!ParseMs(v, o_.chip.timing.*field)) Bad("bad time " + v);
        });
    }
    void EndingFault(const char* name, const char* help, Faults::Ending ending);

    CLI::App& app_;
    SimOptions& o_;
    Pending& p_;
    std::string group_;
};

void Definitions::DefineChip() {
    group_ = "Chip";
    Value("--tables", "DIR",
          "folder of targets.cfi, families.cfi and chipregs.cfi for --family\n"
          "and --list-families (default: the simulator's own, else the\n"
          "installed data folder); give it before --family",
          [this](const std::string& v) {
              if (v.empty()) Bad("bad --tables folder");
              o_.tablesDir = v;
          });
    Value("--family", "NAME",
          "a chip of the target list with its family's facts: product ID,\n"
          "flash, pages or sectors, erase and start-up times, no global erase\n"
          "(L0, L1), commands, flash size register and unique ID (NAME: part\n"
          "of a chip type or family name, e.g. F407, F103xC, L1 Cat.4); the\n"
          "options after it change single values",
          [this](const std::string& v) {
              FamilyTables tables;
              std::string error;
              if (!LoadFamilyTables(o_.tablesDir.empty() ? DefaultTablesDir() : o_.tablesDir, tables, error))
                  Bad("--family: " + error);
              const int k = FindFamilyTarget(tables, v);
              if (k < 0) Bad("--family: no chip " + v + " (see --list-families)");
              if (!ApplyFamily(tables, k, o_.chip, error)) Bad("--family: " + error);
          });
    Flag("--list-families", "the chips --family knows, and exit", [this] { o_.listFamilies = true; });
    Value("--pid", "ID", "product ID, in hex with or without 0x: 0410 is 0x410 (default 410)",
          [this](const std::string& v) {
              if (!ParseHex16(v, o_.chip.productId)) Bad("bad product ID " + v + " (1 to 4 hex digits)");
          });
    Value("--bl-version", "V", "bootloader version (default 0x22)", [this](const std::string& v) {
        if (!ParseByte(v, o_.chip.version)) Bad("bad version " + v);
    });
    Value("--option-bytes", "B1,B2", "the two bytes of Get Version (default 0,0)", [this](const std::string& v) {
        const auto p = Split(v, ',');
        if (p.size() != 2 || !ParseByte(p[0], o_.chip.option1) || !ParseByte(p[1], o_.chip.option2))
            Bad("bad option bytes " + v);
    });
    Value("--flash-base", "ADDR", "flash start (default 0x08000000)", [this](const std::string& v) {
        if (!ParseU32(v, o_.chip.flashBase)) Bad("bad flash base " + v);
    });
    Value("--flash-size", "N", "flash size, suffix K or M allowed (default 128K)", [this](const std::string& v) {
        uint32_t u;
        if (!ParseU32(v, u) || u == 0 || u > 64u * 1024 * 1024) Bad("bad flash size " + v);
        o_.chip.flashSize = u;
    });
    Value("--page-size", "N", "page size (default 1K)", [this](const std::string& v) {
        uint32_t u;
        if (!ParseU32(v, u) || u == 0) Bad("bad page size " + v);
        o_.chip.pageSize = u;
    });
    Flag("--dual-bank", "accept the bank erases 0xFFFE/0xFFFD", [this] { o_.chip.dualBank = true; });
    Flag("--extended-erase", "list Extended Erase (0x44) instead of Erase (0x43)",
         [this] { o_.chip.UseExtendedErase(true); });
    Value("--commands", "C,C,...", "the command list as given (hex or decimal)", [this](const std::string& v) {
        std::vector<uint8_t> list;
        for (const auto& part : Split(v, ',')) {
            uint8_t c;
            if (!ParseByte(part, c)) Bad("bad command list " + v);
            list.push_back(c);
        }
        o_.chip.commands = list;
    });
    Flag("--get-checksum",
         "list Get Checksum (0xA1) too, framed as AN3155 has it for\n"
         "protocol V3.3 (address, words, polynomial, initial value)",
         [this] { p_.getChecksum = true; });
    Flag("--no-mass-erase", "refuse the global and bank erases with NACK, as L0 and L1 do",
         [this] { o_.chip.massErase = false; });
    Flag("--unprotect-acks-first",
         "Readout Unprotect ACKs twice at once, then erases and restarts\n"
         "(default: the second ACK once the flash is erased)",
         [this] { o_.chip.unprotectAcksFirst = true; });
    Flag("--read-protect", "start with read-out protection active", [this] { o_.readProtected = true; });
    Flag("--write-protect", "start with every sector write-protected", [this] { o_.writeProtected = true; });
    Flag("--nack-protected",
         "refuse writes/erases of protected pages with NACK\n"
         "(default: ACK and leave them unchanged, as AN3155 says)",
         [this] { o_.chip.nackProtected = true; });
    Value("--uid", "HEX",
          "the 96-bit unique ID as its 12 bytes stand in memory, 24 hex\n"
          "digits (default 3A0031000B51333238373237); it and the flash\n"
          "size register (KiB) sit at the STM32F1 addresses 1FFFF7E8\n"
          "and 1FFFF7E0 in system memory, or where --family's chip keeps them",
          [this](const std::string& v) {
              if (v.size() != 24) Bad("bad unique ID " + v + " (24 hex digits)");
              for (size_t k = 0; k < 12; ++k) {
                  const int hi = HexDigit(v[2 * k]), lo = HexDigit(v[2 * k + 1]);
                  if (hi < 0 || lo < 0) Bad("bad unique ID " + v + " (24 hex digits)");
                  o_.chip.uid[k] = uint8_t(hi * 16 + lo);
              }
          });
    Value("--start", "MODE", "bootloader (default) or app", [this](const std::string& v) {
        if (v == "bootloader")
            o_.chip.bootStrapBootloader = true;
        else if (v == "app" || v == "application")
            o_.chip.bootStrapBootloader = false;
        else
            Bad("bad start mode " + v + " (bootloader or app)");
    });
    Value("--greeting", "TEXT", "the application's greeting line",
          [this](const std::string& v) { o_.chip.appGreeting = v; });
    Value("--app-baud", "N", "the application's baud rate (default 9600)", [this](const std::string& v) {
        if (!ParseU32(v, o_.chip.appBaud)) Bad("bad baud rate " + v);
    });
}

void Definitions::DefineContents() {
    group_ = "Flash contents";
    Value("--flash", "FILE", "initial contents (.hex Intel HEX, else raw binary)",
          [this](const std::string& v) { o_.flashFile = v; });
    Value("--dump", "FILE", "write the flash as raw binary to FILE on exit",
          [this](const std::string& v) { o_.dumpFile = v; });
}

void Definitions::DefineTiming() {
    group_ = "Timing (milliseconds, decimals allowed; defaults are STM32F1 datasheet values)";
    Flag("--no-delays", "every delay zero; later options set single ones again",
         [this] { o_.chip.timing = ChipTimings(); });
    Time("--boot-ms", "reset released -> bootloader or application listens", &ChipTimings::bootUs);
    Time("--answer-ms", "from a request to the chip's answer", &ChipTimings::answerUs);
    Time("--write-ms", "programming 256 bytes (shorter blocks pro rata)", &ChipTimings::writeUsPer256);
    Time("--page-erase-ms", "erasing one page", &ChipTimings::pageEraseUs);
    Time("--mass-erase-ms", "erasing the whole flash (also a bank)", &ChipTimings::massEraseUs);
    Time("--option-ms", "rewriting the option bytes (protect, unprotect)", &ChipTimings::optionUs);
    Time("--unprotect-ms", "Readout Unprotect until the chip listens again\n(default: mass erase + option bytes)",
         &ChipTimings::unprotectUs);
    Time("--greeting-ms", "application start -> greeting", &ChipTimings::appGreetingUs);
    Value("--pace", "BAUD", "bytes take their time on the wire at BAUD (default 0: none)",
          [this](const std::string& v) {
              if (!ParseU32(v, o_.chip.paceBaud)) Bad("bad baud rate " + v);
          });
}

void Definitions::EndingFault(const char* name, const char* help, Faults::Ending ending) {
    Value(name, "CMD", help, [this, name, ending](const std::string& v) {
        uint8_t c;
        if (!ParseByte(v, c) || !EndingFaultApplies(c, ending))
            Bad(std::string("bad command ") + v + " for " + name +
                (ending == Faults::Ending::NoEffect ? " (0x31, 0x43, 0x44, 0x63, 0x73, 0x82 or 0x92)"
                                                    : " (0x43, 0x44, 0x63, 0x73, 0x82 or 0x92)"));
        const auto known = o_.faults.endings.find(c);
        if (known != o_.faults.endings.end() && known->second != ending)
            Bad("command " + v + " has another fault at its end already");
        o_.faults.endings[c] = ending;
    });
}

void Definitions::DefineFaults() {
    group_ = "Faults";
    Value("--fault-zeros", "N[:CMD[:final]]",
          "N 0x00 bytes before ACKs (of command CMD, 0x7F:\n"
          "the sync ACK; 'final': only the ACK that ends a command)",
          [this](const std::string& v) {
              const auto p = Split(v, ':');
              uint32_t n = 0;
              if (p.empty() || p.size() > 3 || !ParseU32(p[0], n) || n > 1000) Bad("bad --fault-zeros " + v);
              o_.faults.zerosBeforeAck = int(n);
              if (p.size() >= 2) {
                  uint8_t c;
                  if (!ParseByte(p[1], c)) Bad("bad --fault-zeros " + v);
                  o_.faults.zerosCommand = c;
              }
              if (p.size() == 3) {
                  if (p[2] != "final") Bad("bad --fault-zeros " + v);
                  o_.faults.zerosFinalOnly = true;
              }
          });
    Value("--fault-nack-read", "ADDR", "refuse reading this address", [this](const std::string& v) {
        uint32_t u;
        if (!ParseU32(v, u)) Bad("bad address " + v);
        o_.faults.nackReadAddress = u;
    });
    Value("--fault-nack-write", "ADDR", "refuse writing this address", [this](const std::string& v) {
        uint32_t u;
        if (!ParseU32(v, u)) Bad("bad address " + v);
        o_.faults.nackWriteAddress = u;
    });
    Value("--fault-nack-data", "ADDR", "refuse the data written to this address", [this](const std::string& v) {
        uint32_t u;
        if (!ParseU32(v, u)) Bad("bad address " + v);
        o_.faults.nackWriteData = u;
    });
    Flag("--fault-once", "the three faults above refuse once, then never again",
         [this] { o_.faults.nackOnce = true; });
    Value("--fault-nack-cmd", "CMD", "refuse this command (may be given more than once)",
          [this](const std::string& v) {
              uint8_t c;
              if (!ParseByte(v, c)) Bad("bad command " + v);
              o_.faults.nackCommands.insert(c);
          });
    EndingFault("--fault-nack-final", "ACK the command CMD, then NACK instead of the ACK that\n"
                "ends it; nothing changes (CMD: 0x43, 0x44, 0x63, 0x73, 0x82, 0x92)",
                Faults::Ending::Nack);
    EndingFault("--fault-silent-final", "ACK the command CMD, then no answer at all where the ACK\n"
                "that ends it would come; nothing changes (CMD as above)",
                Faults::Ending::Silence);
    EndingFault("--fault-no-effect", "ACK the command CMD and its end as usual, but leave the\n"
                "flash, the option bytes and the protection as they were (CMD as\n"
                "above, or Write Memory 0x31)",
                Faults::Ending::NoEffect);
    Value("--fault-mute", "N", "stop answering after N bytes", [this](const std::string& v) {
        uint32_t u;
        if (!ParseU32(v, u)) Bad("bad byte count " + v);
        o_.faults.muteAfterBytes = u;
    });
    Value("--fault-cut", "CMD:N", "cut the reply of Get/Get Version/Get ID after N bytes",
          [this](const std::string& v) {
              const auto p = Split(v, ':');
              uint8_t c;
              uint32_t u;
              if (p.size() != 2 || !ParseByte(p[0], c) || !ParseU32(p[1], u) || u > 1000)
                  Bad("bad --fault-cut " + v);
              o_.faults.cutCommand = c;
              o_.faults.cutBytes = int(u);
          });
    Value("--fault-telnet-stray", "N", "RFC 2217: a Telnet command before every Nth chip byte",
          [this](const std::string& v) {
              uint32_t u;
              if (!ParseU32(v, u) || u > 1000000) Bad("bad byte count " + v);
              o_.serverFaults.strayEvery = int(u);
          });
    Value("--fault-drop-after", "N", "RFC 2217: cut the connection after N bytes from the host",
          [this](const std::string& v) {
              uint32_t u;
              if (!ParseU32(v, u)) Bad("bad byte count " + v);
              o_.serverFaults.dropAfterHostBytes = u;
          });
}

void Definitions::DefineServing() {
    group_ = "Serving";
    Value("--rfc2217", "PORT", "serve over RFC 2217 on TCP PORT (0: a free one) instead of a pty",
          [this](const std::string& v) {
              uint32_t u;
              if (!ParseU32(v, u) || u > 65535) Bad("bad TCP port " + v);
              o_.rfc2217Port = int(u);
          });
    Value("--listen", "ADDR", "the address for --rfc2217 (default 127.0.0.1, loopback only)",
          [this](const std::string& v) {
              if (v.empty()) Bad("bad listen address");
              o_.listenAddr = v;
              p_.listenGiven = true;
          });
    auto wire = [this](int& code) {
        return [this, &code](const std::string& v) {
            uint32_t u;
            if (!ParseU32(v, u) || u > 4) Bad("bad wiring code " + v + " (0..4)");
            code = int(u);
        };
    };
    Value("--reset-wire", "CODE",
          "the line on the chip's reset pin, active when: 0 none,\n"
          "1 DTR on, 2 DTR off, 3 RTS on, 4 RTS off (RFC 2217 default 1)",
          wire(p_.resetWire));
    Value("--boot-wire", "CODE", "the line on the boot-mode pin, the same codes (RFC 2217 default 4)",
          wire(p_.bootWire));
    Flag("--lines-follow-connection",
         "a connection raises DTR and RTS and its end drops them,\n"
         "as a serial driver does (default: they stay as last set)",
         [this] { o_.linesFollowConnection = true; });
    Value("--link-com", "N",
          "create ports/COM<N>: a link to the pty, or a file with the\n"
          "rfc2217:// address (removed on exit)",
          [this](const std::string& v) {
              uint32_t u;
              if (!ParseU32(v, u) || u > 999999) Bad("bad port number " + v);
              o_.linkCom = int(u);
          });
    Value("--link-dir", "DIR", "folder for ports/ (default: the simulator's own folder)",
          [this](const std::string& v) { o_.linkDir = v; });
    Flag("--exit-on-close", "exit when the host closes the port", [this] { o_.exitOnClose = true; });
    Flag("--verbose", "log resets, commands (what each reached), line changes and\nbreaks on stderr",
         [this] { o_.verbose = true; });
}

// The usage line first, then what the program does.
class HelpFormat : public CLI::Formatter {
public:
    std::string make_description(const CLI::App*) const override { return ""; }
    std::string make_usage(const CLI::App* app, std::string name) const override {
        return CLI::Formatter::make_usage(app, name) + app->get_description() + "\n";
    }
};

void Definitions::DefineAll() {
    CLI::App& app = app_;
    app.description(
        "Serves a virtual STM32 with its system-memory bootloader on a pseudo-terminal,\n"
        "or with --rfc2217 over Telnet with RFC 2217 serial port control.\n"
        "The first output line is the path of the pty, or the rfc2217:// address.\n");
    auto format = std::make_shared<HelpFormat>();
    format->label("OPTIONS", "options");
    format->column_width(26);
    app.formatter(format);
    app.set_help_flag();  // added again below, after the others
    DefineChip();
    DefineContents();
    DefineTiming();
    DefineFaults();
    DefineServing();
    app.set_version_flag("--version", SimVersion(), "print the version and exit")->group("Program");
    app.set_help_flag("-h,--help", "this text")->group("Program");
    // The option names, one a line, for checks that the man page and the
    // completion know them all.
    app.add_flag_callback("--list-options", [this] { o_.listOptions = true; })->group("");
}

}  // namespace

std::string SimVersion() { return "brennwerk-sim " BRENNWERK_VERSION; }

std::vector<std::string> SimOptionNames() {
    CLI::App app("", "brennwerk-sim");
    SimOptions o;
    Pending p;
    Definitions d(app, o, p);
    d.DefineAll();
    std::vector<std::string> names;
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_group().empty()) continue;
        for (const auto& s : opt->get_snames()) names.push_back("-" + s);
        for (const auto& l : opt->get_lnames()) names.push_back("--" + l);
    }
    return names;
}

std::string SimUsage() {
    CLI::App app("", "brennwerk-sim");
    SimOptions o;
    Pending p;
    Definitions d(app, o, p);
    d.DefineAll();
    return app.help();
}

bool ParseSimOptions(int argc, const char* const* argv, SimOptions& o, std::string& error) {
    return ParseSimOptions(std::vector<std::string>(argv, argv + argc), o, error);
}

bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& o, std::string& error) {
    o.chip.timing = ChipTimings::Realistic();
    CLI::App app("", "brennwerk-sim");
    Pending p;
    Definitions d(app, o, p);
    d.DefineAll();
    std::vector<std::string> rest(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));  // CLI11 takes them reversed
    try {
        app.parse(rest);
    } catch (const CLI::CallForHelp&) {
        o.help = true;
        return true;
    } catch (const CLI::CallForVersion&) {
        o.version = true;
        return true;
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return false;
    }
    auto fail = [&](const std::string& what) {
        error = what;
        return false;
    };
    if (p.getChecksum) o.chip.UseGetChecksum(true);
    if (o.chip.sectorSizes.empty() && o.chip.flashSize % o.chip.pageSize)
        return fail("flash size is not a multiple of the page size");
    uint64_t sectors = 0;
    for (uint32_t size : o.chip.sectorSizes) sectors += size;
    if (!o.chip.sectorSizes.empty() && sectors != o.chip.flashSize)
        return fail("--flash-size does not fit the sectors of --family");
    if (p.listenGiven && o.rfc2217Port < 0) return fail("--listen needs --rfc2217");
    // A pty has no modem lines: a pin wired to one would stay where it is.
    if ((p.resetWire >= 0 || p.bootWire >= 0) && o.rfc2217Port < 0)
        return fail("--reset-wire and --boot-wire need --rfc2217 (a pty has no DTR or RTS)");
    // Over RFC 2217 the host drives the lines; unless told otherwise they hang
    // on the pins as the window's start-up settings expect (reset "DTR hi",
    // boot mode "RTS lo"). A pty has no lines: nothing is wired there.
    if (p.resetWire < 0) p.resetWire = o.rfc2217Port >= 0 ? int(Wire::DtrHi) : int(Wire::None);
    if (p.bootWire < 0) p.bootWire = o.rfc2217Port >= 0 ? int(Wire::RtsLo) : int(Wire::None);
    o.chip.resetWire = Wire(p.resetWire);
    o.chip.bootWire = Wire(p.bootWire);
    return true;
}

namespace {

bool EndsWithHex(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".hex";
}

// The whole of a regular file, at most maxBytes; a pipe or a device is not
// read, so that it cannot hold the start up.
bool ReadImageFile(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& error) {
    switch (platform::ReadRegularFile(path, maxBytes, bytes)) {
        case platform::FileStatus::Ok: return true;
        case platform::FileStatus::NotRegular: error = path + " is not a regular file"; return false;
        case platform::FileStatus::TooLarge: error = path + " is larger than the flash"; return false;
        default: error = "cannot open " + path; return false;
    }
}

bool LoadIntelHexImage(const std::string& path, uint32_t base, std::vector<uint8_t>& flash,
                       std::string& error) {
    // Each data byte takes two digits; short records and line ends at most
    // some eight times that.
    std::string text;
    if (!ReadImageFile(path, 16 * uint64_t(flash.size()) + 65536, text, error)) return false;
    std::istringstream in(text);
    uint32_t upper = 0;  // from record types 02 and 04
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        const std::string where = path + ":" + std::to_string(lineNo) + ": ";
        if (line[0] != ':' || line.size() < 11 || (line.size() - 1) % 2) {
            error = where + "not an Intel HEX record";
            return false;
        }
        std::vector<uint8_t> rec;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            const int hi = HexDigit(line[i]), lo = HexDigit(line[i + 1]);
            if (hi < 0 || lo < 0) {
                error = where + "bad hex digit";
                return false;
            }
            rec.push_back(uint8_t(hi * 16 + lo));
        }
        uint8_t sum = 0;
        for (uint8_t b : rec) sum = uint8_t(sum + b);
        if (sum != 0 || rec.size() != size_t(rec[0]) + 5) {
            error = where + "checksum or length wrong";
            return false;
        }
        const uint32_t offset = (uint32_t(rec[1]) << 8) | rec[2];
        const uint8_t type = rec[3];
        if (type == 0x00) {
            for (size_t i = 0; i < rec[0]; ++i) {
                const uint32_t addr = upper + offset + uint32_t(i);
                if (addr < base || addr - base >= flash.size()) {
                    error = where + "data outside the flash";
                    return false;
                }
                flash[addr - base] = rec[4 + i];
            }
        } else if (type == 0x01) {
            return true;
        } else if (type == 0x02 && rec[0] == 2) {
            upper = ((uint32_t(rec[4]) << 8) | rec[5]) << 4;
        } else if (type == 0x04 && rec[0] == 2) {
            upper = ((uint32_t(rec[4]) << 8) | rec[5]) << 16;
        } else if (type != 0x03 && type != 0x05) {
            error = where + "unknown record type";
            return false;
        }
    }
    return true;
}

}  // namespace

bool LoadFlashImage(const std::string& path, uint32_t base, std::vector<uint8_t>& flash,
                    std::string& error) {
    if (EndsWithHex(path)) return LoadIntelHexImage(path, base, flash, error);
    std::string data;
    if (!ReadImageFile(path, flash.size(), data, error)) return false;
    std::copy(data.begin(), data.end(), flash.begin());
    return true;
}

bool SaveFlashImage(const std::string& path, const std::vector<uint8_t>& flash, std::string& error) {
    platform::FileReplacement file;
    const bool ok = file.Begin(path, true) && file.Write(flash.data(), flash.size()) && file.Commit();
    if (!ok) error = "cannot write " + path;
    return ok;
}

}  // namespace sim
