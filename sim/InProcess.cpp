#include "sim/InProcess.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

namespace sim {

struct InProcessBench::Core {
    explicit Core(const ChipConfig& cfg, uint32_t start) : chip(cfg), startTick(start) {}

    ChipModel chip;
    Micros now = 0;
    uint32_t startTick;
    std::vector<HostEvent> transcript;
    std::deque<uint8_t> rx;  // readable by the host
    bool alive = true;
    bool open = false;
    bool absent = false;
    bool refuse = false;
    bool follow = true;
    bool dtr = false, rts = false;
    platform::LineSettings settings{9600, 8, 0, 0};
    int idle = 0;
    double realPerVirtual = 0;
    std::chrono::steady_clock::time_point realStart;
    Micros virtualStart = 0;

    // Real time follows virtual time at the set scale; sleeping only once
    // a millisecond is due keeps many tiny advances cheap.
    void KeepPace(Micros t) {
        const auto due = realStart + std::chrono::microseconds(
                                         Micros(double(t - virtualStart) * realPerVirtual));
        if (due - std::chrono::steady_clock::now() >= std::chrono::milliseconds(1))
            std::this_thread::sleep_until(due);
    }
    std::vector<ChipModel::OutByte> scratch;

    uint32_t TickAt(Micros t) const { return startTick + uint32_t(t / 1000); }
    uint32_t Tick() const { return TickAt(now); }

    HostEvent& Log(HostEvent::Kind kind, Micros at) {
        HostEvent e{};
        e.kind = kind;
        e.atUs = at;
        e.tick = TickAt(at);
        transcript.push_back(e);
        return transcript.back();
    }

    // Moves the chip bytes that have arrived by now into the driver; while
    // the port is closed they are lost, as on a real line.
    void Pump() {
        scratch.clear();
        chip.TakeOutput(now, scratch);
        if (!open) return;
        for (const auto& o : scratch) {
            rx.push_back(o.byte);
            Log(HostEvent::Received, o.ready).byte = o.byte;
        }
    }

    void AdvanceTo(Micros t) {
        if (t > now && realPerVirtual > 0) KeepPace(t);
        if (t > now) now = t;
        idle = 0;
        Pump();
    }

    // Runs until a chip byte is readable, at most up to `limit`.
    void WaitUntil(Micros limit) {
        Pump();
        if (!rx.empty() || limit <= now) return;
        const Micros out = chip.EarliestOutput(limit);
        AdvanceTo(out != kNever ? out : limit);
    }

    // The livelock guard: a poll that sees nothing and lets no time pass.
    void Idle() {
        if (++idle < kIdleGuard) return;
        idle = 0;
        WaitUntil(now + 1000);
        idle = 0;
    }

    void Lines() { chip.HostLines(now, dtr, rts); }
};

namespace {

int FrameBits(const platform::LineSettings& s) {
    const int data = s.ByteSize ? s.ByteSize : 8;
    return 1 + data + (s.Parity ? 1 : 0) + (s.StopBits == 0 ? 1 : 2);
}

class VirtualDevice : public platform::SerialDevice {
public:
    explicit VirtualDevice(std::shared_ptr<InProcessBench::Core> core) : c_(std::move(core)) {}

    ~VirtualDevice() override {
        if (!c_->alive) return;
        c_->Pump();
        c_->rx.clear();
        c_->open = false;
        c_->Log(HostEvent::Close, c_->now);
        if (c_->follow) {
            c_->dtr = c_->rts = false;
            c_->Lines();
        }
    }

    bool GetState(platform::LineSettings& s) override {
        if (!c_->alive) return false;
        s = c_->settings;
        return true;
    }

    bool SetState(const platform::LineSettings& s) override {
        if (!c_->alive) return false;
        auto& e = c_->Log(HostEvent::Settings, c_->now);
        e.settings = s;
        e.accepted = !c_->refuse;
        c_->idle = 0;
        if (c_->refuse) return false;
        c_->settings = s;
        c_->chip.HostLine(c_->now, s.BaudRate, FrameBits(s));
        return true;
    }

    bool InQueue(uint32_t& count) override {
        count = 0;
        if (!c_->alive) return false;
        c_->Pump();
        count = uint32_t(c_->rx.size());
        if (count == 0) c_->Idle();
        return true;
    }

    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        got = 0;
        if (!c_->alive) return false;
        c_->Pump();
        while (got < n && !c_->rx.empty()) {
            buffer[got++] = c_->rx.front();
            c_->rx.pop_front();
        }
        // An empty read is a poll like an empty InQueue: the livelock guard
        // counts it.
        if (got)
            c_->idle = 0;
        else
            c_->Idle();
        return true;
    }

    bool Write(const uint8_t* data, uint32_t n, uint32_t& written) override {
        written = 0;
        if (!c_->alive) return false;
        for (uint32_t i = 0; i < n; ++i) {
            c_->Log(HostEvent::Sent, c_->now).byte = data[i];
            // Bytes on an unpaced line have arrived by now: the chip takes
            // them in before the wire counts as full (a long page list).
            if (c_->chip.RoomOnTheWire() == 0) c_->chip.RunUntil(c_->now);
            c_->chip.HostSend(c_->now, data[i]);
        }
        written = n;
        c_->idle = 0;
        return true;
    }

    bool Purge() override {
        if (!c_->alive) return false;
        c_->Pump();
        c_->rx.clear();
        c_->Log(HostEvent::Purge, c_->now);
        c_->idle = 0;
        return true;
    }

    bool SetDTR(bool on) override { return Line(true, on); }
    bool SetRTS(bool on) override { return Line(false, on); }
    // The chip's pins do not hang on the data line: the transcript keeps it.
    bool SetBreak(bool on) override {
        if (!c_->alive) return false;
        c_->Log(HostEvent::Break, c_->now).on = on;
        c_->idle = 0;
        return true;
    }

    bool WaitEvent(uint32_t& mask) override {
        mask = 0;  // no modem status lines
        return false;
    }

    void WaitReadable(uint32_t timeoutMs) override {
        if (!c_->alive || timeoutMs == 0) return;
        // The wait ends when the tick count has gone up by timeoutMs.
        c_->WaitUntil((c_->now / 1000 + timeoutMs) * 1000);
    }

private:
    bool Line(bool isDtr, bool on) {
        if (!c_->alive) return false;
        c_->Log(isDtr ? HostEvent::Dtr : HostEvent::Rts, c_->now).on = on;
        (isDtr ? c_->dtr : c_->rts) = on;
        c_->Lines();
        c_->idle = 0;
        return true;
    }

    std::shared_ptr<InProcessBench::Core> c_;
};

}  // namespace

InProcessBench::InProcessBench(const ChipConfig& config, uint32_t startTick)
    : core_(std::make_shared<Core>(config, startTick)) {
    prevClock_ = platform::SetClock(this);
    std::weak_ptr<Core> weak = core_;
    prevOpener_ = platform::SetSerialOpener(
        [weak](const std::string& name) -> std::unique_ptr<platform::SerialDevice> {
            auto c = weak.lock();
            if (!c || !c->alive) return nullptr;
            c->Pump();  // what arrived while closed is gone
            if (c->absent || c->open) {
                c->Log(HostEvent::OpenFailed, c->now).name = name;
                return nullptr;
            }
            c->open = true;
            c->Log(HostEvent::Open, c->now).name = name;
            c->idle = 0;
            if (c->follow) {
                c->dtr = c->rts = true;
                c->Lines();
            }
            return std::make_unique<VirtualDevice>(c);
        });
}

InProcessBench::~InProcessBench() {
    core_->alive = false;
    platform::SetSerialOpener(std::move(prevOpener_));
    platform::SetClock(prevClock_);
}

ChipModel& InProcessBench::Chip() { return core_->chip; }

uint32_t InProcessBench::Now() const { return core_->Tick(); }
Micros InProcessBench::NowUs() const { return core_->now; }
void InProcessBench::SetRealTimeScale(double realPerVirtual) {
    core_->realPerVirtual = realPerVirtual;
    core_->realStart = std::chrono::steady_clock::now();
    core_->virtualStart = core_->now;
}

void InProcessBench::Advance(uint32_t ms) { core_->AdvanceTo(core_->now + Micros(ms) * 1000); }
void InProcessBench::AdvanceUs(Micros us) { core_->AdvanceTo(core_->now + us); }

const std::vector<HostEvent>& InProcessBench::Transcript() const { return core_->transcript; }

std::vector<uint8_t> InProcessBench::SentBytes() const {
    std::vector<uint8_t> out;
    for (const auto& e : core_->transcript)
        if (e.kind == HostEvent::Sent) out.push_back(e.byte);
    return out;
}

std::vector<uint8_t> InProcessBench::ReceivedBytes() const {
    std::vector<uint8_t> out;
    for (const auto& e : core_->transcript)
        if (e.kind == HostEvent::Received) out.push_back(e.byte);
    return out;
}

std::vector<std::string> InProcessBench::LineCalls() const {
    std::vector<std::string> out;
    for (const auto& e : core_->transcript) {
        if (e.kind == HostEvent::Dtr) out.push_back(e.on ? "DTR+" : "DTR-");
        if (e.kind == HostEvent::Rts) out.push_back(e.on ? "RTS+" : "RTS-");
        if (e.kind == HostEvent::Break) out.push_back(e.on ? "BRK+" : "BRK-");
    }
    return out;
}

void InProcessBench::ClearTranscript() { core_->transcript.clear(); }

void InProcessBench::SetPortAbsent(bool absent) { core_->absent = absent; }
void InProcessBench::SetRefuseSettings(bool refuse) { core_->refuse = refuse; }
void InProcessBench::SetLinesFollowOpen(bool follow) { core_->follow = follow; }
bool InProcessBench::PortOpen() const { return core_->open; }
bool InProcessBench::Dtr() const { return core_->dtr; }
bool InProcessBench::Rts() const { return core_->rts; }
platform::LineSettings InProcessBench::HostSettings() const { return core_->settings; }

uint32_t InProcessBench::Waiting() const {
    core_->Pump();
    return uint32_t(core_->rx.size());
}

uint32_t InProcessBench::TickCount() {
    core_->Idle();
    return core_->Tick();
}

void InProcessBench::Sleep(uint32_t ms) {
    if (ms == 0) {
        core_->Idle();
        return;
    }
    core_->AdvanceTo(core_->now + Micros(ms) * 1000);
}

}  // namespace sim
