// brennwerk-sim: its options and image files in-process, and the program
// itself on a pseudo-terminal (start, COM link, re-opens, dump, exit).
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <termios.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ComPort.h"
#include "platform/Paths.h"
#include "platform/Tick.h"
#include "sim/Process.h"
#include "sim/SimOptions.h"
#include "tests/support/TempDir.h"

using Bytes = std::vector<uint8_t>;

namespace {

const std::string kSim = BRENNWERK_BUILD_DIR "/brennwerk-sim";

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool Parse(std::vector<const char*> args, sim::SimOptions& o, std::string& err) {
    args.insert(args.begin(), "brennwerk-sim");
    return sim::ParseSimOptions(int(args.size()), args.data(), o, err);
}

// Collects what arrives within `ms` (real time) or until `want` bytes.
Bytes Collect(TComPort& port, uint32_t ms, size_t want) {
    Bytes got;
    const uint32_t start = platform::GetTickCount();
    while (got.size() < want) {
        if (port.InCount()) {
            got.push_back(port.ReadB());
        } else {
            const uint32_t el = platform::GetTickCount() - start;
            if (el >= ms) break;
            port.WaitForData(ms - el);
        }
    }
    return got;
}

}  // namespace

// ------------------------------------------------------------------ options --

TEST(SimOptions, ChipTimingAndFaultOptions) {
    sim::SimOptions o;
    std::string err;
    ASSERT_TRUE(Parse({"--get-checksum", "--pid", "0x413", "--bl-version", "0x31", "--option-bytes", "1,2", "--flash-size",
                       "512K", "--page-size", "2K", "--extended-erase", "--start", "app", "--greeting",
                       "Moin", "--app-baud", "115200", "--pace", "57600", "--no-delays", "--mass-erase-ms",
                       "25.5", "--fault-zeros", "2:0x31:final", "--fault-cut", "0:3", "--fault-nack-read",
                       "0x08000100", "--fault-mute", "9", "--link-com", "7", "--exit-on-close", "--read-protect",
                       "--fault-once", "--uid", "00112233445566778899aAbB"},
                      o, err))
        << err;
    EXPECT_EQ(o.chip.productId, 0x413);
    EXPECT_EQ(o.chip.version, 0x31);
    EXPECT_EQ(o.chip.option2, 2);
    EXPECT_EQ(o.chip.flashSize, 512u * 1024);
    EXPECT_EQ(o.chip.pageSize, 2048u);
    EXPECT_TRUE(o.chip.Lists(0x44));
    EXPECT_FALSE(o.chip.Lists(0x43));
    EXPECT_TRUE(o.chip.Lists(0xA1));  // --extended-erase after it did not drop it
    EXPECT_FALSE(o.chip.bootStrapBootloader);
    EXPECT_EQ(o.chip.appGreeting, "Moin");
    EXPECT_EQ(o.chip.appBaud, 115200u);
    EXPECT_EQ(o.chip.paceBaud, 57600u);
    EXPECT_EQ(o.chip.timing.massEraseUs, 25500u);
    EXPECT_EQ(o.chip.timing.pageEraseUs, 0u);  // --no-delays came first
    EXPECT_EQ(o.faults.zerosBeforeAck, 2);
    EXPECT_EQ(o.faults.zerosCommand, 0x31);
    EXPECT_TRUE(o.faults.zerosFinalOnly);
    EXPECT_EQ(o.faults.cutBytes, 3);
    EXPECT_EQ(*o.faults.nackReadAddress, 0x08000100u);
    EXPECT_EQ(o.faults.muteAfterBytes, 9);
    EXPECT_EQ(o.linkCom, 7);
    EXPECT_TRUE(o.exitOnClose);
    EXPECT_TRUE(o.readProtected);
    EXPECT_TRUE(o.faults.nackOnce);
    EXPECT_EQ(o.chip.uid, (std::array<uint8_t, 12>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                                     0x99, 0xAA, 0xBB}));
}

TEST(SimOptions, DefaultsAreDatasheetTimings) {
    sim::SimOptions o;
    std::string err;
    ASSERT_TRUE(Parse({}, o, err));
    EXPECT_EQ(o.chip.timing.pageEraseUs, sim::ChipTimings::Realistic().pageEraseUs);
    EXPECT_GE(o.chip.timing.pageEraseUs, 20000u);
    EXPECT_EQ(o.chip.paceBaud, 0u);
    EXPECT_TRUE(o.chip.bootStrapBootloader);
    EXPECT_FALSE(o.chip.Lists(0xA1));  // Get Checksum only when asked for
}

TEST(SimOptions, BadOptionsAreRefused) {
    const std::vector<std::vector<const char*>> bad = {
        {"--pid"},                        // value missing
        {"--pid", "0x10000"},             // too wide
        {"--flash-size", "12x"},          // not a number
        {"--flash-size", "3000", "--page-size", "1024"},  // not whole pages
        {"--start", "sleep"},
        {"--option-bytes", "1"},
        {"--fault-zeros", "1:0x31:always"},
        {"--commands", "0,1,300"},
        {"--write-ms", "-1"},
        {"--uid", "0011223344556677889900"},      // 11 bytes
        {"--uid", "0011223344556677889900AABB"},  // 13 bytes
        {"--uid", "00112233445566778899AAxB"},
        {"--frobnicate"},
        {"stray"},
        {"--pid", "10000"},  // five hex digits
        {"--pid", "0x"},
        {"--pid", "41G"},
        {"--fault-nack-final", "0x31"},  // Write Memory has no such end
        {"--fault-nack-final", "0x82", "--fault-no-effect", "0x82"},  // two ends for one command
    };
    for (const auto& args : bad) {
        sim::SimOptions o;
        std::string err;
        EXPECT_FALSE(Parse(args, o, err)) << args[0];
        EXPECT_FALSE(err.empty());
    }
}

// A product ID is hex by nature; every other number is decimal unless it
// starts with 0x, and a leading zero never makes it octal.
TEST(SimOptions, NumbersAreDecimalOrHexAndTheProductIdHex) {
    using Field = std::function<uint64_t(const sim::SimOptions&)>;
    const Field pid = [](const sim::SimOptions& o) { return o.chip.productId; };
    const Field mute = [](const sim::SimOptions& o) { return uint64_t(o.faults.muteAfterBytes); };
    const Field size = [](const sim::SimOptions& o) { return o.chip.flashSize; };
    const Field baud = [](const sim::SimOptions& o) { return o.chip.appBaud; };
    const struct {
        const char* option;
        const char* text;
        Field field;
        uint64_t expect;
    } cases[] = {
        {"--pid", "0410", pid, 0x410},       {"--pid", "413", pid, 0x413},
        {"--pid", "0x0414", pid, 0x414},     {"--pid", "ffff", pid, 0xFFFF},
        {"--fault-mute", "010", mute, 10},   {"--fault-mute", "0x10", mute, 16},
        {"--flash-size", "0x10K", size, 16 * 1024}, {"--flash-size", "1M", size, 1024 * 1024},
        {"--app-baud", "0115200", baud, 115200},
    };
    for (const auto& c : cases) {
        sim::SimOptions o;
        std::string err;
        ASSERT_TRUE(Parse({c.option, c.text}, o, err)) << c.option << " " << c.text << ": " << err;
        EXPECT_EQ(c.field(o), c.expect) << c.option << " " << c.text;
    }
}

// Options act in the order given: a later one refines or undoes an earlier one.
TEST(SimOptions, LaterOptionsActOnEarlierOnes) {
    sim::SimOptions o;
    std::string err;
    ASSERT_TRUE(Parse({"--mass-erase-ms", "5", "--no-delays", "--commands", "0,1,2", "--extended-erase"}, o, err))
        << err;
    EXPECT_EQ(o.chip.timing.massEraseUs, 0u);
    EXPECT_TRUE(o.chip.Lists(0x44));
    sim::SimOptions p;
    ASSERT_TRUE(Parse({"--extended-erase", "--commands", "0,1,2", "--fault-nack-cmd", "0x43", "--fault-nack-cmd",
                       "0x44"},
                      p, err))
        << err;
    EXPECT_FALSE(p.chip.Lists(0x44));
    EXPECT_EQ(p.faults.nackCommands, (std::set<uint8_t>{0x43, 0x44}));  // repeated, not replaced
}

TEST(SimOptions, EndingFaultsByCommand) {
    sim::SimOptions o;
    std::string err;
    ASSERT_TRUE(Parse({"--fault-nack-final", "0x43", "--fault-silent-final", "0x92", "--fault-no-effect", "130",
                       "--fault-nack-final", "0x44"},
                      o, err))
        << err;
    using E = sim::Faults::Ending;
    EXPECT_EQ(o.faults.endings,
              (std::map<uint8_t, E>{{0x43, E::Nack}, {0x44, E::Nack}, {0x82, E::NoEffect}, {0x92, E::Silence}}));
}

TEST(SimImageFile, IntelHexWithExtendedAddressAndBinary) {
    const TempDir scratch("brennwerk-simtool-");
    ASSERT_TRUE(scratch.Ok());
    const std::string dir = scratch.Name();
    // 04 record: upper address 0x0800; data at 0x0800 0010.
    WriteFile(dir + "/a.HEX",
              ":020000040800F2\r\n:04001000DEADBEEFB4\r\n:00000001FF\r\n");
    std::vector<uint8_t> flash(1024, 0xFF);
    std::string err;
    ASSERT_TRUE(sim::LoadFlashImage(dir + "/a.HEX", 0x08000000, flash, err)) << err;
    EXPECT_EQ(Bytes(flash.begin() + 0x10, flash.begin() + 0x14), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

    WriteFile(dir + "/b.bin", std::string("\x01\x02\x03", 3));
    ASSERT_TRUE(sim::LoadFlashImage(dir + "/b.bin", 0x08000000, flash, err));
    EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 4), (Bytes{1, 2, 3, 0xFF}));

    // Outside the flash, broken checksum, file larger than the flash.
    WriteFile(dir + "/c.hex", ":04001000DEADBEEFB4\r\n");
    EXPECT_FALSE(sim::LoadFlashImage(dir + "/c.hex", 0x08000000, flash, err));
    WriteFile(dir + "/d.hex", ":020000040800F2\r\n:04001000DEADBEEFB5\r\n");
    EXPECT_FALSE(sim::LoadFlashImage(dir + "/d.hex", 0x08000000, flash, err));
    WriteFile(dir + "/e.bin", std::string(1025, 'x'));
    EXPECT_FALSE(sim::LoadFlashImage(dir + "/e.bin", 0x08000000, flash, err));
    // A device is not read at all: it could be endless or never answer.
    EXPECT_FALSE(sim::LoadFlashImage("/dev/zero", 0x08000000, flash, err));
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
}

// ------------------------------------------------------------- the program --

class SimTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.Ok()); }
    void TearDown() override { platform::SetExecutableDirForTesting(""); }
    const TempDir scratch_{"brennwerk-simtool-"};
    const std::string dir_ = scratch_.Name();
};

TEST_F(SimTool, PrintsThePtyAndRefusesBadOptions) {
    sim::SimProcess sim;
    ASSERT_TRUE(sim.Start(kSim, {"--no-delays"})) << sim.Stderr();
    EXPECT_EQ(sim.PtyPath().rfind("/dev/pts/", 0), 0u) << sim.PtyPath();
    const int fd = open(sim.PtyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(isatty(fd));
    close(fd);
    EXPECT_EQ(sim.Stop(SIGTERM), 0);

    const auto r = sim::RunProcess({kSim, "--page-size", "0"}, 5000);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("Usage"), std::string::npos);
}

// The link makes COM 7 reach the simulator; the host opens and closes the
// port several times, as Brennwerk and stm32flash do; SIGTERM removes the
// link and dumps the flash.
TEST_F(SimTool, ServesTheComPortAcrossReopensAndCleansUp) {
    const std::string link = dir_ + "/ports/COM7";
    sim::SimProcess sim;
    ASSERT_TRUE(sim.Start(kSim, {"--no-delays", "--link-com", "7", "--link-dir", dir_, "--dump",
                                 dir_ + "/dump.bin", "--flash-size", "16K"}))
        << sim.Stderr();
    ASSERT_TRUE(Exists(link));
    platform::SetExecutableDirForTesting(dir_ + "/");

    TComPort port;
    port.SetPort(7);
    port.SetBaud(115200);
    port.SetParity(0);  // a pty keeps no parity
    ASSERT_TRUE(port.Open());
    port.WriteB(0x7F);
    EXPECT_EQ(Collect(port, 1000, 1), Bytes{0x79});
    const Bytes write{0x31, 0xCE, 0x08, 0x00, 0x00, 0x00, 0x08, 0x03, 0x12, 0x34, 0x56, 0x78, 0x0B};
    port.WritePB(write.data(), uint32_t(write.size()));
    EXPECT_EQ(Collect(port, 1000, 3), (Bytes{0x79, 0x79, 0x79}));
    for (int i = 0; i < 3; ++i) {
        port.Close();
        ASSERT_TRUE(port.Open());
        port.WriteB(0x01);
        port.WriteB(0xFE);
        EXPECT_EQ(Collect(port, 1000, 5), (Bytes{0x79, 0x22, 0x00, 0x00, 0x79})) << "open " << i;
    }
    port.Close();

    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    EXPECT_FALSE(Exists(link));
    const Bytes dump = ReadFile(dir_ + "/dump.bin");
    ASSERT_EQ(dump.size(), 16384u);
    EXPECT_EQ(Bytes(dump.begin(), dump.begin() + 5), (Bytes{0x12, 0x34, 0x56, 0x78, 0xFF}));
}

TEST_F(SimTool, ReplacesAStaleLinkAndLeavesAForeignOne) {
    ASSERT_EQ(mkdir((dir_ + "/ports").c_str(), 0777), 0);
    ASSERT_EQ(symlink("/dev/null", (dir_ + "/ports/COM3").c_str()), 0);
    sim::SimProcess sim;
    ASSERT_TRUE(sim.Start(kSim, {"--no-delays", "--link-com", "3", "--link-dir", dir_}));
    char target[256] = {};
    ASSERT_GT(readlink((dir_ + "/ports/COM3").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.PtyPath());
    // Someone else takes the name meanwhile: the simulator leaves it be.
    unlink((dir_ + "/ports/COM3").c_str());
    ASSERT_EQ(symlink("/dev/zero", (dir_ + "/ports/COM3").c_str()), 0);
    EXPECT_EQ(sim.Stop(SIGINT), 0);
    EXPECT_TRUE(Exists(dir_ + "/ports/COM3"));
}

TEST_F(SimTool, ExitsWhenTheHostClosesAndDumpsTheImage) {
    WriteFile(dir_ + "/in.bin", std::string("\xAA\x55", 2));
    sim::SimProcess sim;
    ASSERT_TRUE(sim.Start(kSim, {"--no-delays", "--exit-on-close", "--flash", dir_ + "/in.bin", "--dump",
                                 dir_ + "/out.bin", "--flash-size", "1K"}));
    EXPECT_EQ(sim.Wait(300), -2);  // nobody opened yet: it keeps serving
    const int fd = open(sim.PtyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    usleep(50 * 1000);
    close(fd);
    EXPECT_EQ(sim.Wait(5000), 0);
    const Bytes out = ReadFile(dir_ + "/out.bin");
    ASSERT_EQ(out.size(), 1024u);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0x55);
    EXPECT_EQ(out[2], 0xFF);
}

TEST(SimInterface, PrintsItsVersionAsTheCommandLineDoes) {
    const auto cli = sim::RunProcess({BRENNWERK_BUILD_DIR "/brennwerk-cli", "--version"}, 5000);
    const auto own = sim::RunProcess({kSim, "--version"}, 5000);
    ASSERT_EQ(cli.exitCode, 0) << cli.output;
    EXPECT_EQ(own.exitCode, 0) << own.output;
    ASSERT_EQ(cli.output.rfind("brennwerk-cli ", 0), 0u) << cli.output;
    EXPECT_EQ(own.output, "brennwerk-sim " + cli.output.substr(14));
}

namespace {

// The options named in the tags of the man page's OPTIONS section, as
// "--name" and "-h".
std::set<std::string> ManPageOptions(const std::string& path) {
    std::ifstream in(path);
    std::set<std::string> names;
    std::string line;
    bool options = false, tag = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) options = line == ".SH OPTIONS";
        if (!options) continue;
        if (line == ".TP") {
            tag = true;
            continue;
        }
        if (!tag) continue;
        tag = false;
        std::string plain;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 2, "\\-") == 0) {
                plain += '-';
                ++i;
            } else {
                plain += line[i] == '"' || line[i] == ',' ? ' ' : line[i];
            }
        }
        std::istringstream words(plain);
        for (std::string w; words >> w;)
            if (w.size() > 1 && w[0] == '-' && w.find_first_not_of("-abcdefghijklmnopqrstuvwxyz0123456789") ==
                                                     std::string::npos)
                names.insert(w);
    }
    return names;
}

}  // namespace

TEST(SimInterface, TheManPageListsEveryOptionAndNoOther) {
    const auto r = sim::RunProcess({kSim, "--list-options"}, 5000);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::set<std::string> defined;
    std::istringstream lines(r.output);
    for (std::string l; std::getline(lines, l);) defined.insert(l);
    ASSERT_GT(defined.size(), 40u) << r.output;
    EXPECT_EQ(defined.count("--list-options"), 0u);  // not for users
    const auto documented = ManPageOptions(BRENNWERK_SOURCE_DIR "/packaging/man/brennwerk-sim.1.in");
    for (const auto& name : defined) EXPECT_EQ(documented.count(name), 1u) << name << " missing in the man page";
    for (const auto& name : documented) EXPECT_EQ(defined.count(name), 1u) << name << " is no option";
}

// A host that writes far more than the paced line carries at once: the
// simulator takes its bytes only as the wire has room, so the host waits
// and the application echoes every one of them.
TEST_F(SimTool, AHostFasterThanThePacedLineWaitsAndLosesNothing) {
    sim::SimProcess sim;
    ASSERT_TRUE(sim.Start(kSim, {"--no-delays", "--start", "app", "--greeting", "ok", "--pace", "921600"}))
        << sim.Stderr();
    const int fd = open(sim.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    const size_t total = 4 * sim::ChipModel::kMaxOnTheWire;
    const Bytes data(total, 'x');
    size_t sent = 0, echoed = 0;
    const uint32_t start = platform::GetTickCount();
    while (echoed < total && platform::GetTickCount() - start < 10000) {
        pollfd p{fd, short(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLOUT) {
            const ssize_t w = write(fd, data.data() + sent, total - sent);
            if (w > 0) sent += size_t(w);
        }
        uint8_t buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) echoed += buf[i] == 'x';
    }
    close(fd);
    EXPECT_EQ(sent, total);
    EXPECT_EQ(echoed, total);
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
}
