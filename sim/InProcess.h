#pragma once
// The virtual chip behind the serial device seam, in virtual time.
//
// While an InProcessBench lives, platform::GetTickCount() and Sleep() run on
// its virtual clock and TComPort::Open() on any port name connects to its
// chip model (ChipModel.h). Destroying it restores the previous clock and
// serial opener. A device that outlives the bench fails its calls harmlessly.
//
// Virtual-time rules:
// - GetTickCount() is the virtual now in milliseconds (32 bits, wraps; the
//   start tick is a constructor argument). Inside, time counts microseconds,
//   so paced bytes keep their exact order and spacing.
// - Sleep(ms) (and so platform::DelayMs) advances the clock by ms.
// - WaitReadable(ms) (TComPort::WaitForData) returns at once when a chip
//   byte is readable; otherwise it advances the clock to the earlier of the
//   moment the tick count has gone up by ms and the moment the next chip byte
//   becomes readable.
// - InQueue (TComPort::InCount) counts the chip bytes whose ready time has
//   come; it does not advance time. Read hands out only those.
// - Livelock guard: code that spins on GetTickCount()/InCount without ever
//   waiting would never see time pass. After kIdleGuard consecutive clock
//   reads or empty polls (InQueue or Read finding nothing) with nothing in
//   between (no advance, no byte read or written, no line change), the clock advances by 1 ms, or less when a chip
//   byte becomes readable sooner. A pure polling loop therefore still ends,
//   at a cost of kIdleGuard calls per virtual millisecond.
// - Host writes never block. A written byte reaches the chip at once, or
//   after its time on the wire when the chip is paced (Chip().Config().paceBaud);
//   beyond ChipModel::kMaxOnTheWire bytes on their way the chip drops them.
//
// The port: any name opens (exclusively: a second open fails while one is
// open) unless SetPortAbsent(true). Opening raises DTR and RTS and closing
// drops them, as serial drivers do (SetLinesFollowOpen(false) keeps the lines
// as the host last set them). GetState reports what the host last set
// (initially 9600 8N1); SetRefuseSettings(true) makes SetState fail.
// WaitEvent reports no modem events and returns false at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/SerialDevice.h"
#include "platform/Tick.h"
#include "sim/ChipModel.h"

namespace sim {

// One thing the host did, or one chip byte that reached the host's driver.
struct HostEvent {
    enum Kind {
        Open,        // name
        OpenFailed,  // name (port absent or already open)
        Close,
        Settings,    // settings, accepted
        Purge,
        Dtr,         // on
        Rts,         // on
        Break,       // on: the transmit line held in the break state
        Sent,        // byte: written by the host (at the time of the write)
        Received,    // byte: a chip byte became readable in the driver
    };
    Kind kind;
    Micros atUs;    // virtual microseconds since the bench started
    uint32_t tick;  // GetTickCount() at that moment
    uint8_t byte = 0;
    bool on = false;
    bool accepted = false;
    platform::LineSettings settings{};
    std::string name;
};

class InProcessBench : public platform::Clock {
public:
    static constexpr int kIdleGuard = 1000;

    explicit InProcessBench(const ChipConfig& config = ChipConfig(), uint32_t startTick = 1000);
    ~InProcessBench() override;
    InProcessBench(const InProcessBench&) = delete;
    InProcessBench& operator=(const InProcessBench&) = delete;

    // The chip: configuration (Config()), faults (Fault()), flash, protection,
    // its mode, resets and command log.
    ChipModel& Chip();

    // Virtual time.
    uint32_t Now() const;  // the tick count
    Micros NowUs() const;  // microseconds since the bench started
    void Advance(uint32_t ms);
    void AdvanceUs(Micros us);
    // Lets real time pass along with virtual time (0, the default: none), so
    // that a window test sees a command last while its event loop runs.
    // The clock stays virtual: the tick count still follows the chip only.
    void SetRealTimeScale(double realPerVirtual);

    // What the host did.
    const std::vector<HostEvent>& Transcript() const;
    std::vector<uint8_t> SentBytes() const;      // all bytes written, in order
    std::vector<uint8_t> ReceivedBytes() const;  // chip bytes that reached the driver
    // Line calls as "DTR+", "DTR-", "RTS+", "RTS-", "BRK+", "BRK-" (host
    // calls only).
    std::vector<std::string> LineCalls() const;
    void ClearTranscript();

    // The port.
    void SetPortAbsent(bool absent);
    void SetRefuseSettings(bool refuse);
    void SetLinesFollowOpen(bool follow);
    bool PortOpen() const;
    bool Dtr() const;
    bool Rts() const;
    platform::LineSettings HostSettings() const;
    // Bytes readable now (without advancing time); chip bytes that arrive
    // while the port is closed are lost.
    uint32_t Waiting() const;

    // platform::Clock
    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override;

    struct Core;  // shared with the open device

private:
    std::shared_ptr<Core> core_;
    platform::Clock* prevClock_ = nullptr;
    platform::SerialOpener prevOpener_;
};

}  // namespace sim
