// Remote serial ports over RFC 2217: the Telnet codec and negotiation, the
// ports/COM<n> entry, and our client against brennwerk-sim's server, both in
// this process (wiring codes, application start, 0xFF data, misbehaving
// servers) and as programs (brennwerk-sim --rfc2217 with brennwerk-cli).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/Algorithmen.h"
#include "core/ComPort.h"
#include "core/Commands.h"
#include "core/Go.h"
#include "core/Inifile.h"
#include "core/LoLevel.h"
#include "platform/Paths.h"
#include "platform/RemoteSerial.h"
#include "platform/Rfc2217.h"
#include "platform/Tick.h"
#include "sim/Process.h"
#include "sim/Rfc2217Server.h"
#include "sim/SimOptions.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/Recorders.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
namespace r = platform::rfc2217;
using Bytes = std::vector<uint8_t>;

namespace {

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

void WriteBytes(const fs::path& p, const Bytes& data) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

Bytes ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Random bytes with long runs of 0xFF (the Telnet escape, and erased flash)
// and a last byte that is not 0xFF, so that the whole image counts as used.
Bytes FirmwareWithFF(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (gen() % 3 == 0) ? 0xFF : uint8_t(gen());
    b.back() = 0x5A;
    return b;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Bytes that arrive within `ms` of real time, or until `want` bytes.
std::string Collect(TComPort& port, uint32_t ms, size_t want) {
    std::string got;
    const uint32_t start = platform::GetTickCount();
    while (got.size() < want) {
        if (port.InCount()) {
            got.push_back(char(port.ReadB()));
            continue;
        }
        const uint32_t el = platform::GetTickCount() - start;
        if (el >= ms) break;
        port.WaitForData(ms - el);
    }
    return got;
}

}  // namespace

// -------------------------------------------------------------------- codec --

std::string Describe(const Bytes& data, const std::vector<r::Decoder::Event>& events) {
    std::string s = "data[" + Str(data) + "]";
    for (const auto& e : events) {
        s += " @" + std::to_string(e.at);
        if (e.kind == r::Decoder::Event::Option)
            s += " opt " + std::to_string(e.verb) + "/" + std::to_string(e.option);
        else if (e.kind == r::Decoder::Event::Command)
            s += " cmd " + std::to_string(e.verb);
        else {
            s += " sb " + std::to_string(e.option) + ":";
            for (uint8_t b : e.payload) s += " " + std::to_string(b);
        }
    }
    return s;
}

TEST(Rfc2217Codec, DecoderSeparatesDataAndCommandsWhereverTheStreamIsCut) {
    struct Case {
        const char* name;
        Bytes wire;
        std::string expected;
    };
    const Case cases[] = {
        {"plain data", {'a', 'b', 'c'}, "data[abc]"},
        {"escaped 0xFF", {'a', 255, 255, 'b', 255, 255}, "data[a\xFF" "b\xFF]"},
        {"option between data", {'a', 255, 251, 3, 'b'}, "data[ab] @1 opt 251/3"},
        {"NOP inside a reply", {0x79, 255, 241, 0x79}, "data[\x79\x79] @1 cmd 241"},
        {"subnegotiation with escaped 0xFF", {'x', 255, 250, 44, 107, 255, 255, 255, 240, 'y'},
         "data[xy] @1 sb 44: 107 255"},
        {"subnegotiation cut by a command is dropped", {255, 250, 44, 1, 255, 241, 'z'}, "data[z] @0 cmd 241"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r::Decoder whole;
        Bytes data;
        std::vector<r::Decoder::Event> events;
        whole.Feed(c.wire.data(), c.wire.size(), data, events);
        EXPECT_EQ(Describe(data, events), c.expected);
        // Byte by byte: positions count the data output so far.
        r::Decoder bytewise;
        Bytes data2;
        std::vector<r::Decoder::Event> events2;
        for (uint8_t b : c.wire) bytewise.Feed(&b, 1, data2, events2);
        EXPECT_EQ(Describe(data2, events2), c.expected);
    }
}

TEST(Rfc2217Codec, EveryByteValueSurvivesEncodingAndOversizedSubnegotiationsAreDropped) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(uint8_t(i));
    Bytes wire;
    r::AppendData(wire, all.data(), all.size());
    r::AppendSubcommand32(wire, r::SET_BAUDRATE, 0xFFFF00FFu);
    EXPECT_EQ(wire.size(), 256u + 1 + 3 + 1 + 4 + 3 + 2);  // 0xFF doubled in data and value
    r::Decoder d;
    Bytes data;
    std::vector<r::Decoder::Event> events;
    d.Feed(wire.data(), wire.size(), data, events);
    EXPECT_EQ(data, all);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, (Bytes{r::SET_BAUDRATE, 0xFF, 0xFF, 0x00, 0xFF}));

    // A subnegotiation longer than any real one: dropped, the stream goes on.
    Bytes junk{255, 250, 44};
    junk.insert(junk.end(), r::Decoder::kMaxSubnegotiation + 10, 7);
    junk.insert(junk.end(), {255, 240, 'k'});
    data.clear();
    events.clear();
    d.Feed(junk.data(), junk.size(), data, events);
    EXPECT_EQ(Str(data), "k");
    EXPECT_TRUE(events.empty());
}

TEST(Rfc2217Codec, ClientAndServerNegotiatorsAgreeAndNeverLoop) {
    r::Negotiator client({r::OPT_BINARY, r::OPT_SGA, r::OPT_COM_PORT},
                         {r::OPT_BINARY, r::OPT_SGA, r::OPT_ECHO, r::OPT_COM_PORT});
    r::Negotiator server({r::OPT_BINARY, r::OPT_SGA, r::OPT_ECHO}, {r::OPT_BINARY, r::OPT_SGA, r::OPT_COM_PORT});
    Bytes toServer, toClient;
    client.RequestLocal(r::OPT_BINARY, toServer);
    client.RequestRemote(r::OPT_BINARY, toServer);
    client.RequestLocal(r::OPT_COM_PORT, toServer);
    client.RequestLocal(r::OPT_COM_PORT, toServer);  // asked twice, sent once
    server.RequestRemote(r::OPT_COM_PORT, toClient);  // both ask at once
    server.RequestLocal(r::OPT_SGA, toClient);
    r::AppendOption(toClient, r::DO, 24);  // terminal type: refused
    r::AppendOption(toClient, r::WILL, 5);
    int rounds = 0;
    auto deliver = [](Bytes& wire, r::Negotiator& to, Bytes& answer) {
        r::Decoder d;
        Bytes data;
        std::vector<r::Decoder::Event> ev;
        d.Feed(wire.data(), wire.size(), data, ev);
        wire.clear();
        for (const auto& e : ev) to.Receive(e.verb, e.option, answer);
    };
    while ((!toServer.empty() || !toClient.empty()) && rounds < 10) {
        Bytes a, b;
        deliver(toServer, server, b);
        deliver(toClient, client, a);
        toServer = a;
        toClient = b;
        ++rounds;
    }
    EXPECT_LT(rounds, 4);
    EXPECT_TRUE(client.LocalOn(r::OPT_COM_PORT));
    EXPECT_TRUE(server.RemoteOn(r::OPT_COM_PORT));
    EXPECT_TRUE(client.LocalOn(r::OPT_BINARY) && client.RemoteOn(r::OPT_BINARY));
    EXPECT_TRUE(client.RemoteOn(r::OPT_SGA));
    EXPECT_FALSE(client.LocalOn(24));
    EXPECT_FALSE(client.RemoteOn(5));

    // A server without the COM port option refuses it: the client knows.
    r::Negotiator plain({}, {});
    Bytes req, ans;
    r::Negotiator c2({r::OPT_COM_PORT}, {});
    c2.RequestLocal(r::OPT_COM_PORT, req);
    deliver(req, plain, ans);
    Bytes none;
    deliver(ans, c2, none);
    EXPECT_TRUE(c2.LocalRefused(r::OPT_COM_PORT));
    EXPECT_TRUE(none.empty());
}

TEST(Rfc2217Codec, Addresses) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"rfc2217://127.0.0.1:2217", true, "127.0.0.1", 2217},
        {"RFC2217://lab-box.example:4001/", true, "lab-box.example", 4001},
        {"rfc2217://[::1]:7000", true, "::1", 7000},
        {"rfc2217://host:65535", true, "host", 65535},
        {"rfc2217://host:0", false, "", 0},
        {"rfc2217://host:65536", false, "", 0},
        {"rfc2217://host", false, "", 0},
        {"rfc2217://:2217", false, "", 0},
        {"rfc2217://::1:7000", false, "", 0},
        {"rfc2217://host:12ab", false, "", 0},
        {"rfc2217://user@host:1", false, "", 0},
        {"telnet://host:23", false, "", 0},
        {"/dev/ttyUSB0", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string host;
        uint16_t port = 0;
        ASSERT_EQ(r::ParseUrl(c.url, host, port), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(RemotePortEntry, TextFileLinkTextLinkToFileAndDevices) {
    const TempDir scratch("brennwerk-entry-");
    const std::string dir = scratch.Name();
    fs::create_directories(fs::path(dir) / "ports");
    const fs::path ports = fs::path(dir) / "ports";
    WriteText(ports / "COM1", "\r\n  rfc2217://10.0.0.7:4001  \r\n# comment\n");
    fs::create_symlink("rfc2217://lab:2217", ports / "COM2");
    fs::create_symlink(ports / "COM1", ports / "COM3");
    fs::create_symlink("/dev/null", ports / "COM4");
    WriteText(ports / "COM6", "not an address\n");
    WriteText(ports / "COM7", std::string(5000, ' ') + "rfc2217://x:1\n");  // too big for an entry
    platform::SetExecutableDirForTesting(dir);
    EXPECT_EQ(platform::RemotePortAddress(1), "rfc2217://10.0.0.7:4001");
    EXPECT_EQ(platform::RemotePortAddress(2), "rfc2217://lab:2217");
    EXPECT_EQ(platform::RemotePortAddress(3), "rfc2217://10.0.0.7:4001");
    EXPECT_EQ(platform::RemotePortAddress(4), "");
    EXPECT_EQ(platform::RemotePortAddress(5), "");
    EXPECT_EQ(platform::RemotePortAddress(6), "");
    EXPECT_EQ(platform::RemotePortAddress(7), "");
    // A text that is no address opens nothing (and no device either).
    TComPort port;
    port.SetPort(6);
    EXPECT_FALSE(port.Open());
    platform::SetExecutableDirForTesting("");
}

// An installed program's folder is not the user's to write: the entries
// are looked for there first, then in the user's settings folder.
TEST(RemotePortEntry, BesideTheProgramThenInTheUsersFolder) {
    const TempDir scratch("brennwerk-entry-");
    const fs::path exe = fs::path(scratch.Name()) / "bin";
    const fs::path user = fs::path(scratch.Name()) / "cfg";
    fs::create_directories(exe / "ports");
    fs::create_directories(user / "ports");
    WriteText(exe / "ports" / "COM1", "rfc2217://program:1\n");
    WriteText(user / "ports" / "COM1", "rfc2217://user:1\n");
    WriteText(user / "ports" / "COM2", "rfc2217://user:2\n");
    fs::create_symlink("/dev/null", user / "ports" / "COM3");
    platform::SetExecutableDirForTesting(exe.string() + "/");
    EXPECT_EQ(platform::RemotePortAddress(2), "");  // no second folder yet
    platform::SetUserPortsFolder(user.string() + "/");
    EXPECT_EQ(platform::RemotePortAddress(1), "rfc2217://program:1");
    EXPECT_EQ(platform::RemotePortAddress(2), "rfc2217://user:2");
    EXPECT_EQ(platform::RemotePortAddress(4), "");
    EXPECT_EQ(platform::PortEntryPath(3), (user / "ports" / "COM3").string());
    EXPECT_EQ(platform::SerialDevicePath(3), (user / "ports" / "COM3").string());
    platform::SetUserPortsFolder("");
    EXPECT_EQ(platform::PortEntryPath(3), "");
    platform::SetExecutableDirForTesting("");
}

// ------------------------------------------ our client against our server --

// brennwerk-sim's server on a thread of this process, reachable as COM 5.
class NetChip {
public:
    explicit NetChip(sim::ChipConfig cfg, sim::ServerFaults faults = {}, bool linesFollow = false,
                     uint32_t idleMs = sim::Rfc2217Server::kDefaultIdleMs)
        : chip(std::move(cfg)), server(chip, false) {
        server.SetLinesFollowConnection(linesFollow);
        server.SetIdleLimit(idleMs);
        fs::create_directories(fs::path(dir) / "ports");
        std::string error;
        listening = server.Listen("127.0.0.1", 0, error);
        server.Fault() = faults;
        WriteText(fs::path(dir) / "ports" / "COM5", server.Url() + "\n");
        platform::SetExecutableDirForTesting(dir);
        thread = std::thread([this] { server.Run([this] { return stop.load(); }, false); });
    }
    // The chip may be looked at once the server has stopped.
    void Stop() {
        if (!thread.joinable()) return;
        stop = true;
        thread.join();
    }
    ~NetChip() {
        Stop();
        platform::SetExecutableDirForTesting("");
    }

    sim::ChipModel chip;
    sim::Rfc2217Server server;
    const TempDir scratch{"brennwerk-netchip-"};
    const std::string dir = scratch.Name();
    bool listening = false;

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

sim::ChipConfig Wired(sim::Wire reset, sim::Wire boot) {
    sim::ChipConfig c;
    c.resetWire = reset;
    c.bootWire = boot;
    c.appGreeting = "Moin vom Chip";
    return c;
}

void Settings(int32_t reset, int32_t boot) {
    ClearIniRec();
    SetStartupValues();
    IniRec.ResetNum = reset;
    IniRec.BootNum = boot;
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = 0x1FFFF;
    IniRec.PageNum = 128;
}

class Rfc2217Wiring : public ::testing::TestWithParam<std::pair<int, int>> {};

// Each wiring: the reset pulse restarts the chip into its bootloader every
// time (ACK, never the NACK of a chip still synchronised), and the
// application start runs the application, whose greeting the terminal gets.
TEST_P(Rfc2217Wiring, ResetBootAndApplicationStart) {
    const auto [reset, boot] = GetParam();
    NetChip net(Wired(sim::Wire(reset), sim::Wire(boot)));
    ASSERT_TRUE(net.listening);
    Settings(reset, boot);
    {
        TComPort port;
        port.SetPort(5);
        port.SetBaud(57600);
        port.SetParity(2);
        ASSERT_TRUE(port.Open());
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(ConnectBootloader(port)) << LastMsg;
            EXPECT_EQ(LastMsg.rfind("verbunden beim 1. Sync", 0), 0u) << LastMsg;
            std::string get;
            GetCommands(port, get);
            ASSERT_FALSE(get.empty());
            EXPECT_EQ(uint8_t(get[0]), 0x79);
        }
        // The terminal: its own rate without parity (a new connection), then
        // the application start.
        port.SetBaud(IniRec.LaberBaud);
        port.SetParity(0);
        ASSERT_TRUE(port.Opened());
        StartApplication(port);
        EXPECT_EQ(Collect(port, 3000, 15), "Moin vom Chip\r\n");
        port.WriteB(0xFF);
        port.WriteB('!');
        EXPECT_EQ(Collect(port, 3000, 2), "\xFF!");  // the application echoes
    }
    net.Stop();
    const auto& resets = net.chip.Resets();
    int pinBoots = 0;
    for (const auto& rec : resets)
        if (rec.cause == "pin" && rec.into == sim::ChipModel::Mode::Bootloader) ++pinBoots;
    EXPECT_GE(pinBoots, 2);
    bool appStarted = false;
    for (const auto& rec : resets)
        if (rec.cause == "pin" && rec.into == sim::ChipModel::Mode::Application) appStarted = true;
    EXPECT_TRUE(appStarted);
}

INSTANTIATE_TEST_SUITE_P(Codes, Rfc2217Wiring,
                         ::testing::Values(std::make_pair(1, 4), std::make_pair(2, 3), std::make_pair(3, 2),
                                           std::make_pair(4, 1)),
                         [](const auto& info) {
                             return "reset" + std::to_string(info.param.first) + "_boot" +
                                    std::to_string(info.param.second);
                         });

// Erase, blank check, program, verify: erased flash and the image are full of
// 0xFF, the byte that Telnet escapes both ways.
TEST(Rfc2217EndToEnd, ProgramVerifyAndBlankCheckWithFFBytes) {
    NetChip net(Wired(sim::Wire::DtrHi, sim::Wire::RtsLo));
    ASSERT_TRUE(net.listening);
    Settings(1, 4);
    const Bytes image = FirmwareWithFF(0x6000, 3);
    const fs::path bin = fs::path(net.dir) / "fw.bin";
    WriteBytes(bin, image);
    RecordingStatus status;
    TJob job;
    std::string result, msg;
    {
        TComPort port;
        port.SetPort(5);
        port.SetBaud(115200);
        port.SetParity(2);
        ASSERT_TRUE(port.Open());
        result = EraseChip(port, 0, IniRec.PageNum, status, job).Text;
        EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, ", 0), 0u) << result;
        result = BlankCheck(port, status, job).Text;
        EXPECT_EQ(result, "Chip ist leer bis $00020000");
        ASSERT_TRUE(LoadImageFile(bin.string(), msg)) << msg;
        ASSERT_TRUE(ConnectBootloader(port)) << LastMsg;
        result = ProgramImage(port, status, job).Text;
        EXPECT_EQ(result, "..ende, programmiert bis 00005FFF");
        result = VerifyImage(port, status, job).Text;
        EXPECT_EQ(result, "..ende, verifiziert bis $00005FFF");
    }
    net.Stop();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), net.chip.Flash().begin()));
}

// The window's first start drives no boot line (its start-up value is one
// past the last choice). The lines stay as they were, both off: the chip
// test still finds the bootloader. A server whose lines follow the
// connection raises RTS on open, and the same settings start the
// application instead, as on a local adapter.
TEST(Rfc2217EndToEnd, UndrivenBootLineAndLinesThatFollowTheConnection) {
    for (bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "lines follow the connection" : "lines stay");
        NetChip net(Wired(sim::Wire::DtrHi, sim::Wire::RtsLo), {}, follow);
        ASSERT_TRUE(net.listening);
        Settings(1, 5);
        TComPort port;
        port.SetPort(5);
        port.SetBaud(57600);
        port.SetParity(2);
        ASSERT_TRUE(port.Open());
        EXPECT_EQ(ConnectBootloader(port), !follow) << LastMsg;
    }
}

TEST(Rfc2217Faults, UnreachableRefusingAndSilentServersFailTheOpen) {
    const TempDir scratch("brennwerk-netfault-");
    const std::string dir = scratch.Name();
    fs::create_directories(fs::path(dir) / "ports");
    platform::SetExecutableDirForTesting(dir);
    // Nothing listens.
    WriteText(fs::path(dir) / "ports" / "COM1", "rfc2217://127.0.0.1:" + std::to_string(UnusedPort()) + "\n");
    // A Telnet server that refuses the COM port option, and one that says nothing.
    const int refusing = socket(AF_INET, SOCK_STREAM, 0), silent = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t ports[2];
    int i = 0;
    for (int s : {refusing, silent}) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(s, 2), 0);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ports[i++] = ntohs(a.sin_port);
    }
    WriteText(fs::path(dir) / "ports" / "COM2", "rfc2217://127.0.0.1:" + std::to_string(ports[0]) + "\n");
    WriteText(fs::path(dir) / "ports" / "COM3", "rfc2217://127.0.0.1:" + std::to_string(ports[1]) + "\n");
    std::atomic<bool> done{false};
    std::thread refuser([&] {
        const int c = accept(refusing, nullptr, nullptr);
        if (c < 0) return;
        const uint8_t no[] = {255, 254, 44};  // DONT COM-PORT-OPTION
        (void)!write(c, no, sizeof no);
        while (!done) usleep(10000);
        close(c);
    });

    for (int com : {1, 2, 3}) {
        SCOPED_TRACE(com);
        TComPort port;
        port.SetPort(com);
        EXPECT_FALSE(port.Open());
        EXPECT_FALSE(port.Opened());
    }
    std::string error;
    EXPECT_EQ(platform::OpenRfc2217Device("rfc2217://127.0.0.1:" + std::to_string(ports[1]), &error), nullptr);
    EXPECT_EQ(error, "no RFC 2217 answer from the server");
    done = true;
    refuser.join();
    close(refusing);
    close(silent);
    platform::SetExecutableDirForTesting("");
}

// The server cuts the connection in the middle of a Write Memory block: the
// program ends with its normal failure text, and the next open works again.
TEST(Rfc2217Faults, ServerClosingMidBlockEndsTheCommandWithItsFailureText) {
    sim::ServerFaults faults;
    faults.dropAfterHostBytes = 1 + 2 + 5 + 2 + 265 + 120;  // sync, Get, ..., inside the second block
    NetChip net(Wired(sim::Wire::DtrHi, sim::Wire::RtsLo), faults);
    ASSERT_TRUE(net.listening);
    Settings(1, 4);
    const fs::path bin = fs::path(net.dir) / "fw.bin";
    WriteBytes(bin, FirmwareWithFF(0x1000, 5));
    std::string msg, result;
    ASSERT_TRUE(LoadImageFile(bin.string(), msg)) << msg;
    RecordingStatus status;
    TJob job;
    TComPort port;
    port.SetPort(5);
    port.SetBaud(115200);
    port.SetParity(2);
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(ConnectBootloader(port)) << LastMsg;
    result = ProgramImage(port, status, job).Text;
    EXPECT_EQ(result.find("..ende,"), std::string::npos) << result;
    EXPECT_FALSE(result.empty());
    // Still "open" as far as the component knows; a re-open connects anew.
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(ConnectBootloader(port)) << LastMsg;
    result = ProgramImage(port, status, job).Text;
    EXPECT_EQ(result, "..ende, programmiert bis 00000FFF");
}

// Telnet commands between the bytes of every reply: NOP, a modem-state
// notice with an escaped 0xFF, an unasked WILL that the client refuses.
TEST(Rfc2217Faults, StrayTelnetCommandsInsideRepliesChangeNothing) {
    sim::ServerFaults faults;
    faults.strayEvery = 3;
    NetChip net(Wired(sim::Wire::DtrHi, sim::Wire::RtsLo), faults);
    ASSERT_TRUE(net.listening);
    Settings(1, 4);
    const fs::path bin = fs::path(net.dir) / "fw.bin";
    WriteBytes(bin, FirmwareWithFF(0x1800, 9));
    std::string msg, result, get, id;
    ASSERT_TRUE(LoadImageFile(bin.string(), msg)) << msg;
    RecordingStatus status;
    TJob job;
    TComPort port;
    port.SetPort(5);
    port.SetBaud(115200);
    port.SetParity(2);
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(ConnectBootloader(port)) << LastMsg;
    GetCommands(port, get);
    GetChipId(port, id);
    EXPECT_EQ(id, std::string("\x79\x01\x04\x10\x79", 5));
    ASSERT_GE(get.size(), 3u);
    EXPECT_EQ(uint8_t(get[1]), get.size() - 4);  // count byte: version + commands
    result = EraseChip(port, 0, IniRec.PageNum, status, job).Text;
    EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, ", 0), 0u) << result;
    ASSERT_TRUE(ConnectBootloader(port)) << LastMsg;
    result = ProgramImage(port, status, job).Text;
    EXPECT_EQ(result, "..ende, programmiert bis 000017FF");
    result = VerifyImage(port, status, job).Text;
    EXPECT_EQ(result, "..ende, verifiziert bis $000017FF");
}

// ------------------------------------------------------- the sim's server --

namespace {

int ConnectTo(uint16_t port, int rcvbuf = 0) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// 1 when the server talks to us (its option requests), 0 when it closes
// without a word, -1 when nothing happens within 2 s.
int Greeted(int s) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return -1;
    uint8_t b[64];
    const ssize_t n = recv(s, b, sizeof b, 0);
    return n > 0 ? (b[0] == r::IAC ? 1 : -1) : 0;
}

}  // namespace

// A host that sends and never reads: what waits for it stays at the cap (the
// answers to a megabyte of signature requests would be three).
TEST(Rfc2217SimServer, WhatWaitsForAHostThatDoesNotReadIsCapped) {
    NetChip net(Wired(sim::Wire::DtrHi, sim::Wire::RtsLo));
    ASSERT_TRUE(net.listening);
    const int s = ConnectTo(net.server.Port(), 4096);
    ASSERT_GE(s, 0);
    Bytes requests;
    while (requests.size() < (1u << 20)) r::AppendSubcommand(requests, r::SIGNATURE, nullptr, 0);
    size_t done = 0;
    const uint32_t start = platform::GetTickCount();
    while (done < requests.size() && platform::GetTickCount() - start < 20000) {
        pollfd p{s, POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t w = send(s, requests.data() + done, requests.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w > 0) done += size_t(w);
    }
    EXPECT_EQ(done, requests.size());
    usleep(200000);  // the server takes the last of them
    net.Stop();
    close(s);
    EXPECT_LE(net.server.PeakBuffered(), sim::Rfc2217Server::kMaxBuffered);
    EXPECT_GT(net.server.PeakBuffered(), sim::Rfc2217Server::kMaxBuffered / 2);
}

// A host that sends far more at once than the paced line carries: the
// server takes the bytes only as the chip's wire has room, so TCP holds the
// host back and the application echoes every one of them.
TEST(Rfc2217SimServer, AHostFasterThanThePacedLineWaitsAndLosesNothing) {
    sim::ChipConfig cfg;
    cfg.bootStrapBootloader = false;
    cfg.appGreeting = "ok";
    cfg.paceBaud = 921600;
    NetChip net(cfg);
    ASSERT_TRUE(net.listening);
    const int s = ConnectTo(net.server.Port());
    ASSERT_GE(s, 0);
    const size_t total = 4 * sim::ChipModel::kMaxOnTheWire;
    const Bytes data(total, 'x');
    size_t sent = 0, echoed = 0;
    const uint32_t start = platform::GetTickCount();
    while (echoed < total && platform::GetTickCount() - start < 10000) {
        pollfd p{s, short(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLOUT) {
            const ssize_t w = send(s, data.data() + sent, total - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) sent += size_t(w);
        }
        uint8_t buf[4096];
        const ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
        for (ssize_t i = 0; i < n; ++i) echoed += buf[i] == 'x';
    }
    close(s);
    net.Stop();
    EXPECT_EQ(sent, total);
    EXPECT_EQ(echoed, total);
    EXPECT_EQ(net.chip.BytesLost(), 0u);
}

// One host at a time. A second one is turned away while the first talks;
// once the first has been silent for the idle limit, the next one that
// comes is served and the silent one dropped.
TEST(Rfc2217SimServer, ASilentHostGivesWayToTheNextAfterTheIdleLimit) {
    for (bool talks : {false, true}) {
        SCOPED_TRACE(talks ? "first host talks" : "first host silent");
        NetChip net(Wired(sim::Wire::DtrHi, sim::Wire::RtsLo), {}, false, 300);
        ASSERT_TRUE(net.listening);
        const int first = ConnectTo(net.server.Port());
        ASSERT_EQ(Greeted(first), 1);
        const int early = ConnectTo(net.server.Port());
        EXPECT_EQ(Greeted(early), 0);
        for (int i = 0; i < 8; ++i) {
            usleep(60000);
            if (talks) {
                const uint8_t nop[] = {r::IAC, r::NOP};
                (void)!send(first, nop, sizeof nop, MSG_NOSIGNAL);
            }
        }
        const int late = ConnectTo(net.server.Port());
        EXPECT_EQ(Greeted(late), talks ? 0 : 1);
        if (!talks) {
            // The silent one is gone: what it still gets ends in the close.
            uint8_t b[256];
            ssize_t n = -1;
            do {
                pollfd p{first, POLLIN, 0};
                if (poll(&p, 1, 2000) <= 0) break;
                n = recv(first, b, sizeof b, 0);
            } while (n > 0);
            EXPECT_EQ(n, 0);
        }
        for (int fd : {first, early, late}) close(fd);
    }
}

// ------------------------------------------------- the programs themselves --

TEST(Rfc2217Tool, OptionsAndDefaultWiring) {
    auto parse = [](std::vector<const char*> args, sim::SimOptions& o, std::string& err) {
        args.insert(args.begin(), "brennwerk-sim");
        return sim::ParseSimOptions(int(args.size()), args.data(), o, err);
    };
    std::string err;
    sim::SimOptions pty;
    ASSERT_TRUE(parse({}, pty, err)) << err;
    EXPECT_EQ(pty.rfc2217Port, -1);
    EXPECT_EQ(pty.chip.resetWire, sim::Wire::None);
    sim::SimOptions net;
    ASSERT_TRUE(parse({"--rfc2217", "0"}, net, err)) << err;
    EXPECT_EQ(net.listenAddr, "127.0.0.1");
    EXPECT_EQ(net.chip.resetWire, sim::Wire::DtrHi);  // the window's "DTR hi"
    EXPECT_EQ(net.chip.bootWire, sim::Wire::RtsLo);   // and "RTS lo"
    sim::SimOptions other;
    ASSERT_TRUE(parse({"--rfc2217", "4001", "--listen", "0.0.0.0", "--reset-wire", "2", "--boot-wire", "0",
                       "--fault-telnet-stray", "5", "--fault-drop-after", "100", "--lines-follow-connection"},
                      other, err))
        << err;
    EXPECT_EQ(other.rfc2217Port, 4001);
    EXPECT_EQ(other.chip.resetWire, sim::Wire::DtrLo);
    EXPECT_EQ(other.chip.bootWire, sim::Wire::None);
    EXPECT_EQ(other.serverFaults.strayEvery, 5);
    EXPECT_EQ(other.serverFaults.dropAfterHostBytes, 100);
    EXPECT_TRUE(other.linesFollowConnection);
    EXPECT_FALSE(net.linesFollowConnection);
    for (auto bad : std::vector<std::vector<const char*>>{{"--listen", "0.0.0.0"},
                                                           {"--reset-wire", "1"},
                                                           {"--rfc2217", "70000"},
                                                           {"--rfc2217", "1", "--boot-wire", "5"}}) {
        sim::SimOptions o;
        EXPECT_FALSE(parse(bad, o, err)) << bad[0];
    }
}

// brennwerk-sim --rfc2217 writes the COM entry; brennwerk-cli (a copy beside
// that entry) identifies the chip and runs AUTO through it; the dump holds
// the image and the entry is gone after the simulator's exit.
TEST(Rfc2217Tool, CliInfoAndAutoThroughTheSimulator) {
    const TempDir scratch("brennwerk-nettool-");
    const fs::path dir = scratch.Path();
    fs::copy_file(BRENNWERK_BUILD_DIR "/brennwerk-cli", dir / "brennwerk-cli");
    fs::copy_file(BRENNWERK_BUILD_DIR "/targets.cfi", dir / "targets.cfi");
    const Bytes image = FirmwareWithFF(0x4000, 11);
    WriteBytes(dir / "fw.bin", image);
    sim::SimProcess simProc;
    ASSERT_TRUE(simProc.Start(BRENNWERK_BUILD_DIR "/brennwerk-sim",
                              {"--rfc2217", "0", "--link-com", "5", "--link-dir", dir.string(), "--no-delays",
                               "--dump", (dir / "dump.bin").string(), "--verbose"}))
        << simProc.Stderr();
    const std::string url = simProc.PtyPath();
    EXPECT_EQ(url.rfind("rfc2217://127.0.0.1:", 0), 0u) << url;
    std::ifstream entry(dir / "ports" / "COM5");
    std::string first;
    std::getline(entry, first);
    EXPECT_EQ(first, url);

    const std::string cli = (dir / "brennwerk-cli").string();
    const std::vector<std::string> common{cli, "--port", "5", "--boot", "4",
                                          "--quiet"};
    auto run = [&](std::vector<std::string> more) {
        std::vector<std::string> argv = common;
        argv.insert(argv.end(), more.begin(), more.end());
        return sim::RunProcess(argv, 60000);
    };
    auto info = run({"info"});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Len 11: 22 00 01 02 11 21 31 43 63 73 82 92  ack 22 00 00"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Chip ID: 0410"), std::string::npos) << info.output;
    auto autoRun = run({"auto", (dir / "fw.bin").string()});
    EXPECT_EQ(autoRun.exitCode, 0) << autoRun.output;
    EXPECT_NE(autoRun.output.find("..ende, verifiziert bis $00003FFF"), std::string::npos) << autoRun.output;

    EXPECT_EQ(simProc.Stop(SIGTERM), 0);
    const std::string log = simProc.Stderr();
    EXPECT_NE(log.find("reset (pin) -> bootloader"), std::string::npos) << log;
    const Bytes dump = ReadBytes(dir / "dump.bin");
    ASSERT_GE(dump.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ports" / "COM5")));
}

// A server that agrees to the COM port option and then sends `pattern` as
// fast as the socket takes it, to one host after the other, reading and
// dropping what the host sends.
class FloodingServer {
public:
    explicit FloodingServer(Bytes pattern) : pattern_(std::move(pattern)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 4);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FloodingServer() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    void Serve() {
        Bytes burst;
        while (burst.size() < 65536) burst.insert(burst.end(), pattern_.begin(), pattern_.end());
        while (!stop_) {
            pollfd l{listen_, POLLIN, 0};
            if (poll(&l, 1, 50) <= 0) continue;
            const int c = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK);
            if (c < 0) continue;
            const uint8_t yes[] = {r::IAC, r::DO, r::OPT_COM_PORT};
            (void)!send(c, yes, sizeof yes, MSG_NOSIGNAL);
            bool open = true;
            while (open && !stop_) {
                pollfd p{c, POLLIN | POLLOUT, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                uint8_t sink[4096];
                if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = recv(c, sink, sizeof sink, 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN)) open = false;
                }
                if (open && (p.revents & POLLOUT)) {
                    const ssize_t w = send(c, burst.data(), burst.size(), MSG_NOSIGNAL);
                    if (w < 0 && errno != EAGAIN) open = false;
                }
            }
            close(c);
        }
    }

    Bytes pattern_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// brennwerk-cli against a server that floods it with escaped 0xFF bytes
// (the data a reader must take) or with Telnet commands (none): the terminal
// ends at --seconds and at SIGTERM, and info gives up with its failure
// instead of growing. Real sockets and real time: the bounds are generous.
TEST(Rfc2217Tool, CliUnderAFloodEndsOnTimeAndOnSignal) {
    const TempDir scratch("brennwerk-netflood-");
    const fs::path dir = scratch.Path();
    fs::copy_file(BRENNWERK_BUILD_DIR "/brennwerk-cli", dir / "brennwerk-cli");
    fs::copy_file(BRENNWERK_BUILD_DIR "/targets.cfi", dir / "targets.cfi");
    fs::create_directories(dir / "ports");
    const std::string cli = (dir / "brennwerk-cli").string() + " --port 5 --quiet ";
    struct Case {
        const char* name;
        std::string command;
        bool succeeds;
    };
    const Case cases[] = {
        {"terminal --seconds 1", "exec " + cli + "terminal --seconds 1", true},
        {"terminal and SIGTERM", cli + "terminal & p=$!; sleep 1; kill -TERM $p; wait $p", true},
        {"info", "exec " + cli + "info", false},
    };
    for (const Bytes& pattern : {Bytes{r::IAC, r::IAC}, Bytes{r::IAC, r::NOP}}) {
        FloodingServer server(pattern);
        WriteText(dir / "ports" / "COM5", server.Url() + "\n");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pattern[1] == r::IAC ? ", 0xFF flood" : ", NOP flood"));
            const auto t0 = std::chrono::steady_clock::now();
            const auto run =
                sim::RunProcess({"sh", "-c", "(" + c.command + ") </dev/null >/dev/null"}, 20000);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - t0)
                                .count();
            EXPECT_FALSE(run.timedOut) << run.output;
            EXPECT_EQ(run.exitCode == 0, c.succeeds) << run.output;
            EXPECT_LT(ms, 8000);
        }
    }
}
