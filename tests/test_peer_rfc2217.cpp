// Peers that nobody here wrote, on both sides of RFC 2217:
// - Debian's ser2net serves brennwerk-sim's pty; Brennwerk (brennwerk-cli)
//   identifies, erases, blank-checks, programs and verifies 64 KiB through it;
// - pySerial's RFC 2217 client talks to brennwerk-sim --rfc2217: sync, Get,
//   DTR/RTS reaching the chip's pins, data with 0xFF bytes.
// Loopback only, free ports, every child under a deadline.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/Process.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kSim = BRENNWERK_BUILD_DIR "/brennwerk-sim";
constexpr int kStepMs = 60000;

bool OnPath(const std::string& prog) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':'))
        if (!d.empty() && access((d + "/" + prog).c_str(), X_OK) == 0) return true;
    return access(("/usr/sbin/" + prog).c_str(), X_OK) == 0;
}

bool Listening(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

Bytes ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(PeerSer2net, IdentifyEraseBlankCheckProgramVerify64KiB) {
    if (!OnPath("ser2net")) GTEST_SKIP() << "ser2net is not installed";
    const TempDir scratch("brennwerk-peer2217-");
    ASSERT_TRUE(scratch.Ok());
    const fs::path dir = scratch.Path();
    fs::copy_file(BRENNWERK_BUILD_DIR "/brennwerk-cli", dir / "brennwerk-cli");
    fs::copy_file(BRENNWERK_BUILD_DIR "/targets.cfi", dir / "targets.cfi");
    std::mt19937 gen(2217);
    Bytes image(0x10000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = (gen() % 4 == 0) ? 0xFF : uint8_t(gen());
    image.back() = 0x42;
    std::ofstream(dir / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    // A dirty chip, so that erase and blank check have something to say.
    std::ofstream(dir / "dirt.bin", std::ios::binary) << std::string(0x20000, '\0');

    sim::SimProcess simProc;
    ASSERT_TRUE(simProc.Start(kSim, {"--no-delays", "--flash", (dir / "dirt.bin").string(), "--dump",
                                     (dir / "dump.bin").string()}))
        << simProc.Stderr();

    // ser2net in the foreground, a Telnet RFC 2217 accepter on loopback in
    // front of the pty. chardelay off: it would hold every reply back.
    sim::SimProcess server;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 3 && !port; ++attempt) {
        const uint16_t p = UnusedPort();
        std::ofstream(dir / "ser2net.yaml") << "connection: &sim\n"
                                               "  accepter: telnet(rfc2217),tcp,127.0.0.1,"
                                            << p << "\n  connector: serialdev," << simProc.PtyPath()
                                            << ",115200e82,local\n"
                                               "  options:\n"
                                               "    kickolduser: true\n"
                                               "    chardelay: false\n";
        ASSERT_TRUE(server.Start("/bin/sh", {"-c", "echo started; exec ser2net -n -c '" +
                                                       (dir / "ser2net.yaml").string() + "' -P '" +
                                                       (dir / "ser2net.pid").string() + "'"}))
            << server.Stderr();
        for (int i = 0; i < 100 && server.Running(); ++i) {
            if (Listening(p)) {
                port = p;
                break;
            }
            usleep(50000);
        }
        if (!port) server.Stop(SIGKILL, 2000);
    }
    ASSERT_NE(port, 0) << server.Stderr();
    fs::create_directories(dir / "ports");
    std::ofstream(dir / "ports" / "COM5") << "rfc2217://127.0.0.1:" << port << "\n";

    // The pty has no modem lines: ser2net cannot set them and may not
    // confirm; Brennwerk does not wait for it. Without a reset line every
    // step after the first re-synchronises a chip that is already
    // synchronised: its first 0x7F is taken as a command byte and the second
    // draws the NACK. That NACK has to come back within the 30 ms answer
    // window; when ser2net is slower on a loaded machine, a third 0x7F goes
    // out and the chip misreads the next command. A step that fails is
    // therefore run once more (every step may be repeated: erasing, writing
    // the same bytes again and reading change nothing).
    auto cli = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{(dir / "brennwerk-cli").string(),
                                      "--port", "5", "--baud", "115200", "--fleng", "1FFFF", "--pages", "128",
                                      "--quiet"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto first = sim::RunProcess(argv, kStepMs);
        if (first.exitCode == 0) return first;
        auto again = sim::RunProcess(argv, kStepMs);
        again.output = first.output + "(once more)\n" + again.output;
        return again;
    };
    auto info = cli({"info"});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Chip ID: 0410"), std::string::npos) << info.output;
    auto erase = cli({"erase", "0"});
    EXPECT_EQ(erase.exitCode, 0) << erase.output;
    auto blank = cli({"blank"});
    EXPECT_EQ(blank.exitCode, 0) << blank.output;
    EXPECT_NE(blank.output.find("Chip ist leer bis $00020000"), std::string::npos) << blank.output;
    auto prog = cli({"program", (dir / "fw.bin").string()});
    EXPECT_EQ(prog.exitCode, 0) << prog.output;
    EXPECT_NE(prog.output.find("..ende, programmiert bis 0000FFFF"), std::string::npos) << prog.output;
    auto verify = cli({"verify", (dir / "fw.bin").string()});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_NE(verify.output.find("..ende, verifiziert bis $0000FFFF"), std::string::npos) << verify.output;

    server.Stop(SIGTERM, 5000);
    EXPECT_EQ(simProc.Stop(SIGTERM), 0) << simProc.Stderr();
    const Bytes dump = ReadBytes(dir / "dump.bin");
    ASSERT_EQ(dump.size(), 0x20000u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin()));
    EXPECT_TRUE(std::all_of(dump.begin() + long(image.size()), dump.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(PeerPySerial, Rfc2217ClientAgainstTheSimulator) {
    const std::string python = "/usr/bin/python3";
    const auto probe = sim::RunProcess({python, "-c", "import serial.rfc2217"}, 20000);
    if (probe.exitCode != 0) GTEST_SKIP() << "python3-serial is not installed";
    sim::SimProcess simProc;
    ASSERT_TRUE(simProc.Start(kSim, {"--rfc2217", "0", "--no-delays", "--verbose"})) << simProc.Stderr();
    const auto run =
        sim::RunProcess({python, BRENNWERK_SOURCE_DIR "/tests/peers/pyserial_rfc2217.py", simProc.PtyPath()}, kStepMs);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("OK"), std::string::npos) << run.output;
    EXPECT_EQ(simProc.Stop(SIGTERM), 0);
    // The chip saw the lines: two resets into the bootloader, one into the application.
    const std::string log = simProc.Stderr();
    size_t boots = 0;
    for (size_t at = log.find("reset (pin) -> bootloader"); at != std::string::npos;
         at = log.find("reset (pin) -> bootloader", at + 1))
        ++boots;
    EXPECT_EQ(boots, 2u) << log;
    EXPECT_NE(log.find("reset (pin) -> application"), std::string::npos) << log;
}
