// The protocol against a faulty chip. A fake serial device answers every
// host write with bytes and delays the fuzzer chooses, on a virtual clock,
// and a plan (also from the input) runs protocol routines and device
// operations one after another over the same port. None may crash, leave
// its buffers, hand back bytes it never received, accept a length it must
// refuse, claim success without the acknowledges that success needs, put
// other bytes on the wire than the exchange prescribes, or wait longer than
// its waits add up to. A budget of device and clock calls catches a loop
// that spins while no time passes.
//
// Input layout: the chip's answers are read from the front, the plan from
// the back, so that changing an answer leaves the plan as it was.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/Algorithmen.h"
#include "core/ComPort.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "core/Status.h"
#include "fuzz/fuzz_common.h"
#include "platform/SerialDevice.h"
#include "platform/Tick.h"

namespace {

[[noreturn]] void Fail(const char* routine, const char* what) {
    std::fprintf(stderr, "protocol, %s: %s\n", routine, what);
    std::abort();
}

// --- the input, consumed from both ends -----------------------------------

struct Input {
    const uint8_t* data = nullptr;
    size_t front = 0, back = 0;  // [front, back) is still unused

    bool Empty() const { return front >= back; }
    uint8_t Answer() { return front < back ? data[front++] : 0; }
    uint8_t Plan() { return front < back ? data[--back] : 0; }
    uint32_t Plan16() {
        const uint32_t lo = Plan();
        return lo | uint32_t(Plan()) << 8;
    }
    uint32_t Plan32() {
        const uint32_t lo = Plan16();
        return lo | Plan16() << 16;
    }
};

// --- the virtual world: clock, wire and chip ------------------------------

struct World : platform::Clock {
    Input in;
    uint64_t now = 0;     // virtual milliseconds since the run began
    uint32_t epoch = 0;   // tick count at now = 0, so that waits cross the wrap
    uint32_t oversleep = 0;  // every sleep and block lasts this much longer
    bool trickle = false;    // the driver hands out one byte per read
    int64_t writeLimit = -1;  // bytes the driver takes before writes fail
    bool writeFailed = false;  // then the exchange on the wire ends early

    struct Arrival {
        uint64_t at;
        uint8_t byte;
    };
    std::deque<Arrival> wire;     // sent by the chip, in order of arrival
    std::vector<uint8_t> tx;      // everything the host wrote
    std::vector<uint8_t> handed;  // everything the driver handed to the host
    std::vector<uint8_t> lastRead;  // the last read call's bytes: the port buffers them
    uint64_t calls = 0, budget = 0;
    const char* routine = "setup";

    void Spend() {
        if (++calls > budget) Fail(routine, "device and clock calls over budget: a loop spins");
    }

    uint32_t TickCount() override {
        Spend();
        return epoch + uint32_t(now);
    }
    void Sleep(uint32_t ms) override {
        Spend();
        now += (ms ? ms : 1) + oversleep;
    }

    // Bytes at the front of the wire that have arrived by now. Time only
    // moves on, so the count is carried from call to call instead of being
    // counted again over a wire that can hold thousands of bytes.
    size_t ready = 0;
    size_t Arrived() {
        while (ready < wire.size() && wire[ready].at <= now) ++ready;
        return ready;
    }
    void Take(size_t k) {  // k <= Arrived()
        wire.erase(wire.begin(), wire.begin() + std::ptrdiff_t(k));
        ready -= k;
    }

    // The chip's answer to one write: up to three runs of bytes, each after
    // a delay from the one before. Delays reach from 0 ms to beyond the
    // longest wait; a run is literal bytes or one byte repeated, which is
    // how a 256-byte read gets its data from a short input.
    void Answer() {
        const uint8_t control = in.Answer();
        uint64_t at = now;
        for (int run = 0; run < (control & 3); ++run) {
            const uint8_t d = in.Answer();
            at += d < 128 ? d : d < 192 ? (d - 128u) * 16u : (d - 192u) * 100u;
            const uint8_t len = in.Answer();
            const size_t before = wire.size();
            if (len & 0x80) {
                const uint8_t b = in.Answer();
                for (unsigned i = 0; i < ((len & 0x7Fu) + 1u) * 4u; ++i) wire.push_back({at, b});
            } else {
                for (unsigned i = 0; i < len && !in.Empty(); ++i) wire.push_back({at, in.Answer()});
            }
            // Every byte and every arrival may cost the host a few polls.
            budget += 8 * (wire.size() - before) + 32;
        }
        budget += 32;
    }
};

class ChipDevice : public platform::SerialDevice {
public:
    explicit ChipDevice(World& w) : w_(w) {}

    bool GetState(platform::LineSettings& s) override {
        w_.Spend();
        s = settings_;
        return true;
    }
    bool SetState(const platform::LineSettings& s) override {
        w_.Spend();
        settings_ = s;
        return true;
    }
    bool InQueue(uint32_t& count) override {
        w_.Spend();
        count = uint32_t(w_.Arrived());
        return true;
    }
    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        w_.Spend();
        size_t k = std::min<size_t>(n, w_.Arrived());
        if (w_.trickle) k = std::min<size_t>(k, 1);
        w_.lastRead.clear();
        for (got = 0; got < k; ++got) {
            buffer[got] = w_.wire[got].byte;
            w_.lastRead.push_back(buffer[got]);
            w_.handed.push_back(buffer[got]);
        }
        w_.Take(k);
        return true;
    }
    // One call may read several times: the port buffers what all of them took.
    bool ReadWithin(uint8_t* buffer, uint32_t n, uint32_t timeoutMs, uint32_t& got, uint32_t atLeast,
                    uint32_t quietMs) override {
        const size_t from = w_.handed.size();
        const bool ok = SerialDevice::ReadWithin(buffer, n, timeoutMs, got, atLeast, quietMs);
        w_.lastRead.assign(w_.handed.begin() + std::ptrdiff_t(from), w_.handed.end());
        return ok;
    }
    bool Write(const uint8_t* data, uint32_t n, uint32_t& written) override {
        w_.Spend();
        written = 0;
        while (written < n && w_.writeLimit != 0) {
            if (w_.writeLimit > 0) --w_.writeLimit;
            w_.tx.push_back(data[written++]);
        }
        // A write, failed or not, may be followed by a few polls.
        w_.budget += 16u + 16u * written;
        if (written < n) w_.writeFailed = true;
        if (written > 0) w_.Answer();
        return written == n;
    }
    bool Purge() override {
        w_.Spend();
        // What has arrived is dropped; what is still on its way is not.
        w_.Take(w_.Arrived());
        return true;
    }
    bool SetDTR(bool) override {
        w_.Spend();
        return true;
    }
    bool SetRTS(bool) override {
        w_.Spend();
        return true;
    }
    bool WaitEvent(uint32_t& mask) override {
        w_.Spend();
        mask = 0;
        return false;
    }
    void WaitReadable(uint32_t timeoutMs) override {
        w_.Spend();
        if (w_.Arrived() > 0) return;
        const uint64_t deadline = w_.now + timeoutMs + w_.oversleep;
        if (!w_.wire.empty() && w_.wire.front().at < deadline)
            w_.now = std::min(deadline, std::max(w_.now, w_.wire.front().at) + w_.oversleep);
        else
            w_.now = deadline;
    }

private:
    World& w_;
    platform::LineSettings settings_{9600, 8, 0, 0};
};

// --- what each step may do ------------------------------------------------

// The waits of each routine, in ms, and how many there are (each may end up
// to `oversleep` late, as a real sleep does).
struct Waits {
    uint64_t ms;
    uint64_t count;
    Waits operator+(const Waits& o) const { return {ms + o.ms, count + o.count}; }
    Waits operator*(uint64_t k) const { return {ms * k, count * k}; }
};
// A connection: reset pulse and settling, then ten sync windows of 30 ms;
// with the reset line wired the windows go on until the bootloader's
// start-up time (kMinSyncMs for a chip nobody knows) has passed, and the
// last one started may run its whole window.
Waits ConnectWaits() {
    if (!ResetLineWired()) return {20 + 100 + 10 * 30, 12};
    return {20 + 100 + kMinSyncMs + 30, 2 + kMinSyncMs / 30 + 2};
}
const Waits kSendAddress{200, 1};
const Waits kQuery{300, 1};
const Waits kRead{100 + 200 + 100 + 2000, 4};
const Waits kWrite{1000 + 200 + 2000, 3};
const Waits kErase{100 + 700, 2};
const Waits kPage{100 + 5000, 2};
const Waits kWriteUnprotect{5000 + 1000, 2};
const Waits kReadoutUnprotect{1000 + 3000, 2};

struct Step {
    World& w;
    TComPort& port;
    const char* name;
    uint64_t t0;
    size_t tx0;
    std::vector<uint8_t> avail;  // bytes the host could have taken during the step

    Step(World& world, TComPort& p, const char* n) : w(world), port(p), name(n) {
        w.routine = n;
        t0 = w.now;
        tx0 = w.tx.size();
        // Bytes the port still buffers from before belong to this step too.
        const int32_t buffered = port.FillPos() - port.ReadPos();
        if (buffered < 0 || size_t(buffered) > w.lastRead.size()) Fail(n, "port buffer out of step");
        start = w.handed.size() - size_t(buffered);
        LastMsg.clear();
    }

    void Done(const Waits& bound) {
        avail.assign(w.handed.begin() + std::ptrdiff_t(start), w.handed.end());
        if (w.now - t0 > bound.ms + bound.count * w.oversleep) Fail(name, "took longer than its waits");
        if (!fuzzload::ValidUtf8(LastMsg)) Fail(name, "LastMsg is not UTF-8");
    }
    std::vector<uint8_t> Sent() const { return {w.tx.begin() + std::ptrdiff_t(tx0), w.tx.end()}; }
    bool NothingSent() const { return w.tx.size() == tx0; }
    size_t Count(uint8_t b) const { return size_t(std::count(avail.begin(), avail.end(), b)); }
    bool Holds(const uint8_t* p, size_t n) const {
        return n == 0 || std::search(avail.begin(), avail.end(), p, p + n) != avail.end();
    }
    // The host's bytes must follow the exchange: a prefix of it, all of it
    // when the routine reports success (unless the driver refused to write).
    void Wire(const std::vector<uint8_t>& expected, bool complete) const {
        complete = complete && !w.writeFailed;
        const std::vector<uint8_t> sent = Sent();
        if (sent.size() > expected.size() || !std::equal(sent.begin(), sent.end(), expected.begin()))
            Fail(name, "bytes on the wire differ from the exchange");
        if (complete && sent.size() != expected.size()) Fail(name, "success without the whole exchange");
    }
    void NeedAcks(size_t n) const {
        if (Count(ACK) < n) Fail(name, "success without the acknowledges it needs");
    }

private:
    size_t start = 0;
};

void Put32(std::vector<uint8_t>& v, uint32_t a) {
    const uint8_t b[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    v.insert(v.end(), b, b + 4);
    v.push_back(uint8_t(b[0] ^ b[1] ^ b[2] ^ b[3]));
}

std::vector<uint8_t> ReadFrame(uint32_t address, int32_t count) {
    std::vector<uint8_t> v{0x11, 0xEE};
    Put32(v, address);
    const uint8_t n = uint8_t(count - 1);
    v.push_back(n);
    v.push_back(uint8_t(n ^ 0xFF));
    return v;
}

std::vector<uint8_t> WriteFrame(uint32_t offset, int32_t length) {
    std::vector<uint8_t> v{0x31, 0xCE};
    Put32(v, IniRec.Flash + offset);
    uint8_t sum = uint8_t(length - 1);
    v.push_back(sum);
    for (int32_t i = 0; i < length; ++i) {
        v.push_back(ImageBuf[offset + uint32_t(i)]);
        sum ^= ImageBuf[offset + uint32_t(i)];
    }
    v.push_back(sum);
    return v;
}

uint64_t Blocks(uint64_t bytes) { return (bytes + 255) / 256; }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

void CheckResult(const Step& s, const std::string& result) {
    if (result.empty() || !fuzzload::ValidUtf8(result)) Fail(s.name, "result text empty or not UTF-8");
}

// Offsets a plan may pick: the start, a few blocks in, and the last bytes of
// the 2 MiB buffers, where an off-by-one leaves them.
uint32_t PickOffset(Input& in) {
    const uint8_t k = in.Plan();
    switch (k & 3) {
        case 0: return k >> 2;
        case 1: return uint32_t(k) << 6;
        case 2: return ImageSize - (k >> 2);
        default: return in.Plan32();
    }
}

int32_t PickCount(Input& in) {
    const uint8_t k = in.Plan();
    if (k < 0xF0) return int32_t(k) + 1;  // 1..240
    switch (k & 15) {
        case 0: return 0;
        case 1: return -1;
        case 2: return 256;
        case 3: return 257;
        case 4: return 255;
        case 5: return 252;
        case 6: return INT32_MIN;
        case 7: return INT32_MAX;
        default: return int32_t(in.Plan32());
    }
}

// A small image: a run of data bytes at a chosen place, all else erased.
// Remembered so that the next input starts with an erased image again.
uint32_t g_dataAt = 0, g_dataLen = 0;

void MakeImage(Input& in) {
    std::memset(ImageBuf + g_dataAt, 0xFF, g_dataLen);
    const uint8_t k = in.Plan();
    const uint32_t len = k & 15;
    uint32_t at = (k & 16) ? ImageSize - len - (in.Plan() & 7) : uint32_t(in.Plan()) * 4;
    if (at + len > ImageSize) at = ImageSize - len;
    for (uint32_t i = 0; i < len; ++i) ImageBuf[at + i] = in.Plan();
    g_dataAt = at;
    g_dataLen = len;
}

void RunStep(World& w, TComPort& port, NullStatusBar& status) {
    Input& in = w.in;
    TJob job;  // the window's rules: no retries, every block sent
    const uint8_t op = in.Plan();
    switch (op % 17) {
        case 0: {
            Step s(w, port, "ConnectBootloader");
            const bool ok = ConnectBootloader(port);
            s.Done(ConnectWaits());
            const std::vector<uint8_t> sent = s.Sent();
            // After a reset the attempts go on for the start-up time: at
            // least the ten, as many more as fit.
            const bool wired = ResetLineWired();
            s.Wire(std::vector<uint8_t>(wired ? kMinSyncMs / 30 + 2 : 10, SYNC_BYTE), !ok && !wired);
            if (!ok && wired && !w.writeFailed && sent.size() < 10) Fail(s.name, "gave up before ten attempts");
            if (sent.empty() && !w.writeFailed) Fail(s.name, "no sync byte sent");
            if (ok && s.Count(ACK) + s.Count(NACK) == 0) Fail(s.name, "connected without an answer");
            break;
        }
        case 1: {
            const uint32_t address = in.Plan32();
            Step s(w, port, "SendAddress");
            const uint8_t r = SendAddress(port, address);
            s.Done(kSendAddress);
            std::vector<uint8_t> frame;
            Put32(frame, address);
            s.Wire(frame, true);
            if (r != 0 && s.Count(r) == 0) Fail(s.name, "returned a byte it never received");
            break;
        }
        case 2:
        case 3:
        case 4: {
            static void (*const kQueries[3])(TComPort&, std::string&) = {GetCommands, GetVersion,
                                                                        GetChipId};
            static const char* const kNames[3] = {"GetCommands", "GetVersion", "GetChipId"};
            const int q = op % 17 - 2;
            Step s(w, port, kNames[q]);
            std::string reply = "stale";
            kQueries[q](port, reply);
            s.Done(kQuery);
            s.Wire({uint8_t(q), uint8_t(q ^ 0xFF)}, true);
            if (reply.size() > 255) Fail(s.name, "reply longer than 255 bytes");
            if (!s.Holds(reinterpret_cast<const uint8_t*>(reply.data()), reply.size())) Fail(s.name, "reply holds bytes that never came in that order");
            break;
        }
        case 5: {
            ReadBase = (in.Plan() & 1) ? IniRec.Flash : in.Plan32();
            const uint8_t below = in.Plan();
            const uint32_t address = ReadBase + PickOffset(in) - (below == 0xFF ? 1 : 0);
            const int32_t count = PickCount(in);
            const uint64_t index = uint64_t(address - ReadBase);
            const bool valid = count >= 1 && count <= 256 && address >= ReadBase &&
                               index + uint64_t(count) <= ImageSize;
            // Guards either side of the block show a write beside it.
            const uint8_t before = index > 0 && index <= ImageSize ? ReadBuf[index - 1] : 0;
            const uint8_t after = valid && index + count < ImageSize ? ReadBuf[index + count] : 0;
            Step s(w, port, "ReadMemory");
            std::string message;
            const bool ok = ReadMemory(port, address, count, message);
            s.Done(kRead);
            if (!valid) {
                if (ok || !s.NothingSent()) Fail(s.name, "a refused block was read");
                break;
            }
            s.Wire(ReadFrame(address, count), ok);
            if (index > 0 && index <= ImageSize && ReadBuf[index - 1] != before)
                Fail(s.name, "wrote before its block");
            if (index + count < ImageSize && ReadBuf[index + count] != after)
                Fail(s.name, "wrote after its block");
            if (ok) {
                s.NeedAcks(3);
                if (!s.Holds(ReadBuf + index, size_t(count))) Fail(s.name, "data that never came in that order");
            } else if (message.empty() || !fuzzload::ValidUtf8(message)) {
                Fail(s.name, "failure without a proper message");
            }
            break;
        }
        case 6: {
            IniRec.Flash = (in.Plan() & 1) ? 0x08000000u : in.Plan32();
            MakeImage(in);
            uint32_t offset = PickOffset(in);
            if (in.Plan() & 1) offset &= ~3u;
            const int32_t length = PickCount(in);
            const bool valid = length >= 4 && length <= 256 && length % 4 == 0 &&
                               uint64_t(offset) + uint64_t(length) <= ImageSize;
            Step s(w, port, "WriteMemory");
            std::string message;
            const bool ok = WriteMemory(port, offset, length, message);
            s.Done(kWrite);
            if (!valid) {
                if (ok || !s.NothingSent()) Fail(s.name, "a refused length was written");
                break;
            }
            s.Wire(WriteFrame(offset, length), ok);
            if (ok)
                s.NeedAcks(3);
            else if (message.empty() || !fuzzload::ValidUtf8(message))
                Fail(s.name, "failure without a proper message");
            break;
        }
        case 7: {
            Step s(w, port, "EraseMemory");
            const bool ok = EraseMemory(port, int32_t(in.Plan()) - 1, int32_t(in.Plan()), status);
            s.Done(kErase);
            s.Wire({0x43, 0xBC, 0xFF, 0x00}, ok);
            if (ok) s.NeedAcks(2);
            break;
        }
        case 8: {
            const int32_t mode = int32_t(in.Plan() % 6) - 1;  // -1..4: two modes no caller passes
            const uint8_t p = in.Plan();
            const int32_t pages = p < 0xF8 ? int32_t(p % 40) : p == 0xF8 ? -1 : int32_t(in.Plan32());
            Step s(w, port, "ExtendedErase");
            const bool ok = ExtendedErase(port, mode, pages, status);
            if (mode == 0 || mode == 1) {
                s.Done(kErase);
                s.Wire({0x44, 0xBB, 0xFF, 0xFF, 0x00}, ok);
                if (ok) s.NeedAcks(2);
            } else if (mode == 2 || mode == 3) {
                const uint64_t n = uint64_t(std::clamp<int64_t>(pages, 0, 0x10000));
                s.Done(kPage * n);
                std::vector<uint8_t> expected;
                const size_t sent = s.Sent().size();
                for (uint32_t q = 0; q < n && expected.size() < sent + 7; ++q) {
                    const uint8_t hi = uint8_t(q >> 8), lo = uint8_t(q);
                    expected.insert(expected.end(), {0x44, 0xBB, 0x00, 0x00, hi, lo, uint8_t(hi ^ lo)});
                }
                s.Wire(expected, ok);
                if (ok) s.NeedAcks(2 * n);
                if (ok && !Contains(LastMsg, "größte Löschzeit: ")) Fail(s.name, "success text");
            } else {
                s.Done({0, 0});
                if (ok || !s.NothingSent()) Fail(s.name, "an unknown mode erased");
            }
            break;
        }
        case 9: {
            Step s(w, port, "WriteUnprotect");
            const bool ok = WriteUnprotect(port);
            s.Done(kWriteUnprotect);
            s.Wire({0x73, 0x8C}, true);
            if (ok) s.NeedAcks(2);
            break;
        }
        case 10: {
            Step s(w, port, "ReadoutUnprotect");
            const bool ok = ReadoutUnprotect(port);
            s.Done(kReadoutUnprotect);
            s.Wire({0x92, 0x6D}, true);
            if (ok) s.NeedAcks(2);
            break;
        }
        case 11:
        case 12: {
            const uint32_t ms = in.Plan16() % 6000;
            const bool ack = op % 17 == 11;
            Step s(w, port, ack ? "AckWait" : "AnswerWait");
            const uint8_t r = ack ? AckWait(port, ms) : AnswerWait(port, ms);
            s.Done({ms, 1});
            if (!s.NothingSent()) Fail(s.name, "a wait sent something");
            if (r != 0 && s.Count(r) == 0) Fail(s.name, "returned a byte it never received");
            break;
        }
        case 13: {
            Step s(w, port, "DrainInput");
            const int32_t before = port.InCount();
            DrainInput(port);
            s.Done({0, 0});
            if (!s.NothingSent()) Fail(s.name, "draining sent something");
            // All of it, up to the drain's limit (no time passes meanwhile).
            if (port.InCount() != std::max(0, before - kDrainLimit)) Fail(s.name, "bytes left after draining");
            break;
        }
        case 14: {
            IniRec.Flash = (in.Plan() & 1) ? 0x08000000u : in.Plan32();
            MakeImage(in);
            const uint32_t used = UsedImageLength();
            Step s(w, port, "ProgramImage");
            std::string result;
            result = ProgramImage(port, status, job).Text;
            s.Done(kWrite * Blocks(used));
            CheckResult(s, result);
            std::vector<uint8_t> expected;
            const size_t sent = s.Sent().size();
            for (uint32_t at = 0; at < used && expected.size() <= sent; at += 256) {
                const std::vector<uint8_t> f = WriteFrame(at, int32_t(std::min<uint32_t>(256, used - at)));
                expected.insert(expected.end(), f.begin(), f.end());
            }
            const bool ok = Contains(result, "..ende,");
            s.Wire(expected, ok);
            if (ok) s.NeedAcks(3 * Blocks(used));
            if (used == 0 && !s.NothingSent()) Fail(s.name, "sent an empty image");
            break;
        }
        case 15: {
            IniRec.Flash = (in.Plan() & 1) ? 0x08000000u : in.Plan32();
            MakeImage(in);
            const uint32_t used = UsedImageLength();
            Step s(w, port, "VerifyImage");
            std::string result;
            result = VerifyImage(port, status, job).Text;
            s.Done(kRead * Blocks(used));
            CheckResult(s, result);
            std::vector<uint8_t> expected;
            const size_t sent = s.Sent().size();
            for (uint32_t at = 0; at < used && expected.size() <= sent; at += 256) {
                const std::vector<uint8_t> f =
                    ReadFrame(IniRec.Flash + at, int32_t(std::min<uint32_t>(256, used - at)));
                expected.insert(expected.end(), f.begin(), f.end());
            }
            const bool ok = Contains(result, "..ende,");
            s.Wire(expected, ok);
            if (ok && std::memcmp(ReadBuf, ImageBuf, used) != 0) Fail(s.name, "verified a difference");
            break;
        }
        default: {
            if (op & 0x80) {
                const int32_t mode = in.Plan() & 3;
                const uint8_t p = in.Plan();
                const int32_t pages = p < 0xFC ? int32_t(p % 24) : int32_t(in.Plan32());
                Step s(w, port, "EraseChip");
                std::string result;
                status.SetText(in.Plan() & 1 ? "Hexdatei gelesen," : "");
                result = EraseChip(port, mode, pages, status, job).Text;
                const uint64_t n = uint64_t(std::clamp<int64_t>(pages, 0, 0x10000));
                Waits bound = ConnectWaits() + kQuery + (n > 0 ? kPage * n : kErase);
                if (n > 0) bound = bound + kErase;
                if (mode == 1 || mode == 3)
                    bound = bound + kReadoutUnprotect + kWriteUnprotect + ConnectWaits() * 8;
                s.Done(bound);
                CheckResult(s, result);
                // A page-wise erase of no pages sends nothing and succeeds;
                // every other erase needs the command's and the erase's ACK.
                const bool noPages = (mode == 2 || mode == 3) && n == 0;
                if (Contains(result, "OK,") && !noPages) s.NeedAcks(2);
            } else {
                const uint8_t k = in.Plan();
                IniRec.FlashLen = k < 0xF0 ? uint32_t(k) * 64 : k == 0xF0 ? ImageSize
                                  : k == 0xF1                 ? ImageSize + 1
                                  : k == 0xF2                 ? 0xFFFFFFFFu
                                                              : in.Plan32();
                const uint64_t blocks = Blocks(std::min<uint64_t>(IniRec.FlashLen, ImageSize));
                Step s(w, port, "BlankCheck");
                std::string result;
                result = BlankCheck(port, status, job).Text;
                s.Done(ConnectWaits() + kQuery + kRead * blocks);
                CheckResult(s, result);
                if (Contains(result, "Chip ist leer")) {
                    // The sync may have been a NACK; every block read needs three ACKs.
                    s.NeedAcks(3 * blocks);
                    for (uint64_t i = 0; i < blocks * 256; ++i)
                        if (ReadBuf[i] != 0xFF) Fail(s.name, "called a chip blank that is not");
                }
            }
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World w;
    w.in.data = data;
    w.in.back = size;
    w.budget = 4096;

    // The run's conditions: where the tick counter stands (near its wrap
    // now and then), how late sleeps end, how the driver behaves, and the
    // line wiring.
    const uint8_t setup = w.in.Plan();
    w.epoch = (setup & 1) ? 0xFFFFFFFFu - w.in.Plan16() : w.in.Plan32();
    w.oversleep = (setup >> 1) & 3;
    w.trickle = (setup >> 3) & 1;
    if (setup & 0x10) w.writeLimit = w.in.Plan16() % 2048;
    IniRec.ResetNum = int32_t(w.in.Plan() % 7) - 1;
    IniRec.BootNum = int32_t(w.in.Plan() % 7) - 1;
    IniRec.Flash = 0x08000000u;
    IniRec.FlashLen = 0x20000;
    ReadBase = IniRec.Flash;

    platform::Clock* prevClock = platform::SetClock(&w);
    platform::SerialOpener prevOpener = platform::SetSerialOpener(
        [&w](const std::string&) -> std::unique_ptr<platform::SerialDevice> {
            return std::make_unique<ChipDevice>(w);
        });
    {
        TComPort port;
        port.SetBaud(115200);
        port.Open();
        w.Answer();  // whatever the chip says before it is asked
        NullStatusBar status;
        for (int steps = 0; steps < 8 && !w.in.Empty(); ++steps) {
            w.budget += 4096;
            RunStep(w, port, status);
        }
    }
    platform::SetSerialOpener(std::move(prevOpener));
    platform::SetClock(prevClock);
    return 0;
}
