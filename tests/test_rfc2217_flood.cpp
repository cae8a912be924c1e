// Hostile RFC 2217 servers in virtual time: floods of data, of escaped
// 0xFF, of Telnet commands, a subnegotiation that never ends and options
// flipped without end. Whatever comes, the device holds no more than its
// caps, the protocol's waits end on their clocks, the input drain and the
// terminal take a bounded share, and no byte comes out that did not come in.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/ComPort.h"
#include "core/LoLevel.h"
#include "core/Terminal.h"
#include "platform/RemoteSerial.h"
#include "platform/Rfc2217.h"
#include "tests/support/FloodServer.h"

namespace r = platform::rfc2217;
using Bytes = std::vector<uint8_t>;

namespace {

struct Flood {
    const char* name;
    Bytes script;   // after the server's DO COM-PORT-OPTION
    Bytes pattern;  // then this, over and over
    int64_t sendRoom;
    bool data;  // the pattern carries data bytes
};

// A write to a server that stops reading gives up after this long; the
// connection then counts as broken.
constexpr uint32_t kSendStallMs = 2000;

const Flood kFloods[] = {
    {"escaped 0xFF", {}, {r::IAC, r::IAC}, -1, true},
    {"plain data", {}, {'x'}, -1, true},
    {"subnegotiation without end", {r::IAC, r::SB, r::OPT_COM_PORT}, {7}, -1, false},
    {"stray commands", {}, {r::IAC, r::NOP}, -1, false},
    // A data byte after each modem-state notice: most of what comes is no data.
    {"data among notices", {}, {r::IAC, r::SB, r::OPT_COM_PORT, 107, 0x0F, r::IAC, r::SE, 'd'}, -1, true},
    // The client's answers cannot go out: they pile up while it sends.
    {"options flipped, nothing read", {}, {r::IAC, r::DO, r::OPT_BINARY, r::IAC, r::DONT, r::OPT_BINARY}, 64,
     false},
};

void ExpectWithinCaps(const platform::SerialDevice& dev) {
    platform::Rfc2217Holdings h;
    ASSERT_TRUE(platform::Rfc2217Holds(dev, h));
    EXPECT_LE(h.received, platform::kRfc2217ReceiveCap);
    EXPECT_LE(h.receiveMemory, platform::kRfc2217ReceiveCap);
    EXPECT_LE(h.answers, platform::kRfc2217AnswerCap);
}

void Prepare(FloodServer& server, const Flood& f) {
    auto& s = server.state();
    s.script.insert(s.script.end(), f.script.begin(), f.script.end());
    s.pattern = f.pattern;
    s.sendRoom = f.sendRoom;
}

}  // namespace

// A client that does not read: the device keeps at most its cap, TCP holds
// the rest back at the server, and no look at the socket takes long.
TEST(Rfc2217Flood, DeviceHoldsNoMoreThanItsCaps) {
    for (const Flood& f : kFloods) {
        SCOPED_TRACE(f.name);
        FloodServer server;
        Prepare(server, f);
        std::string error;
        auto dev = platform::OpenRfc2217DeviceOn(server.Connection(), platform::kRemoteOpenMs, &error);
        ASSERT_NE(dev, nullptr) << error;
        uint32_t waiting = 0;
        for (int i = 0; i < 400; ++i) {
            const uint32_t t0 = server.Now();
            dev->InQueue(waiting);
            EXPECT_LE(server.Now() - t0, 2u);
            ExpectWithinCaps(*dev);
            server.Sleep(5);
        }
        EXPECT_LE(waiting, platform::kRfc2217ReceiveCap);
        if (f.data) {
            EXPECT_GT(waiting, platform::kRfc2217ReceiveCap / 2);
            EXPECT_GT(server.state().Waiting(), 1000000u);  // held back at the server
        }
        // What is read comes out of the stream, and no more than came in.
        Bytes got(100000);
        uint32_t n = 0;
        dev->Read(got.data(), uint32_t(got.size()), n);
        EXPECT_LE(n, platform::kRfc2217ReceiveCap);
        EXPECT_LE(n, server.state().consumed);
        if (f.pattern == Bytes{r::IAC, r::IAC}) {
            EXPECT_TRUE(std::all_of(got.begin(), got.begin() + n, [](uint8_t b) { return b == 0xFF; }));
        }
        ExpectWithinCaps(*dev);
    }
}

// The protocol's waits through the serial component: a 1000 ms ACK wait and
// a 300 ms query end within a few ms of their time, the drain and the
// terminal's tick take a bounded share.
TEST(Rfc2217Flood, WaitsEndOnTimeAndDrainAndTerminalTakeABoundedShare) {
    for (const Flood& f : kFloods) {
        SCOPED_TRACE(f.name);
        FloodServer server;
        Prepare(server, f);
        platform::SerialDevice* device = nullptr;
        const auto prev = platform::SetSerialOpener([&](const std::string&) {
            auto dev = platform::OpenRfc2217DeviceOn(server.Connection(), platform::kRemoteOpenMs);
            device = dev.get();
            return dev;
        });
        {
            TComPort port;
            port.SetParity(2);
            ASSERT_TRUE(port.Open());

            uint32_t t0 = server.Now();
            const uint8_t ack = AckWait(port, 1000);
            uint32_t took = server.Now() - t0;
            EXPECT_NE(ack, ACK);
            EXPECT_GE(took, 1000u);
            EXPECT_LE(took, 1003u);
            ExpectWithinCaps(*device);

            // After its drain: with data the first byte is no ACK and the
            // query ends at once; without data it runs its full time, after
            // the send limit when the server has stopped reading.
            t0 = server.Now();
            std::string reply;
            GetCommands(port, reply);
            took = server.Now() - t0;
            EXPECT_EQ(reply.size(), f.data ? 1u : 0u);
            EXPECT_GE(took, f.data ? 0u : 300u);
            EXPECT_LE(took, (f.data ? 6u : 306u) + (f.sendRoom >= 0 ? kSendStallMs : 0));

            t0 = server.Now();
            DrainInput(port);
            EXPECT_LE(server.Now() - t0, 5u);

            // The wire time of a block: over early once the bytes are in,
            // never past its time, whatever else comes.
            t0 = server.Now();
            port.AwaitBytes(256, 50);
            took = server.Now() - t0;
            EXPECT_LE(took, 53u);
            if (!f.data) {
                EXPECT_GE(took, 50u);
            }
            ExpectWithinCaps(*device);

            Bytes tick;
            const size_t n = TerminalTake(port, tick);
            EXPECT_LE(n, kTerminalTickBytes);
            EXPECT_EQ(n, tick.size());
            if (f.data) {
                EXPECT_GT(n, 0u);
            }
            ExpectWithinCaps(*device);
            EXPECT_LE(port.InCount(), int32_t(TComPort::RxBuffSize + platform::kRfc2217ReceiveCap));
        }
        platform::SetSerialOpener(prev);
    }
}

// A purge whose request the server is slow to take: what came in meanwhile
// is from before the purge too, and dropped with the rest (found by
// fuzz_rfc2217).
TEST(Rfc2217Flood, PurgeDropsWhatCameWhileItsRequestWasHeldBack) {
    FloodServer server;
    server.state().pattern = {'x'};
    server.state().sendRoom = 9;  // the client's option requests, then nothing
    auto dev = platform::OpenRfc2217DeviceOn(server.Connection(), platform::kRemoteOpenMs);
    ASSERT_NE(dev, nullptr);
    server.Sleep(5);
    uint32_t waiting = 0;
    dev->InQueue(waiting);
    EXPECT_GT(waiting, 0u);
    const uint32_t t0 = server.Now();
    dev->Purge();
    EXPECT_GE(server.Now() - t0, kSendStallMs);  // it was held back
    platform::Rfc2217Holdings h;
    ASSERT_TRUE(platform::Rfc2217Holds(*dev, h));
    EXPECT_EQ(h.received, 0u);
}

// While the rest of a block is on the wire the device keeps receiving: what
// the server sends is taken (and so acknowledged) as it comes, not after a
// sleep. The read ends when the block is in, or at its time.
TEST(Rfc2217Wait, WireTimeIsSpentReceiving) {
    struct Case {
        const char* name;
        uint32_t count, ms;
        uint32_t minMs, maxMs;
    };
    // The server sends one data byte a millisecond.
    const Case kCases[] = {
        {"the block comes in", 40, 100, 39, 42},
        {"the time runs out", 1000, 30, 30, 31},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FloodServer server;
        server.state().pattern = {'d'};
        server.state().serverPerMs = 1;
        auto dev = platform::OpenRfc2217DeviceOn(server.Connection(), platform::kRemoteOpenMs);
        ASSERT_NE(dev, nullptr);
        uint32_t n = 0;
        Bytes sink(100);
        dev->Read(sink.data(), uint32_t(sink.size()), n);  // what came during the open

        const uint32_t t0 = server.Now();
        Bytes block(2000);
        uint32_t got = 0;
        dev->ReadWithin(block.data(), uint32_t(block.size()), c.ms, got, c.count);
        const uint32_t took = server.Now() - t0;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_LE(server.state().Waiting(), 1u);  // nothing left lying at the server
        uint32_t waiting = 0;
        dev->InQueue(waiting);
        EXPECT_GE(got + waiting, std::min(c.count, c.minMs - 1));
    }
}
