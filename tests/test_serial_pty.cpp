// The Linux serial device through a real pseudo-terminal, reached the way a
// user reaches a board: ports/COM<n> beside the executable.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "core/ComPort.h"
#include "platform/Paths.h"
#include "platform/SerialDevice.h"
#include "platform/Tick.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class ComPortOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = ptsname(master_);
        ASSERT_TRUE(scratch_.Ok());
        fs::create_directories(dir_ / "ports");
        fs::create_symlink(slave_, dir_ / "ports" / "COM7");
        platform::SetExecutableDirForTesting(dir_.string());
    }
    void TearDown() override {
        platform::SetExecutableDirForTesting("");
        close(master_);
    }

    std::string ReadMaster(size_t n, int timeoutMs = 2000) {
        std::string got;
        const uint32_t start = platform::GetTickCount();
        while (got.size() < n && platform::GetTickCount() - start < uint32_t(timeoutMs)) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[256];
                ssize_t r = read(master_, buf, sizeof buf);
                if (r > 0) got.append(buf, size_t(r));
            }
        }
        return got;
    }

    int master_ = -1;
    std::string slave_;
    const TempDir scratch_{"brennwerk-pty-"};
    const fs::path dir_ = scratch_.Path();
};

TEST_F(ComPortOverPty, PortsLinkIsPreferredOverTheDefaultTable) {
    EXPECT_EQ(platform::SerialDevicePath(7), (dir_ / "ports" / "COM7").string());
    platform::SetExecutableDirForTesting((dir_ / "nowhere").string());
    EXPECT_EQ(platform::SerialDevicePath(1), "/dev/ttyUSB0");
    EXPECT_EQ(platform::SerialDevicePath(16), "/dev/ttyUSB15");
    EXPECT_EQ(platform::SerialDevicePath(17), "/dev/ttyACM0");
    EXPECT_EQ(platform::SerialDevicePath(32), "/dev/ttyACM15");
    EXPECT_EQ(platform::SerialDevicePath(33), "/dev/ttyS0");
    EXPECT_EQ(platform::SerialDevicePath(64), "/dev/ttyS31");
    EXPECT_EQ(platform::SerialDevicePath(65), "");
    EXPECT_EQ(platform::SerialDevicePath(0), "");
}

TEST_F(ComPortOverPty, ExchangesBytesBothWays) {
    TComPort port;
    port.SetPort(7);
    port.SetBaud(115200);
    port.SetParity(2);
    ASSERT_TRUE(port.Open());

    const uint8_t out[] = {0x7F, 0x00, 0xFF, 0x0D, 0x0A, 0x11, 0x13};
    EXPECT_EQ(port.WritePB(out, sizeof out), sizeof out);
    // Raw mode: no CR/LF translation, no XON/XOFF swallowed.
    EXPECT_EQ(ReadMaster(sizeof out), std::string(reinterpret_cast<const char*>(out), sizeof out));

    const std::string in("\x79\x1F\r\n\x00\x03", 6);
    ASSERT_EQ(write(master_, in.data(), in.size()), ssize_t(in.size()));
    std::string got;
    const uint32_t start = platform::GetTickCount();
    while (got.size() < in.size() && platform::GetTickCount() - start < 2000) {
        if (port.InCount() > 0)
            got += char(port.ReadB());
        else
            port.WaitForData(100);
    }
    EXPECT_EQ(got, in);
}

TEST_F(ComPortOverPty, AnyBaudRateIsAcceptedAndModemLinesStaySilent) {
    TComPort port;
    port.SetPort(7);
    port.SetBaud(250000);  // not a standard rate
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.Baud(), 250000);
    port.AssignDTR(true);  // a pty has no modem lines: refused, silently
    port.AssignRTS(false);
    EXPECT_TRUE(port.Opened());
    port.Flush();
    EXPECT_EQ(port.InCount(), 0);
}

TEST_F(ComPortOverPty, SecondOpenOfTheSamePortIsRefused) {
    TComPort first, second;
    first.SetPort(7);
    second.SetPort(7);
    ASSERT_TRUE(first.Open());
    EXPECT_FALSE(second.Open());
    EXPECT_FALSE(second.Opened());
    first.Close();
    EXPECT_TRUE(second.Open());
}

TEST_F(ComPortOverPty, WaitForDataReturnsWhenAByteArrives) {
    TComPort port;
    port.SetPort(7);
    ASSERT_TRUE(port.Open());
    ASSERT_EQ(write(master_, "x", 1), 1);
    const uint32_t start = platform::GetTickCount();
    port.WaitForData(5000);
    EXPECT_LT(platform::GetTickCount() - start, 4000u);
    EXPECT_EQ(port.InCount(), 1);
}

TEST(SerialNames, PortNumberOfName) {
    EXPECT_EQ(platform::PortNumberOfName("COM3"), 3);
    EXPECT_EQ(platform::PortNumberOfName("\\\\.\\COM105"), 105);
    EXPECT_EQ(platform::PortNumberOfName("COM"), -1);
    EXPECT_EQ(platform::PortNumberOfName("LPT1"), -1);
}

TEST(SerialNames, NumbersWithoutDeviceDoNotOpen) {
    platform::SetExecutableDirForTesting("/nonexistent-brennwerk-dir");
    TComPort port;
    port.SetPort(999);
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.Opened());
    platform::SetExecutableDirForTesting("");
}

}  // namespace
