// The in-process attachment: virtual time, transcript, port switches, seen
// through the real serial port component.
#include <gtest/gtest.h>

#include "core/ComPort.h"
#include "platform/Tick.h"
#include "sim/InProcess.h"

using sim::InProcessBench;

namespace {

// Polls the way the protocol code waits: InCount, else WaitForData for the
// rest of the window. Returns the bytes and the tick at which each came.
struct Got {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> ticks;
};
Got Collect(TComPort& port, uint32_t ms, size_t want = SIZE_MAX) {
    Got g;
    const uint32_t start = platform::GetTickCount();
    for (;;) {
        if (port.InCount()) {
            g.bytes.push_back(port.ReadB());
            g.ticks.push_back(platform::GetTickCount());
            if (g.bytes.size() >= want) break;
        } else {
            const uint32_t el = platform::GetTickCount() - start;
            if (el >= ms) break;
            port.WaitForData(ms - el);
        }
    }
    return g;
}

}  // namespace

TEST(SimInProcess, SyncAnswersAckThenGetListsCommands) {
    InProcessBench bench;
    TComPort port;
    ASSERT_TRUE(port.Open());
    port.WriteB(0x7F);
    auto g = Collect(port, 30, 1);
    ASSERT_EQ(g.bytes, std::vector<uint8_t>({0x79}));
    port.WriteB(0x00);
    port.WriteB(0xFF);
    g = Collect(port, 300, 15);
    EXPECT_EQ(g.bytes, std::vector<uint8_t>({0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21,
                                             0x31, 0x43, 0x63, 0x73, 0x82, 0x92, 0x79}));
}
