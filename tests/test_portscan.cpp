// The probe behind "COM's scannen": which ports open, each opened once, and
// ports that another process holds left untouched.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "core/ComPort.h"
#include "core/PortScan.h"
#include "platform/SerialDevice.h"
#include "tests/support/FakeSerial.h"

namespace {

// Ports 2 and 4 cannot be opened; the program has port 3 open. Each port is
// opened once (the open port is not re-opened by the first probe), the
// found ones are closed again, and the component ends closed on the last
// number probed.
TEST(PortScan, EachPortIsOpenedOnceAndTheOwnPortIsFound) {
    FakeSerial fake;
    fake.state().failOpen = {"COM2", "COM4"};
    TComPort port;
    port.SetPort(3);
    ASSERT_TRUE(port.Open());
    fake.state().openedNames.clear();

    EXPECT_EQ(ScanPorts(port, 1, 5), (std::vector<int32_t>{1, 3, 5}));
    EXPECT_EQ(fake.state().openedNames, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5"}));
    EXPECT_FALSE(port.Opened());
    EXPECT_FALSE(fake.state().isOpen);
    EXPECT_EQ(port.Port(), 5);
}

TEST(PortScan, NothingOpens) {
    FakeSerial fake;
    for (const char* n : {"COM1", "COM2"}) fake.state().failOpen.insert(n);
    TComPort port;
    EXPECT_TRUE(ScanPorts(port, 1, 2).empty());
    EXPECT_EQ(port.Port(), 2);
}

#ifndef _WIN32
// Two pseudo-terminals behind port numbers 201 and 202; another process
// holds the first open (as a getty or a script would). The scan leaves it
// out without opening it, so its line settings stay as the holder set them;
// once the holder is gone it is found like the other.
TEST(PortScan, PortHeldByAnotherProcessIsLeftAlone) {
    struct Pty {
        int master = -1;
        std::string slave;
    };
    Pty held, free;
    for (Pty* p : {&held, &free}) {
        p->master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(p->master, 0);
        ASSERT_EQ(grantpt(p->master), 0);
        ASSERT_EQ(unlockpt(p->master), 0);
        p->slave = ptsname(p->master);
    }
    // Settings of the holder's own, far from the scan's 8E2 raw.
    termios mine{};
    ASSERT_EQ(tcgetattr(held.master, &mine), 0);
    mine.c_cflag = (mine.c_cflag & ~tcflag_t(CSIZE | CSTOPB)) | CS7 | PARENB | PARODD;
    mine.c_lflag |= ICANON | ECHO;
    cfsetispeed(&mine, B1200);
    cfsetospeed(&mine, B1200);
    ASSERT_EQ(tcsetattr(held.master, TCSANOW, &mine), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(held.master, &before), 0);

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        close(release[1]);
        const int fd = open(held.slave.c_str(), O_RDWR | O_NOCTTY);
        char c = fd >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);  // until the test lets go
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    platform::SetPortDevicePath(201, held.slave);
    platform::SetPortDevicePath(202, free.slave);
    std::map<std::string, int> opens;
    platform::SerialOpener previous = platform::SetSerialOpener([&](const std::string& name) {
        ++opens[name];
        return platform::OpenSystemSerialDevice(name);
    });

    TComPort port;
    EXPECT_TRUE(platform::PortHeldByOtherProcess(201));
    EXPECT_FALSE(platform::PortHeldByOtherProcess(202));
    EXPECT_EQ(platform::PortsHeldByOtherProcesses({200, 201, 202}), std::vector<int>{201});
    const std::vector<int32_t> found = ScanPorts(port, 200, 202);

    termios after{};
    EXPECT_EQ(tcgetattr(held.master, &after), 0);
    close(release[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    const std::vector<int32_t> foundLater = ScanPorts(port, 201, 202);

    platform::SetSerialOpener(std::move(previous));
    platform::SetPortDevicePath(201, "");
    platform::SetPortDevicePath(202, "");
    close(held.master);
    close(free.master);
    close(ready[0]);

    EXPECT_EQ(found, std::vector<int32_t>{202});
    EXPECT_EQ(opens["\\\\.\\COM200"], 1);  // no device: tried once
    EXPECT_EQ(opens["\\\\.\\COM201"], 1);  // only in the second scan
    EXPECT_EQ(opens["\\\\.\\COM202"], 2);  // once per scan
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(foundLater, (std::vector<int32_t>{201, 202}));
}
#endif

}  // namespace
