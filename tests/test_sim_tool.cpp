// brennwerk-sim: its options and image files in-process, and the program
// itself on a pseudo-terminal (start, COM link, re-opens, dump, exit).
#include <gtest/gtest.h>

#include <array>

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
    };
    for (const auto& args : bad) {
        sim::SimOptions o;
        std::string err;
        EXPECT_FALSE(Parse(args, o, err)) << args[0];
        EXPECT_FALSE(err.empty());
    }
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
