// The Linux serial device through a real pseudo-terminal, reached the way a
// user reaches a board: ports/COM<n> beside the executable.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

// The rest of a block, waited for on a real tty: the wait ends when the last
// byte is in, however the other end spaces its pieces (not at the deadline,
// nor after the first piece), keeps the bytes that were unread before it,
// and at its deadline leaves what came.
TEST_F(ComPortOverPty, AwaitBytesEndsWhenTheBlockIsIn) {
    struct Case {
        const char* name;
        int unread;                               // bytes in the receive buffer before the wait
        std::vector<std::pair<int, int>> pieces;  // (ms before it, bytes)
        uint32_t deadlineMs;
    };
    // The wait is for the unread bytes and a block of 256 after them.
    const Case kCases[] = {
        {"whole", 0, {{0, 256}}, 5000},
        {"four pieces 40 ms apart", 0, {{0, 64}, {40, 64}, {40, 64}, {40, 64}}, 5000},
        {"after unread bytes", 9, {{20, 100}, {20, 156}}, 5000},
        {"the rest never comes", 0, {{0, 100}}, 300},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TComPort port;
        port.SetPort(7);
        port.SetBaud(115200);
        ASSERT_TRUE(port.Open());
        uint8_t next = 0;
        auto bytes = [&next](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += char(next++);
            return s;
        };
        int sent = 0;
        if (c.unread > 0) {
            // One more than stays unread: the first read takes them all into the buffer.
            const std::string first = bytes(c.unread + 1);
            ASSERT_EQ(write(master_, first.data(), first.size()), ssize_t(first.size()));
            uint8_t b = 0;
            ASSERT_TRUE(port.WaitReadB(b, 2000));
            EXPECT_EQ(b, 0);
            ASSERT_TRUE(port.HasBuffered());
            sent = c.unread;
        }
        std::vector<std::string> pieces;
        for (const auto& p : c.pieces) {
            pieces.push_back(bytes(p.second));
            sent += p.second;
        }
        std::thread other([&] {
            for (size_t i = 0; i < pieces.size(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.pieces[i].first));
                ASSERT_EQ(write(master_, pieces[i].data(), pieces[i].size()), ssize_t(pieces[i].size()));
            }
        });
        const uint32_t start = platform::GetTickCount();
        const int awaited = c.unread + 256;
        port.AwaitBytes(awaited, c.deadlineMs);
        const uint32_t took = platform::GetTickCount() - start;
        other.join();
        if (sent == awaited)
            EXPECT_LT(took, c.deadlineMs / 2);
        else
            EXPECT_GE(took, c.deadlineMs - 20);
        EXPECT_EQ(port.InCount(), sent);
        // In their order, those from before the wait first.
        for (int i = 0; i < sent; ++i) {
            uint8_t b = 0;
            ASSERT_TRUE(port.TryReadB(b));
            ASSERT_EQ(b, uint8_t((c.unread > 0 ? 1 : 0) + i)) << "byte " << i;
        }
        port.Close();
        tcflush(master_, TCIOFLUSH);
    }
}

// What an event loop watches for received bytes: the tty, readable once
// bytes wait, and the same for as long as the port stays open.
TEST_F(ComPortOverPty, DataSignalIsTheTtyWhileOpen) {
    TComPort port;
    port.SetPort(7);
    EXPECT_EQ(port.DataSignal().kind, platform::DataSignal::None);
    ASSERT_TRUE(port.Open());
    const platform::DataSignal signal = port.DataSignal();
    ASSERT_EQ(signal.kind, platform::DataSignal::Descriptor);
    pollfd p{int(signal.handle), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 50), 0);
    ASSERT_EQ(write(master_, "x", 1), 1);
    EXPECT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(port.ReadB(), 'x');
    EXPECT_EQ(poll(&p, 1, 50), 0);
    port.Close();
    EXPECT_EQ(port.DataSignal().kind, platform::DataSignal::None);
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
