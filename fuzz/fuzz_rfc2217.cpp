// The RFC 2217 client against a hostile server. A fake connection hands the
// client the server's bytes on a virtual clock: a script of bursts after
// chosen pauses, then optionally a pattern repeated for ever at a chosen
// rate (a flood of data, of escaped 0xFF, of Telnet commands, an endless
// subnegotiation, options flipped without end); it takes the client's bytes
// while its room lasts. Receiving costs the client time, so a flood faster
// than the client reads outruns it.
//
// A plan (also from the input) calls the device directly and through the
// serial component and the protocol's waits. None may crash, hold more than
// its caps after any call, hand out a byte the server did not send as data
// (an independent decoder of the stream says which bytes those are, in
// which order; only a purge may skip some), send the server anything but
// the escaped data that was written with whole Telnet messages in between,
// or take longer than its time-out plus a look or two at the socket (each
// bounded, and costed in virtual time). A budget of connection and clock
// calls catches a loop that spins while no time passes.
//
// Input layout: [setup] [plan length P] [server script ...] [plan: P bytes].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/ComPort.h"
#include "core/LoLevel.h"
#include "core/Terminal.h"
#include "platform/RemoteSerial.h"
#include "platform/Rfc2217.h"
#include "platform/SerialDevice.h"
#include "platform/TcpSocket.h"
#include "platform/Tick.h"

namespace {

namespace r = platform::rfc2217;

const char* g_step = "setup";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "rfc2217, %s: %s\n", g_step, what);
    std::abort();
}

// The Telnet data of a byte stream, decoded here without the client's codec:
// IAC IAC is a data 0xFF; IAC WILL/WONT/DO/DONT take one option byte; IAC SB
// takes an option byte and runs to IAC SE (IAC IAC inside is part of it),
// and an IAC with anything else inside ends it and counts as that command;
// every other IAC x is a command. Nothing but data reaches `data`.
// The checker's own loops run over every byte of a flood: left out of the
// coverage, they would only slow the search down.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

class DataOf {
public:
    NO_COVERAGE void FeedAll(const uint8_t* in, size_t n, std::vector<uint8_t>& data) {
        for (size_t i = 0; i < n; ++i) Feed(in[i], data);
    }
    NO_COVERAGE void Feed(uint8_t b, std::vector<uint8_t>& data) {
        switch (st_) {
            case Data:
                if (b == r::IAC)
                    st_ = Iac;
                else
                    data.push_back(b);
                return;
            case Iac:
                if (b == r::IAC) {
                    data.push_back(b);
                    st_ = Data;
                } else if (b >= r::WILL) {
                    st_ = Option;
                } else if (b == r::SB) {
                    st_ = SbOption;
                } else {
                    st_ = Data;
                }
                return;
            case Option: st_ = Data; return;
            case SbOption: st_ = Sb; return;
            case Sb:
                if (b == r::IAC) st_ = SbIac;
                return;
            case SbIac:
                if (b == r::IAC) {
                    st_ = Sb;
                } else if (b == r::SE) {
                    st_ = Data;
                } else {
                    st_ = Iac;
                    Feed(b, data);
                }
                return;
        }
    }

private:
    enum { Data, Iac, Option, SbOption, Sb, SbIac } st_ = Data;
};

// --- the virtual world ------------------------------------------------------

// What receiving costs the client, and when a flood stops: long enough to
// outlast most waits, short enough to keep a run quick. The cost is a slow
// machine's many times over (a look at the socket, 16 KiB, costs 32 ms
// here and some 30 µs in fact), so that few bytes make a long time.
constexpr uint64_t kClientPerMs = 512;
constexpr uint64_t kFloodEndMs = 400;
constexpr uint64_t kWindow = 65536;
// One look at the socket, and a wait's overshoot: two looks (the last poll
// of a wait, then the read after it).
constexpr uint64_t kPumpSlackMs = 16384 / kClientPerMs + 1;
constexpr uint64_t kWaitSlackMs = 2 * kPumpSlackMs;

struct Burst {
    uint64_t at;  // µs
    std::vector<uint8_t> bytes;
};

struct World : platform::Clock {
    uint64_t nowUs = 0;
    uint32_t epoch = 0;

    // The server's side.
    std::vector<Burst> script;
    std::vector<uint8_t> pattern;
    uint64_t floodFromUs = 0, floodPerMs = 0;
    bool closes = false;       // closes once everything is sent
    int64_t sendRoom = -1;     // bytes it still takes from the client; -1 no limit
    uint64_t roomPerMs = 0;    // and how fast the room comes back
    uint64_t roomAtUs = 0;
    size_t burst = 0, inBurst = 0;   // next script byte
    uint64_t floodSent = 0, floodMade = 0, floodMs = 0;  // handed out, sent, milliseconds of it

    // What went over the wire.
    DataOf toClient, toServer;
    std::vector<uint8_t> serverData;  // data the server sent, decoded here
    std::vector<uint8_t> clientData;  // data the client sent, decoded here
    std::vector<uint8_t> written;     // data handed to the device's Write
    size_t handedTo = 0;              // serverData index of the next byte the device may hand out

    uint64_t calls = 0, budget = 0;

    void Spend() {
        if (++calls > budget) Fail("connection and clock calls over budget: a loop spins");
    }
    uint64_t Ms() const { return nowUs / 1000; }

    uint32_t TickCount() override {
        Spend();
        return epoch + uint32_t(Ms());
    }
    void Sleep(uint32_t ms) override {
        Spend();
        budget += 16;  // time passes: no spin
        nowUs += uint64_t(ms ? ms : 1) * 1000;
    }

    bool ScriptWaiting() const { return burst < script.size() && script[burst].at <= nowUs; }
    // The flood comes in one burst each millisecond, as far as TCP's window
    // lets it: a server held back sends nothing more for that millisecond.
    void Produce() {
        if (pattern.empty() || nowUs < floodFromUs) return;
        const uint64_t end = kFloodEndMs * 1000;
        const uint64_t ms = (std::min(nowUs, end) - std::min(floodFromUs, end)) / 1000;
        for (; floodMs < ms; ++floodMs) floodMade = std::min(floodMade + floodPerMs, floodSent + kWindow);
    }
    uint64_t FloodDue() const { return floodMade - floodSent; }
    bool ScriptDone() const { return burst >= script.size(); }
    bool FloodDone() const { return pattern.empty() || nowUs >= kFloodEndMs * 1000; }
    bool Readable() const { return ScriptWaiting() || (ScriptDone() && FloodDue() > 0); }
    bool Closed() const { return closes && ScriptDone() && FloodDone() && FloodDue() == 0; }
    // When the next byte comes, if any does.
    uint64_t NextUs() const {
        if (!ScriptDone()) return std::max(nowUs, script[burst].at);
        if (FloodDone()) return UINT64_MAX;
        const uint64_t start = std::max(nowUs, floodFromUs);
        return floodFromUs + ((start - floodFromUs) / 1000 + 1) * 1000;
    }
    void Refresh() {
        if (sendRoom < 0 || roomPerMs == 0) return;
        const uint64_t ms = (nowUs - roomAtUs) / 1000;
        if (ms == 0) return;
        sendRoom += int64_t(ms * roomPerMs);
        if (sendRoom > 65536) sendRoom = 65536;
        roomAtUs += ms * 1000;
    }
};

class Connection : public platform::TcpConnection {
public:
    explicit Connection(World& w) : w_(w) {}

    long Send(const uint8_t* data, size_t n) override {
        w_.Spend();
        w_.Refresh();
        size_t k = n;
        if (w_.sendRoom >= 0) k = std::min<size_t>(n, size_t(w_.sendRoom));
        if (w_.sendRoom > 0) w_.sendRoom -= int64_t(k);
        w_.toServer.FeedAll(data, k, w_.clientData);
        return long(k);
    }

    long Receive(uint8_t* buffer, size_t n) override {
        w_.Spend();
        w_.Produce();
        // Whole pieces at a time: a flood hands out megabytes.
        size_t k = 0;
        while (k < n && w_.ScriptWaiting()) {
            const Burst& b = w_.script[w_.burst];
            const size_t take = std::min(n - k, b.bytes.size() - w_.inBurst);
            std::copy_n(b.bytes.begin() + std::ptrdiff_t(w_.inBurst), take, buffer + k);
            k += take;
            w_.inBurst += take;
            if (w_.inBurst == b.bytes.size()) {
                ++w_.burst;
                w_.inBurst = 0;
            }
        }
        if (w_.ScriptDone()) {
            const size_t due = size_t(std::min<uint64_t>(w_.FloodDue(), n - k));
            const size_t len = w_.pattern.size();
            for (size_t done = 0; done < due;) {
                const size_t at = size_t(w_.floodSent % len);
                const size_t take = std::min(due - done, len - at);
                std::copy_n(w_.pattern.begin() + std::ptrdiff_t(at), take, buffer + k);
                k += take;
                done += take;
                w_.floodSent += take;
            }
        }
        if (k == 0) return w_.Closed() ? -1 : 0;
        w_.toClient.FeedAll(buffer, k, w_.serverData);
        w_.nowUs += k * 1000 / kClientPerMs;
        w_.budget += 16 + 4 * k;  // each byte may cost a few polls
        return long(k);
    }

    bool Wait(bool receive, bool send, uint32_t timeoutMs) override {
        w_.Spend();
        w_.Produce();
        w_.Refresh();
        auto ready = [&] {
            return (receive && (w_.Readable() || w_.Closed())) || (send && w_.sendRoom != 0);
        };
        if (ready() || timeoutMs == 0) return ready();
        uint64_t until = w_.nowUs + uint64_t(timeoutMs) * 1000;
        if (receive) until = std::min(until, w_.NextUs());
        if (send && w_.roomPerMs > 0) until = std::min(until, w_.roomAtUs + 1000);
        w_.nowUs = std::max(w_.nowUs + 1, until);
        w_.budget += 16;  // time passes: no spin
        w_.Produce();
        w_.Refresh();
        return ready();
    }

private:
    World& w_;
};

// The device as the serial component sees it, with the checks after every
// call: the caps, and the bytes handed out.
class Checked : public platform::SerialDevice {
public:
    Checked(World& w, std::unique_ptr<platform::SerialDevice> dev) : w_(w), dev_(std::move(dev)) {}

    bool GetState(platform::LineSettings& s) override { return After(dev_->GetState(s)); }
    bool SetState(const platform::LineSettings& s) override { return After(dev_->SetState(s)); }
    bool InQueue(uint32_t& count) override {
        const bool ok = dev_->InQueue(count);
        if (count > platform::kRfc2217ReceiveCap) Fail("counts more than its cap");
        return After(ok);
    }
    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        const bool ok = dev_->Read(buffer, n, got);
        Handed(buffer, n, got);
        return After(ok);
    }
    bool ReadWithin(uint8_t* buffer, uint32_t n, uint32_t timeoutMs, uint32_t& got, uint32_t atLeast,
                    uint32_t quietMs) override {
        const uint32_t t0 = platform::GetTickCount();
        const bool ok = dev_->ReadWithin(buffer, n, timeoutMs, got, atLeast, quietMs);
        Handed(buffer, n, got);
        if (platform::GetTickCount() - t0 > timeoutMs + kWaitSlackMs) Fail("read waited past its time");
        return After(ok);
    }
    bool Write(const uint8_t* data, uint32_t n, uint32_t& written) override {
        // All of it may go out even when the write fails at the end.
        w_.written.insert(w_.written.end(), data, data + n);
        const bool ok = dev_->Write(data, n, written);
        if (written > n) Fail("wrote more than asked");
        return After(ok);
    }
    bool Purge() override {
        const bool ok = dev_->Purge();
        // Everything received so far is dropped; the next byte is a new one.
        w_.handedTo = w_.serverData.size();
        return After(ok);
    }
    bool SetDTR(bool on) override { return After(dev_->SetDTR(on)); }
    bool SetRTS(bool on) override { return After(dev_->SetRTS(on)); }
    bool WaitEvent(uint32_t& mask) override {
        mask = 0;
        return false;  // blocks until a line event by design: not a step
    }
    void WaitReadable(uint32_t timeoutMs) override {
        const uint32_t t0 = platform::GetTickCount();
        dev_->WaitReadable(timeoutMs);
        if (platform::GetTickCount() - t0 > timeoutMs + kWaitSlackMs) Fail("waited past its time");
        After(true);
    }
private:
    NO_COVERAGE void Handed(const uint8_t* buffer, uint32_t n, uint32_t got) {
        if (got > n) Fail("handed out more than asked");
        for (uint32_t i = 0; i < got; ++i) {
            if (w_.handedTo >= w_.serverData.size()) Fail("handed out a byte the server never sent as data");
            if (buffer[i] != w_.serverData[w_.handedTo++]) Fail("handed out a byte out of order");
        }
    }
    bool After(bool ok) {
        platform::Rfc2217Holdings h;
        if (!platform::Rfc2217Holds(*dev_, h)) Fail("not an RFC 2217 device");
        if (h.received > platform::kRfc2217ReceiveCap) Fail("holds more received data than its cap");
        if (h.receiveMemory > platform::kRfc2217ReceiveCap) Fail("receive queue grew past its cap");
        if (h.answers > platform::kRfc2217AnswerCap) Fail("holds more answers than its cap");
        // What the client sent decodes to the data written, in order, with
        // whole messages in between (a prefix: a send may have failed).
        if (w_.clientData.size() > w_.written.size() ||
            !std::equal(w_.clientData.begin(), w_.clientData.end(), w_.written.begin()))
            Fail("the data sent differs from the data written");
        return ok;
    }

    World& w_;
    std::unique_ptr<platform::SerialDevice> dev_;
};

// --- the input ---------------------------------------------------------------

struct Input {
    const uint8_t* data;
    size_t front, back;
    bool Empty() const { return front >= back; }
    uint8_t Front() { return front < back ? data[front++] : 0; }
    uint8_t Back() { return front < back ? data[--back] : 0; }
};

uint64_t DelayMs(uint8_t d) { return d < 128 ? d : d < 192 ? (d - 128u) * 16u : (d - 192u) * 100u; }

// Floods by kind; 7 takes its pattern from the input.
const std::vector<uint8_t> kPatterns[7] = {
    {r::IAC, r::IAC},
    {'x'},
    {r::IAC, r::NOP},
    {7},  // with an SB opened before it: a subnegotiation without end
    {r::IAC, r::DO, r::OPT_BINARY, r::IAC, r::DONT, r::OPT_BINARY},
    {r::IAC, r::WILL, r::OPT_ECHO, r::IAC, r::WONT, r::OPT_ECHO},
    {r::IAC, r::SB, r::OPT_COM_PORT, 107, 0x0F, r::IAC, r::SE, 0x79},
};

uint32_t PickMs(uint8_t k) {
    static const uint32_t kMs[8] = {0, 1, 5, 30, 100, 300, 1000, 2000};
    return k < 0xF8 ? kMs[k & 7] : k & 7;
}

void RunStep(World& w, Input& in, TComPort& port, platform::SerialDevice& dev) {
    const uint8_t op = in.Back();
    const uint64_t t0 = w.Ms();
    uint64_t bound = kPumpSlackMs;  // what the step may take
    // Writes may stall for the send limit, twice (pending answers, then the
    // data), each overshooting by a look at the socket.
    const uint64_t kWriteMs = 2 * (2000 + kPumpSlackMs);
    uint8_t buf[20000];
    uint32_t got = 0;
    switch (op % 16) {
        case 0: {
            g_step = "InQueue";
            uint32_t n = 0;
            dev.InQueue(n);
            break;
        }
        case 1: {
            g_step = "Read";
            static const uint32_t kSizes[4] = {1, 16, 4096, sizeof buf};
            dev.Read(buf, kSizes[in.Back() & 3], got);
            break;
        }
        case 2: {
            g_step = "Write";
            const uint8_t k = in.Back();
            std::vector<uint8_t> data;
            for (int i = 0; i < (k & 7); ++i) data.push_back((k & 8) ? 0xFF : in.Back());
            uint32_t written = 0;
            dev.Write(data.data(), uint32_t(data.size()), written);
            bound = kWriteMs;
            break;
        }
        case 3: {
            g_step = "SetState";
            platform::LineSettings s{uint32_t(in.Back()) * 1200u, uint8_t(5 + (in.Back() & 3)),
                                     uint8_t(in.Back() % 6), uint8_t(in.Back() % 3)};
            dev.SetState(s);
            bound = kWriteMs;
            break;
        }
        case 4: {
            g_step = "SetDTR/SetRTS";
            const uint8_t k = in.Back();
            if (k & 1)
                dev.SetDTR(k & 2);
            else
                dev.SetRTS(k & 2);
            bound = kWriteMs;
            break;
        }
        case 5:
            g_step = "Purge";
            dev.Purge();
            bound = kPumpSlackMs + kWriteMs;
            break;
        case 6: {
            const uint32_t ms = PickMs(in.Back());
            if (op & 0x10) {
                // The rest of a block, through the component.
                g_step = "AwaitBytes";
                port.AwaitBytes(int32_t(in.Back()) + 1, ms);
            } else {
                g_step = "WaitReadable";
                dev.WaitReadable(ms);
            }
            bound = ms + kWaitSlackMs;
            break;
        }
        case 7: {
            g_step = "ReadWithin";
            const uint32_t ms = PickMs(in.Back());
            const uint8_t k = in.Back();
            // One byte, or all there is; at least one byte or the most a block has.
            dev.ReadWithin(buf, (k & 1) ? 1 : sizeof buf, ms, got, (k & 2) ? 256 : 1, (k & 4) ? ms / 2 : 0);
            bound = ms + kWaitSlackMs;
            break;
        }
        case 8: {
            g_step = "time passes";
            const uint32_t ms = PickMs(in.Back());
            platform::Sleep(ms);
            bound = std::max<uint32_t>(ms, 1);
            break;
        }
        case 9:
        case 10: {
            const bool ack = op % 16 == 9;
            g_step = ack ? "AckWait" : "AnswerWait";
            const uint32_t ms = PickMs(in.Back());
            const uint8_t b = ack ? AckWait(port, ms) : AnswerWait(port, ms);
            (void)b;
            bound = ms + kWaitSlackMs;
            break;
        }
        case 11:
            g_step = "DrainInput";
            DrainInput(port);
            // What waits when it starts: one look at the socket.
            bound = 2 * kPumpSlackMs;
            break;
        case 12: {
            g_step = "TerminalTake";
            std::vector<uint8_t> bytes;
            if (TerminalTake(port, bytes) > kTerminalTickBytes) Fail("a tick took more than its share");
            bound = 2 * kTerminalTickBytes / kClientPerMs + 3 * kPumpSlackMs;
            break;
        }
        case 13: {
            g_step = "GetCommands";
            std::string reply;
            GetCommands(port, reply);
            if (reply.size() > 255) Fail("reply longer than 255 bytes");
            bound = 2 * kPumpSlackMs + kWriteMs + 300 + kWaitSlackMs;
            break;
        }
        case 14: {
            g_step = "Flush";
            port.Flush();
            bound = kPumpSlackMs + kWriteMs;
            break;
        }
        default: {
            g_step = "ReadB";
            // Each read of an empty port may take a look at the socket.
            const int n = in.Back();
            for (int i = 0; i < n; ++i) port.ReadB();
            bound = uint64_t(n + 2) * kPumpSlackMs;
            break;
        }
    }
    if (w.Ms() - t0 > bound) Fail("took longer than its time-out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    World w;
    Input in{data, 0, size};
    const uint8_t setup = in.Front();
    const size_t planLen = std::min<size_t>(in.Front(), size - 2);
    Input plan{data, size - planLen, size};
    in.back = size - planLen;

    // The server: agrees to the COM port option (usually), sends its script
    // of bursts, then floods; takes the client's bytes while room lasts.
    w.epoch = (setup & 1) ? 0xFFFFFFFFu - 2000u : 1000u;
    uint64_t at = 0;
    if (!(setup & 2)) w.script.push_back({0, {r::IAC, r::DO, r::OPT_COM_PORT}});
    while (!in.Empty() && w.script.size() < 64) {
        at += DelayMs(in.Front()) * 1000;
        const uint8_t len = in.Front();
        Burst b{at, {}};
        if (len & 0x80) {
            const uint8_t v = in.Front();
            b.bytes.assign(size_t((len & 0x7F) + 1) * 16, v);
        } else {
            for (int i = 0; i < len && !in.Empty(); ++i) b.bytes.push_back(in.Front());
        }
        if (!b.bytes.empty()) w.script.push_back(std::move(b));
    }
    const int flood = (setup >> 2) & 7;
    if (flood > 0) {
        // Repeated into one block of 4 KiB or more: the same stream,
        // handed out in large pieces.
        const std::vector<uint8_t>& p = kPatterns[flood - 1];
        while (w.pattern.size() < 4096) w.pattern.insert(w.pattern.end(), p.begin(), p.end());
        if (flood - 1 == 3) w.script.push_back({at, {r::IAC, r::SB, r::OPT_COM_PORT}});
        w.floodFromUs = at;
        w.floodPerMs = uint64_t(256) << ((setup >> 5) & 7);  // 256 B to 32 KiB a millisecond
    }
    w.closes = setup & 0x20 && flood == 0;
    switch (plan.Back() & 3) {
        case 0: w.sendRoom = -1; break;
        case 1: w.sendRoom = 0; break;  // the server never reads
        case 2:
            w.sendRoom = 16;
            w.roomPerMs = 64;
            break;
        default: w.sendRoom = plan.Back(); break;
    }
    w.budget = 100000;

    platform::Clock* prevClock = platform::SetClock(&w);
    platform::SerialDevice* dev = nullptr;
    platform::SerialOpener prevOpener =
        platform::SetSerialOpener([&w, &dev](const std::string&) -> std::unique_ptr<platform::SerialDevice> {
            g_step = "open";
            const uint64_t t0 = w.Ms();
            auto raw = platform::OpenRfc2217DeviceOn(std::make_unique<Connection>(w), platform::kRemoteOpenMs);
            if (w.Ms() - t0 > platform::kRemoteOpenMs + 2 * (2000 + kPumpSlackMs))
                Fail("took longer than its time-out");
            if (!raw) return nullptr;
            auto checked = std::make_unique<Checked>(w, std::move(raw));
            dev = checked.get();
            return checked;
        });
    {
        TComPort port;
        port.SetBaud(115200);
        port.Open();
        if (port.Opened()) {
            for (int steps = 0; steps < 12 && !plan.Empty(); ++steps) {
                w.budget = w.calls + 100000;
                RunStep(w, plan, port, *dev);
            }
        }
    }
    platform::SetSerialOpener(std::move(prevOpener));
    platform::SetClock(prevClock);
    g_step = "setup";
    return 0;
}
