#include "sim/SimOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace sim {
namespace {

bool ParseU32(const std::string& text, uint32_t& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);  // 0x.. or decimal
    uint64_t mult = 1;
    if (end && (*end == 'k' || *end == 'K')) {
        mult = 1024;
        ++end;
    } else if (end && (*end == 'm' || *end == 'M')) {
        mult = 1024 * 1024;
        ++end;
    }
    if (errno || !end || *end || text[0] == '-') return false;
    const uint64_t r = uint64_t(v) * mult;
    if (r > 0xFFFFFFFFull) return false;
    out = uint32_t(r);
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

bool EndsWithHex(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".hex";
}

bool LoadIntelHexImage(const std::string& path, uint32_t base, std::vector<uint8_t>& flash,
                       std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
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

std::string SimUsage() {
    return
        "Usage: brennwerk-sim [options]\n"
        "Serves a virtual STM32 with its system-memory bootloader on a pseudo-terminal,\n"
        "or with --rfc2217 over Telnet with RFC 2217 serial port control.\n"
        "The first output line is the path of the pty, or the rfc2217:// address.\n"
        "\n"
        "Chip:\n"
        "  --pid ID               product ID (default 0x410)\n"
        "  --bl-version V         bootloader version (default 0x22)\n"
        "  --option-bytes B1,B2   the two bytes of Get Version (default 0,0)\n"
        "  --flash-base ADDR      flash start (default 0x08000000)\n"
        "  --flash-size N         flash size, suffix K or M allowed (default 128K)\n"
        "  --page-size N          page size (default 1K)\n"
        "  --dual-bank            accept the bank erases 0xFFFE/0xFFFD\n"
        "  --extended-erase       list Extended Erase (0x44) instead of Erase (0x43)\n"
        "  --commands C,C,...     the command list as given (hex or decimal)\n"
        "  --get-checksum         list Get Checksum (0xA1) too, as bootloaders 3.x do\n"
        "  --read-protect         start with read-out protection active\n"
        "  --write-protect        start with every sector write-protected\n"
        "  --nack-protected       refuse writes/erases of protected pages with NACK\n"
        "                         (default: ACK and leave them unchanged, as AN3155 says)\n"
        "  --uid HEX              the 96-bit unique ID as its 12 bytes stand in memory, 24 hex\n"
        "                         digits (default 3A0031000B51333238373237); it and the flash\n"
        "                         size register (KiB) sit at the STM32F1 addresses 1FFFF7E8\n"
        "                         and 1FFFF7E0 in system memory\n"
        "  --start MODE           bootloader (default) or app\n"
        "  --greeting TEXT        the application's greeting line\n"
        "  --app-baud N           the application's baud rate (default 9600)\n"
        "Flash contents:\n"
        "  --flash FILE           initial contents (.hex Intel HEX, else raw binary)\n"
        "  --dump FILE            write the flash as raw binary to FILE on exit\n"
        "Timing (milliseconds, decimals allowed; defaults are STM32F1 datasheet values):\n"
        "  --no-delays            every delay zero\n"
        "  --boot-ms T --answer-ms T --write-ms T (per 256 bytes)\n"
        "  --page-erase-ms T --mass-erase-ms T --option-ms T --greeting-ms T\n"
        "  --pace BAUD            bytes take their time on the wire at BAUD (default 0: none)\n"
        "Faults:\n"
        "  --fault-zeros N[:CMD[:final]]  N 0x00 bytes before ACKs (of command CMD, 0x7F:\n"
        "                         the sync ACK; 'final': only the ACK that ends a command)\n"
        "  --fault-nack-read ADDR / --fault-nack-write ADDR   refuse this address\n"
        "  --fault-nack-data ADDR refuse the data written to this address\n"
        "  --fault-once           the three faults above refuse once, then never again\n"
        "  --fault-nack-cmd CMD   refuse this command\n"
        "  --fault-mute N         stop answering after N bytes\n"
        "  --fault-cut CMD:N      cut the reply of Get/Get Version/Get ID after N bytes\n"
        "  --fault-telnet-stray N RFC 2217: a Telnet command before every Nth chip byte\n"
        "  --fault-drop-after N   RFC 2217: cut the connection after N bytes from the host\n"
        "Serving:\n"
        "  --rfc2217 PORT         serve over RFC 2217 on TCP PORT (0: a free one) instead of a pty\n"
        "  --listen ADDR          the address for --rfc2217 (default 127.0.0.1, loopback only)\n"
        "  --reset-wire CODE      the line on the chip's reset pin, active when: 0 none,\n"
        "                         1 DTR on, 2 DTR off, 3 RTS on, 4 RTS off (RFC 2217 default 1)\n"
        "  --boot-wire CODE       the line on the boot-mode pin, the same codes (RFC 2217 default 4)\n"
        "  --lines-follow-connection  a connection raises DTR and RTS and its end drops them,\n"
        "                         as a serial driver does (default: they stay as last set)\n"
        "  --link-com N           create ports/COM<N>: a link to the pty, or a file with the\n"
        "                         rfc2217:// address (removed on exit)\n"
        "  --link-dir DIR         folder for ports/ (default: the simulator's own folder)\n"
        "  --exit-on-close        exit when the host closes the port\n"
        "  --verbose              log resets and commands on stderr\n"
        "  -h, --help             this text\n";
}

bool ParseSimOptions(int argc, const char* const* argv, SimOptions& o, std::string& error) {
    o.chip.timing = ChipTimings::Realistic();
    int resetWire = -1, bootWire = -1;
    bool listenGiven = false;
    bool getChecksum = false;  // after the loop: --commands may come later
    auto fail = [&](const std::string& what) {
        error = what;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        uint32_t u = 0;
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--dual-bank") {
            o.chip.dualBank = true;
        } else if (a == "--extended-erase") {
            o.chip.UseExtendedErase(true);
        } else if (a == "--get-checksum") {
            getChecksum = true;
        } else if (a == "--read-protect") {
            o.readProtected = true;
        } else if (a == "--write-protect") {
            o.writeProtected = true;
        } else if (a == "--fault-once") {
            o.faults.nackOnce = true;
        } else if (a == "--nack-protected") {
            o.chip.nackProtected = true;
        } else if (a == "--no-delays") {
            o.chip.timing = ChipTimings();
        } else if (a == "--exit-on-close") {
            o.exitOnClose = true;
        } else if (a == "--lines-follow-connection") {
            o.linesFollowConnection = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (!value(v)) {
            return fail(a.rfind("--", 0) == 0 ? "option " + a + " needs a value or is unknown"
                                              : "unexpected argument " + a);
        } else if (a == "--pid") {
            if (!ParseU32(v, u) || u > 0xFFFF) return fail("bad product ID " + v);
            o.chip.productId = uint16_t(u);
        } else if (a == "--bl-version") {
            if (!ParseByte(v, o.chip.version)) return fail("bad version " + v);
        } else if (a == "--option-bytes") {
            auto p = Split(v, ',');
            if (p.size() != 2 || !ParseByte(p[0], o.chip.option1) || !ParseByte(p[1], o.chip.option2))
                return fail("bad option bytes " + v);
        } else if (a == "--flash-base") {
            if (!ParseU32(v, o.chip.flashBase)) return fail("bad flash base " + v);
        } else if (a == "--flash-size") {
            if (!ParseU32(v, u) || u == 0 || u > 64u * 1024 * 1024) return fail("bad flash size " + v);
            o.chip.flashSize = u;
        } else if (a == "--page-size") {
            if (!ParseU32(v, u) || u == 0) return fail("bad page size " + v);
            o.chip.pageSize = u;
        } else if (a == "--commands") {
            std::vector<uint8_t> list;
            for (const auto& p : Split(v, ',')) {
                uint8_t c;
                if (!ParseByte(p, c)) return fail("bad command list " + v);
                list.push_back(c);
            }
            o.chip.commands = list;
        } else if (a == "--start") {
            if (v == "bootloader")
                o.chip.bootStrapBootloader = true;
            else if (v == "app" || v == "application")
                o.chip.bootStrapBootloader = false;
            else
                return fail("bad start mode " + v + " (bootloader or app)");
        } else if (a == "--uid") {
            if (v.size() != 24) return fail("bad unique ID " + v + " (24 hex digits)");
            for (size_t k = 0; k < 12; ++k) {
                const int hi = HexDigit(v[2 * k]), lo = HexDigit(v[2 * k + 1]);
                if (hi < 0 || lo < 0) return fail("bad unique ID " + v + " (24 hex digits)");
                o.chip.uid[k] = uint8_t(hi * 16 + lo);
            }
        } else if (a == "--greeting") {
            o.chip.appGreeting = v;
        } else if (a == "--app-baud") {
            if (!ParseU32(v, o.chip.appBaud)) return fail("bad baud rate " + v);
        } else if (a == "--flash") {
            o.flashFile = v;
        } else if (a == "--dump") {
            o.dumpFile = v;
        } else if (a == "--boot-ms") {
            if (!ParseMs(v, o.chip.timing.bootUs)) return fail("bad time " + v);
        } else if (a == "--answer-ms") {
            if (!ParseMs(v, o.chip.timing.answerUs)) return fail("bad time " + v);
        } else if (a == "--write-ms") {
            if (!ParseMs(v, o.chip.timing.writeUsPer256)) return fail("bad time " + v);
        } else if (a == "--page-erase-ms") {
            if (!ParseMs(v, o.chip.timing.pageEraseUs)) return fail("bad time " + v);
        } else if (a == "--mass-erase-ms") {
            if (!ParseMs(v, o.chip.timing.massEraseUs)) return fail("bad time " + v);
        } else if (a == "--option-ms") {
            if (!ParseMs(v, o.chip.timing.optionUs)) return fail("bad time " + v);
        } else if (a == "--greeting-ms") {
            if (!ParseMs(v, o.chip.timing.appGreetingUs)) return fail("bad time " + v);
        } else if (a == "--pace") {
            if (!ParseU32(v, o.chip.paceBaud)) return fail("bad baud rate " + v);
        } else if (a == "--fault-zeros") {
            auto p = Split(v, ':');
            uint32_t n = 0;
            if (p.empty() || p.size() > 3 || !ParseU32(p[0], n) || n > 1000)
                return fail("bad --fault-zeros " + v);
            o.faults.zerosBeforeAck = int(n);
            if (p.size() >= 2) {
                uint8_t c;
                if (!ParseByte(p[1], c)) return fail("bad --fault-zeros " + v);
                o.faults.zerosCommand = c;
            }
            if (p.size() == 3) {
                if (p[2] != "final") return fail("bad --fault-zeros " + v);
                o.faults.zerosFinalOnly = true;
            }
        } else if (a == "--fault-nack-read") {
            if (!ParseU32(v, u)) return fail("bad address " + v);
            o.faults.nackReadAddress = u;
        } else if (a == "--fault-nack-write") {
            if (!ParseU32(v, u)) return fail("bad address " + v);
            o.faults.nackWriteAddress = u;
        } else if (a == "--fault-nack-data") {
            if (!ParseU32(v, u)) return fail("bad address " + v);
            o.faults.nackWriteData = u;
        } else if (a == "--fault-nack-cmd") {
            uint8_t c;
            if (!ParseByte(v, c)) return fail("bad command " + v);
            o.faults.nackCommands.insert(c);
        } else if (a == "--fault-mute") {
            if (!ParseU32(v, u)) return fail("bad byte count " + v);
            o.faults.muteAfterBytes = u;
        } else if (a == "--fault-cut") {
            auto p = Split(v, ':');
            uint8_t c;
            if (p.size() != 2 || !ParseByte(p[0], c) || !ParseU32(p[1], u) || u > 1000)
                return fail("bad --fault-cut " + v);
            o.faults.cutCommand = c;
            o.faults.cutBytes = int(u);
        } else if (a == "--link-com") {
            if (!ParseU32(v, u) || u > 999999) return fail("bad port number " + v);
            o.linkCom = int(u);
        } else if (a == "--link-dir") {
            o.linkDir = v;
        } else if (a == "--rfc2217") {
            if (!ParseU32(v, u) || u > 65535) return fail("bad TCP port " + v);
            o.rfc2217Port = int(u);
        } else if (a == "--listen") {
            if (v.empty()) return fail("bad listen address");
            o.listenAddr = v;
            listenGiven = true;
        } else if (a == "--reset-wire" || a == "--boot-wire") {
            if (!ParseU32(v, u) || u > 4) return fail("bad wiring code " + v + " (0..4)");
            (a == "--reset-wire" ? resetWire : bootWire) = int(u);
        } else if (a == "--fault-telnet-stray") {
            if (!ParseU32(v, u) || u > 1000000) return fail("bad byte count " + v);
            o.serverFaults.strayEvery = int(u);
        } else if (a == "--fault-drop-after") {
            if (!ParseU32(v, u)) return fail("bad byte count " + v);
            o.serverFaults.dropAfterHostBytes = u;
        } else {
            return fail("unknown option " + a);
        }
    }
    if (getChecksum) o.chip.UseGetChecksum(true);
    if (o.chip.flashSize % o.chip.pageSize) return fail("flash size is not a multiple of the page size");
    if (listenGiven && o.rfc2217Port < 0) return fail("--listen needs --rfc2217");
    // A pty has no modem lines: a pin wired to one would stay where it is.
    if ((resetWire >= 0 || bootWire >= 0) && o.rfc2217Port < 0)
        return fail("--reset-wire and --boot-wire need --rfc2217 (a pty has no DTR or RTS)");
    // Over RFC 2217 the host drives the lines; unless told otherwise they hang
    // on the pins as the window's start-up settings expect (reset "DTR hi",
    // boot mode "RTS lo"). A pty has no lines: nothing is wired there.
    if (resetWire < 0) resetWire = o.rfc2217Port >= 0 ? int(Wire::DtrHi) : int(Wire::None);
    if (bootWire < 0) bootWire = o.rfc2217Port >= 0 ? int(Wire::RtsLo) : int(Wire::None);
    o.chip.resetWire = Wire(resetWire);
    o.chip.bootWire = Wire(bootWire);
    return true;
}

bool LoadFlashImage(const std::string& path, uint32_t base, std::vector<uint8_t>& flash,
                    std::string& error) {
    if (EndsWithHex(path)) return LoadIntelHexImage(path, base, flash, error);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() > flash.size()) {
        error = path + " is larger than the flash";
        return false;
    }
    std::copy(data.begin(), data.end(), flash.begin());
    return true;
}

bool SaveFlashImage(const std::string& path, const std::vector<uint8_t>& flash, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(flash.data()), std::streamsize(flash.size()));
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace sim
