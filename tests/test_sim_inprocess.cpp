// The in-process attachment: virtual time, transcript and port switches, seen
// through the real serial port component.
#include <gtest/gtest.h>

#include "core/ComPort.h"
#include "platform/Tick.h"
#include "sim/InProcess.h"

using sim::HostEvent;
using sim::InProcessBench;
using Bytes = std::vector<uint8_t>;

namespace {

// Waits the way the protocol code does: read while InCount reports bytes,
// otherwise WaitForData for the rest of the window. Stops after `want`
// bytes or when the window is over. Records the tick of every byte.
struct Got {
    Bytes bytes;
    std::vector<uint32_t> ticks;
};
Got Collect(TComPort& port, uint32_t ms, size_t want = SIZE_MAX) {
    Got g;
    const uint32_t start = platform::GetTickCount();
    while (g.bytes.size() < want) {
        if (port.InCount()) {
            g.bytes.push_back(port.ReadB());
            g.ticks.push_back(platform::GetTickCount());
        } else {
            const uint32_t el = platform::GetTickCount() - start;
            if (el >= ms) break;
            port.WaitForData(ms - el);
        }
    }
    return g;
}

void Send(TComPort& port, const Bytes& b) { port.WritePB(b.data(), uint32_t(b.size())); }

const Bytes kGetVersion{0x01, 0xFE};
const Bytes kVersionReply{0x79, 0x22, 0x00, 0x00, 0x79};

}  // namespace

TEST(SimInProcess, SyncAndGetThroughTheSerialPortComponent) {
    InProcessBench bench;
    TComPort port;
    ASSERT_TRUE(port.Open());
    Send(port, {0x7F});
    EXPECT_EQ(Collect(port, 30, 1).bytes, Bytes{0x79});
    Send(port, {0x00, 0xFF});
    EXPECT_EQ(Collect(port, 300, 15).bytes, (Bytes{0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31,
                                                   0x43, 0x63, 0x73, 0x82, 0x92, 0x79}));
}

TEST(SimInProcess, ABusyWaitSeesEachByteAtItsVirtualTime) {
    sim::ChipConfig c;
    c.timing.answerUs = 4000;
    c.timing.massEraseUs = 25000;
    InProcessBench bench(c);
    TComPort port;
    ASSERT_TRUE(port.Open());
    const uint32_t t0 = bench.Now();
    Send(port, {0x7F});
    auto g = Collect(port, 30, 1);
    ASSERT_EQ(g.bytes, Bytes{0x79});
    EXPECT_EQ(g.ticks[0] - t0, 4u);
    EXPECT_EQ(bench.Now() - t0, 4u);  // the wait ended with the byte

    Send(port, {0x43, 0xBC});
    g = Collect(port, 100, 1);
    const uint32_t t1 = bench.Now();
    Send(port, {0xFF, 0x00});
    g = Collect(port, 700, 1);
    ASSERT_EQ(g.bytes, Bytes{0x79});
    EXPECT_EQ(g.ticks[0] - t1, 29u);  // 4 ms answer latency + 25 ms erase
}

TEST(SimInProcess, ATimeoutCostsVirtualTimeOnly) {
    InProcessBench bench;
    bench.Chip().Fault().muteAfterBytes = 0;  // a chip that never answers
    TComPort port;
    ASSERT_TRUE(port.Open());
    const uint32_t t0 = bench.Now();
    Send(port, {0x7F});
    EXPECT_TRUE(Collect(port, 5000).bytes.empty());
    EXPECT_EQ(bench.Now() - t0, 5000u);
}

TEST(SimInProcess, InCountDoesNotAdvanceTime) {
    sim::ChipConfig c;
    c.timing.answerUs = 3000;
    InProcessBench bench(c);
    TComPort port;
    ASSERT_TRUE(port.Open());
    Send(port, {0x7F});
    const uint32_t t0 = bench.Now();
    for (int i = 0; i < InProcessBench::kIdleGuard / 2; ++i) EXPECT_EQ(port.InCount(), 0);
    EXPECT_EQ(bench.Now(), t0);
    bench.Advance(3);
    EXPECT_EQ(port.InCount(), 1);
}

TEST(SimInProcess, SleepAndDelayAdvanceByTheirDuration) {
    InProcessBench bench(sim::ChipConfig(), 500);
    EXPECT_EQ(platform::GetTickCount(), 500u);
    platform::Sleep(20);
    EXPECT_EQ(bench.Now(), 520u);
    platform::DelayMs(100);
    EXPECT_EQ(bench.Now(), 620u);
    bench.AdvanceUs(1500);
    EXPECT_EQ(bench.NowUs(), 121500u);
    EXPECT_EQ(bench.Now(), 621u);
}

TEST(SimInProcess, LivelockGuardLetsPureSpinsEnd) {
    sim::ChipConfig c;
    c.timing.answerUs = 7000;
    InProcessBench bench(c);
    TComPort port;
    ASSERT_TRUE(port.Open());

    // A loop that only reads the clock.
    uint32_t start = platform::GetTickCount();
    while (platform::GetTickCount() - start < 20) {
    }
    EXPECT_EQ(bench.Now() - start, 20u);

    // A loop that only polls the port ends when the byte is there, not later.
    Send(port, {0x7F});
    start = bench.Now();
    while (port.InCount() == 0) {
    }
    EXPECT_EQ(bench.Now() - start, 7u);
    EXPECT_EQ(port.ReadB(), 0x79);
}

TEST(SimInProcess, WaitsAcrossTheTickCounterWrap) {
    InProcessBench bench(sim::ChipConfig(), 0xFFFFFFF0u);
    TComPort port;
    ASSERT_TRUE(port.Open());
    const uint32_t t0 = platform::GetTickCount();
    EXPECT_TRUE(Collect(port, 30).bytes.empty());
    EXPECT_EQ(platform::GetTickCount() - t0, 30u);
    EXPECT_LT(platform::GetTickCount(), 0x100u);
}

TEST(SimInProcess, TranscriptRecordsWhatTheHostDid) {
    InProcessBench bench;
    {
        TComPort port;
        port.SetBaud(115200);
        port.SetParity(2);
        ASSERT_TRUE(port.Open());
        port.AssignDTR(false);
        platform::Sleep(5);
        port.AssignRTS(true);
        Send(port, {0x7F});
        Collect(port, 30, 1);
        port.Flush();
    }
    const auto& t = bench.Transcript();
    std::vector<HostEvent::Kind> kinds;
    for (const auto& e : t) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<HostEvent::Kind>{HostEvent::Open, HostEvent::Settings, HostEvent::Dtr,
                                                   HostEvent::Rts, HostEvent::Sent, HostEvent::Received,
                                                   HostEvent::Purge, HostEvent::Close}));
    EXPECT_EQ(t[0].name, TComPort::DeviceName(1));
    EXPECT_EQ(t[1].settings.BaudRate, 115200u);
    EXPECT_EQ(t[1].settings.Parity, 2);
    EXPECT_EQ(t[1].settings.StopBits, 2);
    EXPECT_TRUE(t[1].accepted);
    EXPECT_EQ(t[3].tick - t[2].tick, 5u);
    EXPECT_EQ(bench.LineCalls(), (std::vector<std::string>{"DTR-", "RTS+"}));
    EXPECT_EQ(bench.SentBytes(), Bytes{0x7F});
    EXPECT_EQ(bench.ReceivedBytes(), Bytes{0x79});
    bench.ClearTranscript();
    EXPECT_TRUE(bench.Transcript().empty());
}

TEST(SimInProcess, PortSwitchesAbsentRefusedExclusive) {
    InProcessBench bench;
    TComPort a, b;

    bench.SetPortAbsent(true);
    EXPECT_FALSE(a.Open());
    EXPECT_FALSE(a.Opened());
    EXPECT_EQ(bench.Transcript().back().kind, HostEvent::OpenFailed);

    bench.SetPortAbsent(false);
    bench.SetRefuseSettings(true);
    EXPECT_FALSE(a.Open());  // opened, but the settings did not stick
    EXPECT_TRUE(a.Opened());
    EXPECT_FALSE(bench.Transcript().back().accepted);

    bench.SetRefuseSettings(false);
    EXPECT_TRUE(a.Open());
    EXPECT_FALSE(b.Open());  // one opener at a time
    a.Close();
    EXPECT_TRUE(b.Open());
}

TEST(SimInProcess, LinesRiseOnOpenAndDropOnClose) {
    InProcessBench bench;
    TComPort port;
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(bench.Dtr());
    EXPECT_TRUE(bench.Rts());
    port.AssignDTR(false);
    EXPECT_FALSE(bench.Dtr());
    port.Close();
    EXPECT_FALSE(bench.Rts());

    bench.SetLinesFollowOpen(false);
    ASSERT_TRUE(port.Open());
    EXPECT_FALSE(bench.Rts());
    port.AssignRTS(true);
    port.Close();
    EXPECT_TRUE(bench.Rts());
}

TEST(SimInProcess, ResetPulseOnTheLinesStartsTheBootloader) {
    sim::ChipConfig c;
    c.resetWire = sim::Wire::DtrHi;  // codes 1 and 3 of the settings
    c.bootWire = sim::Wire::RtsHi;
    c.bootStrapBootloader = false;
    c.timing.bootUs = 2000;
    InProcessBench bench(c);
    bench.SetLinesFollowOpen(false);
    TComPort port;
    ASSERT_TRUE(port.Open());
    port.AssignRTS(true);   // bootloader selected
    port.AssignDTR(true);   // reset held
    platform::DelayMs(20);
    port.AssignDTR(false);  // released
    platform::DelayMs(100);
    Send(port, {0x7F});
    EXPECT_EQ(Collect(port, 30, 1).bytes, Bytes{0x79});
    ASSERT_EQ(bench.Chip().Resets().size(), 2u);
    EXPECT_EQ(bench.Chip().Resets()[1].into, sim::ChipModel::Mode::Bootloader);
}

TEST(SimInProcess, ChipBytesWhileClosedAreLost) {
    sim::ChipConfig c;
    c.bootStrapBootloader = false;
    c.appGreeting = "hello";
    InProcessBench bench(c);
    bench.Advance(10);  // greeted to nobody
    TComPort port;
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(Collect(port, 50).bytes.empty());
    bench.Chip().PowerOn(bench.NowUs());
    EXPECT_EQ(Collect(port, 50).bytes, (Bytes{'h', 'e', 'l', 'l', 'o', '\r', '\n'}));
}

TEST(SimInProcess, ReopenAtAnotherBaudLosesTheSynchronisedBootloader) {
    InProcessBench bench;
    TComPort port;
    port.SetBaud(115200);
    ASSERT_TRUE(port.Open());
    Send(port, {0x7F});
    ASSERT_EQ(Collect(port, 30, 1).bytes, Bytes{0x79});
    port.SetBaud(57600);  // re-opens the port
    Send(port, kGetVersion);
    EXPECT_TRUE(Collect(port, 300).bytes.empty());
    port.SetBaud(115200);
    Send(port, kGetVersion);
    EXPECT_EQ(Collect(port, 300, 5).bytes, kVersionReply);
}

TEST(SimInProcess, PacedReadTakesItsTimeOnTheWire) {
    sim::ChipConfig c;
    c.paceBaud = 115200;
    InProcessBench bench(c);
    TComPort port;
    port.SetBaud(115200);
    port.SetParity(2);
    port.SetStopbits(0);  // 8E1: 11 bits, 96 us a byte
    ASSERT_TRUE(port.Open());
    Send(port, {0x7F});
    ASSERT_EQ(Collect(port, 30, 1).bytes, Bytes{0x79});
    bench.ClearTranscript();
    const sim::Micros t0 = bench.NowUs();
    Send(port, {0x11, 0xEE, 0x08, 0x00, 0x00, 0x00, 0x08, 0xFF, 0x00});
    const Got g = Collect(port, 2000, 259);
    ASSERT_EQ(g.bytes.size(), 259u);
    // Full duplex: the first two ACKs travel while the host still sends, so
    // the read ends 9 request frames + the length ACK + 256 data frames later.
    EXPECT_EQ(bench.NowUs() - t0, 266u * 96);
    sim::Micros prev = 0;
    int received = 0;
    for (const auto& e : bench.Transcript()) {
        if (e.kind != HostEvent::Received) continue;
        if (received++ > 3) {
            EXPECT_EQ(e.atUs - prev, 96u);
        }
        prev = e.atUs;
    }
}

TEST(SimInProcess, RestoresClockAndOpenerAndOutlivingPortIsHarmless) {
    TComPort port;
    {
        InProcessBench bench;
        ASSERT_TRUE(port.Open());
        Send(port, {0x7F});
    }
    EXPECT_EQ(port.InCount(), 0);
    port.WriteB(0x7F);
    port.WaitForData(1);
    port.Close();
    EXPECT_EQ(platform::SetClock(nullptr), nullptr);  // the system clock is back
    {
        InProcessBench first;
        {
            InProcessBench second;  // nests: the inner one restores the outer
            ASSERT_TRUE(port.Open());
            port.Close();
        }
        EXPECT_EQ(platform::GetTickCount(), first.Now());
        ASSERT_TRUE(port.Open());
        EXPECT_TRUE(first.PortOpen());
        port.Close();
    }
}
