// The serial port component against a scripted device (no OS involved).
#include <gtest/gtest.h>

#include "core/ComPort.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSerial.h"

namespace {

struct NameCase {
    int32_t port;
    const char* name;
};

class ComPortDeviceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ComPortDeviceNames, OpenUsesTheWindowsName) {
    FakeSerial fake;
    TComPort port;
    port.SetPort(GetParam().port);
    EXPECT_EQ(TComPort::DeviceName(GetParam().port), GetParam().name);
    ASSERT_TRUE(port.Open());
    ASSERT_EQ(fake.state().openedNames.size(), 1u);
    EXPECT_EQ(fake.state().openedNames[0], GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ComPortDeviceNames,
    ::testing::Values(NameCase{1, "COM1"}, NameCase{9, "COM9"}, NameCase{10, "\\\\.\\COM10"},
                      NameCase{100, "\\\\.\\COM100"}, NameCase{105, "\\\\.\\COM105"},
                      // four digits keep the lowest three, zeros in front dropped
                      NameCase{1234, "\\\\.\\COM234"}, NameCase{1000, "\\\\.\\COM0"},
                      NameCase{2005, "\\\\.\\COM5"}, NameCase{0, "COM0"}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return "Port" + std::to_string(i.param.port); });

class ComPortTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeSerial fake;
    TComPort port;
    FakeLineState& s() { return fake.state(); }
};

TEST_F(ComPortTest, CreateDefaultsAndClosedState) {
    EXPECT_EQ(port.Baud(), 9600);
    EXPECT_EQ(port.Port(), 1);
    EXPECT_EQ(port.Parity(), 0);
    EXPECT_EQ(port.Stopbits(), 2);
    EXPECT_FALSE(port.Local());
    EXPECT_FALSE(port.Opened());
    EXPECT_EQ(s().openCount, 0);  // creating does not open
}

TEST_F(ComPortTest, OpenAppliesLineSettingsAndKeepsTheRest) {
    s().driverSettings = {38400, 7, 1, 0};
    port.SetBaud(115200);
    port.SetParity(2);
    ASSERT_TRUE(port.Open());
    ASSERT_EQ(s().applied.size(), 1u);
    const auto& a = s().applied[0];
    EXPECT_EQ(a.BaudRate, 115200u);
    EXPECT_EQ(a.ByteSize, 8);
    EXPECT_EQ(a.Parity, 2);
    EXPECT_EQ(a.StopBits, 2);
    EXPECT_TRUE(port.SettingsAccepted());
    EXPECT_EQ(port.Baud(), 115200);
}

TEST_F(ComPortTest, RefusedSettingsLeaveThePortOpenButOpenFails) {
    s().setStateOk = false;
    EXPECT_FALSE(port.Open());
    EXPECT_TRUE(port.Opened());
    EXPECT_FALSE(port.SettingsAccepted());
}

TEST_F(ComPortTest, FailedOpenKeepsBaudAndALaterOpenSucceeds) {
    port.SetBaud(57600);
    s().failOpen.insert("COM1");
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.Opened());
    EXPECT_EQ(port.Baud(), 57600);
    s().failOpen.clear();
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(port.Baud(), 57600);
}

TEST_F(ComPortTest, UnreadableSettingsFallBackToThePreviousOpen) {
    port.SetBaud(19200);
    ASSERT_TRUE(port.Open());
    port.Close();
    s().getStateOk = false;
    port.SetBaud(4800);
    // The driver's settings could not be read: the previous Open's result
    // and rate stand.
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(port.Baud(), 19200);

    TComPort fresh;
    fresh.SetBaud(4800);
    EXPECT_FALSE(fresh.Open());  // never configured
    EXPECT_TRUE(fresh.Opened());
    EXPECT_EQ(fresh.Baud(), 0);
}

TEST_F(ComPortTest, PropertyWritesReopenOnlyOnChange) {
    ASSERT_TRUE(port.Open());
    ASSERT_EQ(s().openCount, 1);

    port.SetBaud(9600);  // current value: nothing happens
    port.SetPort(1);
    port.SetParity(0);
    EXPECT_EQ(s().openCount, 1);

    port.SetBaud(115200);
    EXPECT_EQ(s().openCount, 2);
    EXPECT_EQ(s().driverSettings.BaudRate, 115200u);
    port.SetParity(2);
    EXPECT_EQ(s().openCount, 3);
    EXPECT_EQ(s().driverSettings.Parity, 2);
    port.SetPort(3);
    EXPECT_EQ(s().openCount, 4);
    EXPECT_EQ(s().openedNames.back(), "COM3");
    EXPECT_TRUE(s().isOpen);
    EXPECT_EQ(s().closeCount, 3);  // each re-open closed the old handle first
}

TEST_F(ComPortTest, StopbitsStoresZeroOrTwoAndAlwaysReopens) {
    port.SetStopbits(1);
    EXPECT_EQ(port.Stopbits(), 2);
    port.SetStopbits(0);
    EXPECT_EQ(port.Stopbits(), 0);
    port.SetStopbits(7);
    EXPECT_EQ(port.Stopbits(), 2);
    EXPECT_EQ(s().openCount, 0);  // closed port: only stored

    ASSERT_TRUE(port.Open());
    port.SetStopbits(2);  // unchanged, still re-opens
    EXPECT_EQ(s().openCount, 2);
}

TEST_F(ComPortTest, PropertyWritesOnClosedPortOnlyStore) {
    port.SetBaud(115200);
    port.SetPort(4);
    port.SetParity(2);
    EXPECT_EQ(s().openCount, 0);
    EXPECT_EQ(port.Baud(), 115200);
    EXPECT_EQ(port.Port(), 4);
    EXPECT_EQ(port.Parity(), 2);
}

TEST_F(ComPortTest, ReadOnEmptyReturnsZeroAndKeepsPositions) {
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.InCount(), 0);
    EXPECT_EQ(port.ReadB(), 0);
    EXPECT_EQ(port.FillPos(), 0);
    EXPECT_EQ(port.ReadPos(), 0);
    // After some bytes were read: an empty read moves neither position, with
    // each way of reading.
    fake.Queue({0x11, 0x22, 0x33});
    EXPECT_EQ(port.ReadB(), 0x11);
    EXPECT_EQ(port.ReadB(), 0x22);
    EXPECT_EQ(port.ReadB(), 0x33);
    EXPECT_EQ(port.ReadB(), 0);
    uint8_t b = 0x5A;
    EXPECT_FALSE(port.TryReadB(b));
    EXPECT_FALSE(port.WaitReadB(b, 10));
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(port.FillPos(), 3);
    EXPECT_EQ(port.ReadPos(), 3);
    EXPECT_EQ(port.InCount(), 0);
}

TEST_F(ComPortTest, RefillTakesAtMost16383Bytes) {
    ASSERT_TRUE(port.Open());
    std::vector<uint8_t> data(20000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    fake.Queue(data);
    EXPECT_EQ(port.InCount(), 20000);
    EXPECT_EQ(port.ReadB(), data[0]);
    EXPECT_EQ(port.FillPos(), 16383);
    EXPECT_EQ(port.InCount(), (20000 - 16383) + 16382);
    // Every byte comes out once, in order, across refills.
    for (size_t i = 1; i < data.size(); ++i) ASSERT_EQ(port.ReadB(), data[i]) << i;
    EXPECT_EQ(port.InCount(), 0);
    EXPECT_EQ(port.ReadB(), 0);
}

TEST_F(ComPortTest, LocalEchoStopsCountingAt16382) {
    ASSERT_TRUE(port.Open());
    port.SetLocal(true);
    for (int i = 0; i < 16400; ++i) port.WriteB(uint8_t(i));
    EXPECT_EQ(port.InCount(), 16382);
    EXPECT_EQ(port.ReadB(), 0);
    EXPECT_EQ(port.ReadB(), 1);
    EXPECT_EQ(s().tx.size(), 16400u);
}

TEST_F(ComPortTest, EchoOfWriteAndWritePBFollowsWhatTheDriverTook) {
    ASSERT_TRUE(port.Open());
    port.SetLocal(true);
    s().writeLimit = 3;
    const uint8_t data[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(port.WritePB(data, 5), 3u);
    EXPECT_EQ(port.InCount(), 3);
    // WriteB echoes even when the driver refuses the byte.
    EXPECT_FALSE(port.WriteB(9));
    EXPECT_EQ(port.InCount(), 4);
}

TEST_F(ComPortTest, WritesReportTheDriversCount) {
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.Write("abc"), 3u);
    EXPECT_EQ(port.Write(""), 0u);
    EXPECT_TRUE(port.WriteB(0x7F));
    EXPECT_EQ(s().tx, (std::vector<uint8_t>{'a', 'b', 'c', 0x7F}));
}

TEST_F(ComPortTest, ClosedPortWritesAndEchoesNothing) {
    port.SetLocal(true);
    const uint8_t data[] = {1, 2};
    EXPECT_EQ(port.Write("xy"), 0u);
    EXPECT_EQ(port.WritePB(data, 2), 0u);
    port.WriteB(5);
    EXPECT_EQ(port.InCount(), 0);
    EXPECT_TRUE(s().tx.empty());
    port.AssignDTR(true);  // harmless
    port.Flush();
    EXPECT_EQ(s().purgeCount, 0);
}

TEST_F(ComPortTest, BufferSurvivesCloseAndReopenUntilFlush) {
    ASSERT_TRUE(port.Open());
    fake.Queue({0x11, 0x22, 0x33});
    EXPECT_EQ(port.ReadB(), 0x11);
    port.Close();
    // Closed: buffered bytes are still handed out, then 0.
    EXPECT_EQ(port.InCount(), 2);
    EXPECT_EQ(port.ReadB(), 0x22);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.ReadB(), 0x33);

    fake.Queue({1, 2, 3});
    EXPECT_EQ(port.ReadB(), 1);
    port.Flush();
    EXPECT_EQ(port.InCount(), 0);
    EXPECT_EQ(port.FillPos(), 0);
    EXPECT_EQ(port.ReadPos(), 0);
    EXPECT_EQ(s().purgeCount, 1);
}

TEST_F(ComPortTest, ModemLines) {
    ASSERT_TRUE(port.Open());
    port.AssignDTR(true);
    port.AssignDTR(false);
    port.AssignRTS(true);
    port.AssignRTS(false);
    EXPECT_EQ(s().lineCalls, (std::vector<std::string>{"DTR+", "DTR-", "RTS+", "RTS-"}));
}

TEST_F(ComPortTest, DestroyClosesThePort) {
    {
        TComPort local;
        ASSERT_TRUE(local.Open());
        EXPECT_TRUE(s().isOpen);
    }
    EXPECT_FALSE(s().isOpen);
}

TEST_F(ComPortTest, WaitForDataLetsTimePassOnlyWhenNothingWaits) {
    ASSERT_TRUE(port.Open());
    const uint32_t t0 = clock.Now();
    port.WaitForData(30);
    EXPECT_EQ(clock.Now() - t0, 30u);
    fake.Queue({1});
    port.WaitForData(30);
    EXPECT_EQ(clock.Now() - t0, 30u);
    port.Close();
    port.WaitForData(10);  // closed: the time still passes
    EXPECT_EQ(clock.Now() - t0, 40u);
}

}  // namespace
