// The protocol routines against a scripted chip in virtual time: every byte
// the host sends is recorded with its tick, and answers arrive at the ticks
// the script gives. Waits block in the device, which moves the virtual clock
// to the next arrival or the deadline, so a 5 s time-out costs nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ComPort.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "platform/SerialDevice.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Recorders.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Recorded once per DTR or RTS call, with the tick of that call. The comparison covers tick and
// text together, so comparing two event vectors checks order and timing in one go, and the stream
// operator makes a mismatch readable.
struct LineEvent {
    uint32_t tick;
    std::string what;  // "DTR+", "DTR-", "RTS+", "RTS-"
    bool operator==(const LineEvent& o) const { return tick == o.tick && what == o.what; }
};

std::ostream& operator<<(std::ostream& os, const LineEvent& e) { return os << e.what << "@" << e.tick; }

// The script and the record of one simulated chip. The test fills triggers, onByte or rx, the
// device moves bytes between the host and this state, and the test then reads back tx, lines and
// the clock. The clock is borrowed and must outlive every use of this object.
struct ChipState {
    FakeClock* clock = nullptr;
    Bytes tx;                               // what the host sent
    std::vector<uint32_t> txTick;           // when
    std::vector<uint32_t> writeSizes;       // bytes per write call
    std::multimap<uint64_t, uint8_t> rx;    // arrival time -> byte, in order
    std::vector<LineEvent> lines;
    // Fires when the number of bytes sent since the last Reset equals at. All its bytes arrive on
    // the same tick, delay ms after that host byte. Several triggers may share one at, and each
    // then schedules its own answer.
    struct Trigger {
        size_t at;
        Bytes bytes;
        uint32_t delay;
    };
    std::vector<Trigger> triggers;
    // Called after every byte the host sends; may schedule answers.
    std::function<void(ChipState&)> onByte;
    int purges = 0;

    // The chip's own timeline does not wrap: every change of the 32-bit
    // tick counter counts as time moving forward.
    uint64_t Now() {
        const uint32_t t = clock->Now();
        // The unsigned difference stays right across the wrap. From 0xFFFFFFCD to 69 it gives 120,
        // so arrival times keep their order in rx. A clock set backwards counts as a jump forward
        // of almost 2^32 ms, which makes everything scheduled before it arrive.
        now64_ += uint32_t(t - lastTick_);
        lastTick_ = t;
        return now64_;
    }
    // Moves forward only: t must not lie before Now(), or the difference wraps into a huge
    // advance.
    void SetNow(uint64_t t) { clock->Advance(uint32_t(t - Now())); }
    void Schedule(const Bytes& bytes, uint32_t delay) {
        const uint64_t at = Now() + delay;
        // A multimap keeps equal keys in insertion order, so bytes that share an arrival tick are
        // read in the order they were scheduled.
        for (uint8_t b : bytes) rx.emplace(at, b);
    }
    // Counts without removing anything. The comparison includes the current tick, so a byte due
    // now is already readable, which the deadline rows of kWaits depend on.
    size_t Arrived() {
        const uint64_t now = Now();
        size_t n = 0;
        for (auto it = rx.begin(); it != rx.end() && it->first <= now; ++it) ++n;
        return n;
    }
    // Bytes still in the future survive, as a purge cannot reach what the chip has yet to send.
    void DropArrived() {
        const uint64_t now = Now();
        while (!rx.empty() && rx.begin()->first <= now) rx.erase(rx.begin());
    }

private:
    // With lastTick_ at 0, the first call to Now adds the whole current tick, so tick 5000 becomes
    // 2^32 + 5000. Only differences between these times carry meaning.
    uint64_t now64_ = 1ull << 32;
    uint32_t lastTick_ = 0;
};

// The driver side of the port. It has no timing of its own: a write takes no virtual time whatever
// its length or baud rate, and the clock moves only in WaitReadable. The opener makes a new device
// on each open, and they all share the one chip state, which the test can go on inspecting after
// the port is closed.
class ScriptedDevice : public platform::SerialDevice {
public:
    explicit ScriptedDevice(std::shared_ptr<ChipState> s) : s_(std::move(s)) {}
    bool GetState(platform::LineSettings& out) override {
        out = settings_;
        return true;
    }
    bool SetState(const platform::LineSettings& in) override {
        settings_ = in;
        return true;
    }
    bool InQueue(uint32_t& count) override {
        count = uint32_t(s_->Arrived());
        return true;
    }
    // Does not block. It hands over what has arrived up to the tick sampled at entry, so success
    // with got at 0 means that nothing was there yet.
    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        got = 0;
        const uint64_t now = s_->Now();
        while (got < n && !s_->rx.empty() && s_->rx.begin()->first <= now) {
            buffer[got++] = s_->rx.begin()->second;
            s_->rx.erase(s_->rx.begin());
        }
        return true;
    }
    bool Write(const uint8_t* data, uint32_t n, uint32_t& written) override {
        s_->writeSizes.push_back(n);
        // The output parameter doubles as the loop counter and ends at n. Triggers are checked
        // after each single byte, so an answer may be tied to a byte in the middle of a frame,
        // although all bytes of one write carry the same tick.
        for (written = 0; written < n; ++written) {
            s_->tx.push_back(data[written]);
            s_->txTick.push_back(s_->clock->Now());
            for (const auto& t : s_->triggers)
                if (t.at == s_->tx.size()) s_->Schedule(t.bytes, t.delay);
            if (s_->onByte) s_->onByte(*s_);
        }
        return true;
    }
    bool Purge() override {
        ++s_->purges;
        s_->DropArrived();
        return true;
    }
    bool SetDTR(bool on) override {
        s_->lines.push_back({s_->clock->Now(), on ? "DTR+" : "DTR-"});
        return true;
    }
    bool SetRTS(bool on) override {
        s_->lines.push_back({s_->clock->Now(), on ? "RTS+" : "RTS-"});
        return true;
    }
    // Fails at once with an empty mask and leaves the clock alone. Waiting for input goes through
    // WaitReadable instead.
    bool WaitEvent(uint32_t& mask) override {
        mask = 0;
        return false;
    }
    void WaitReadable(uint32_t timeoutMs) override {
        // A byte that is already there must end the wait without moving the clock, or the elapsed
        // times of 0 expected in several tables would not come out.
        if (s_->Arrived() != 0) return;
        uint64_t until = s_->Now() + timeoutMs;
        // Jumps to the earlier of next arrival and deadline. With a time-out of 200 and a byte due
        // in 5 ms the clock moves by 5; with the byte due in 300 ms it moves by 200 and the byte
        // stays scheduled. Since nothing has arrived yet, the target is never in the past.
        if (!s_->rx.empty() && s_->rx.begin()->first < until) until = s_->rx.begin()->first;
        s_->SetNow(until);
    }

private:
    std::shared_ptr<ChipState> s_;
    platform::LineSettings settings_{115200, 8, 0, 2};
};

// A port opened on the scripted chip, with settings that drive no line.
class LoLevelLink : public ::testing::Test {
protected:
    void SetUp() override {
        chip_ = std::make_shared<ChipState>();
        chip_->clock = &clock_;
        // The opener captures its own shared pointer rather than the fixture, so a device it
        // creates keeps the chip state alive by itself.
        auto s = chip_;
        // The opener is process-wide state. It has to be replaced before Open, and TearDown puts
        // the former one back so that later tests do not open ports on this chip.
        prevOpener_ = platform::SetSerialOpener(
            [s](const std::string&) { return std::make_unique<ScriptedDevice>(s); });
        ClearIniRec();
        IniRec.Flash = 0x08000000;
        port_.SetPort(1);
        port_.SetBaud(115200);
        ASSERT_TRUE(port_.Open());
        // A marker. Where a test expects LastMsg to be "vorher" afterwards, it asserts that the
        // routine left the message alone.
        LastMsg = "vorher";
    }
    void TearDown() override {
        port_.Close();
        platform::SetSerialOpener(prevOpener_);
    }

    ChipState& chip() { return *chip_; }
    // A fresh script for the next case of a table: nothing sent, nothing
    // scheduled, nothing waiting in the port.
    void Reset() {
        // Clearing tx restarts the count that the triggers' at refers to. The clock, writeSizes
        // and purges carry on from the previous case, so tests in a loop measure time as a
        // difference from a tick taken after this call.
        chip_->tx.clear();
        chip_->txTick.clear();
        chip_->rx.clear();
        chip_->triggers.clear();
        chip_->lines.clear();
        chip_->onByte = nullptr;
        DrainInput(port_);
    }
    // Answer `bytes` `delay` ms after the host's byte number `at` (1-based).
    void After(size_t at, Bytes bytes, uint32_t delay = 1) { chip_->triggers.push_back({at, std::move(bytes), delay}); }
    // Bytes that arrive `delay` ms from now, whatever the host sends.
    void Arrive(const Bytes& bytes, uint32_t delay = 0) { chip_->Schedule(bytes, delay); }
    // A reference to the live record, not a snapshot: it grows with the next write and is emptied
    // by Reset.
    const Bytes& Sent() const { return chip_->tx; }
    // Bytes that arrived but were not read.
    size_t Left() { return size_t(port_.InCount()); }

    // Declared first and so destroyed last, after the port and the chip that use it. The code
    // under test is not handed this clock; constructing it is enough, as the test with the closed
    // port shows too.
    FakeClock clock_{5000};
    std::shared_ptr<ChipState> chip_;
    platform::SerialOpener prevOpener_;
    TComPort port_;
};

// ---------------------------------------------------------------------------
// The two waits.

struct WaitCase {
    const char* name;
    bool answerWait;  // false: ACK wait
    uint32_t ms;
    std::vector<std::pair<uint32_t, uint8_t>> arrivals;  // (delay, byte)
    uint8_t result;
    uint32_t elapsed;
    size_t left;  // bytes still waiting afterwards
    // Rows that leave this out start at tick 5000; the two wrap rows override it.
    uint32_t startTick = 5000;
};

// The ACK wait ends early at 0x79 alone. Otherwise it runs its full time and returns the last byte
// read, so 0x1F followed by 0x00 gives 0x00. The answer wait ends at the first byte that is not
// 0x00. Both leave whatever follows the ending byte unread. The wrap rows start 51 ticks before
// the counter returns to 0, so a wait of 200 ms ends at tick 149 and an ACK after 120 ms is read
// at tick 69.
const WaitCase kWaits[] = {
    {"ack: silence runs the full time", false, 200, {}, 0x00, 200, 0},
    {"ack: ends at the ACK, later bytes stay", false, 200, {{5, 0x79}, {5, 0x11}, {6, 0x22}}, 0x79, 5, 2},
    {"ack: NACK does not end it, a later ACK wins", false, 200, {{3, 0x1F}, {40, 0x79}}, 0x79, 40, 0},
    {"ack: NACK alone after the full time", false, 200, {{3, 0x1F}}, 0x1F, 200, 0},
    {"ack: last byte counts, not the NACK", false, 200, {{3, 0x1F}, {4, 0x00}}, 0x00, 200, 0},
    {"ack: bytes before the ACK are consumed", false, 100, {{1, 0x00}, {1, 0x55}, {2, 0x79}}, 0x79, 2, 0},
    {"ack: a byte on the deadline tick is still read", false, 100, {{100, 0x79}}, 0x79, 100, 0},
    {"ack: a byte after the deadline stays", false, 100, {{101, 0x79}}, 0x00, 100, 1},
    {"ack: zero time still polls once", false, 0, {{0, 0x79}}, 0x79, 0, 0},
    {"ack: zero time with nothing there", false, 0, {}, 0x00, 0, 0},
    {"ack: tick counter wraps inside the wait", false, 200, {}, 0x00, 200, 0, 0xFFFFFFFFu - 50},
    {"ack: wrap, ACK after the wrap", false, 200, {{120, 0x79}}, 0x79, 120, 0, 0xFFFFFFFFu - 50},
    {"answer: 0x00 then ACK", true, 700, {{2, 0x00}, {9, 0x79}}, 0x79, 9, 0},
    {"answer: only 0x00 bytes, full time", true, 700, {{2, 0x00}, {9, 0x00}}, 0x00, 700, 0},
    {"answer: ends at the first non-zero byte", true, 700, {{2, 0x1F}, {3, 0x79}}, 0x1F, 2, 1},
    {"answer: any other byte ends it too", true, 700, {{2, 0x42}}, 0x42, 2, 0},
};

TEST_F(LoLevelLink, WaitsEndAsTheRulesSay) {
    for (const WaitCase& c : kWaits) {
        SCOPED_TRACE(c.name);
        Reset();
        clock_.Set(c.startTick);
        for (const auto& a : c.arrivals) Arrive({a.second}, a.first);
        const uint32_t start = clock_.Now();
        const uint8_t r = c.answerWait ? AnswerWait(port_, c.ms) : AckWait(port_, c.ms);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(clock_.Now() - start, c.elapsed);
        clock_.Advance(1000);  // let everything scheduled arrive
        EXPECT_EQ(Left(), c.left);
        DrainInput(port_);
    }
}

// ---------------------------------------------------------------------------
// Control lines and synchronisation.

struct LineCase {
    int32_t resetNum, bootNum;
    std::vector<LineEvent> connect;  // ticks relative to the call
    std::vector<LineEvent> failEnd;  // extra events on failure, relative to its end
};

// Codes 1 and 2 drive DTR, 3 and 4 drive RTS, the even ones with inverted level, and the meaning
// is the same for reset and boot; 0, 5 and -1 drive nothing. The order is boot line on, reset on,
// 20 ms, reset off, so that the boot line already has its level when reset is released. After a
// failure only the boot line is switched back.
const LineCase kLineCodes[] = {
    {0, 0, {}, {}},
    {1, 3, {{0, "RTS+"}, {0, "DTR+"}, {20, "DTR-"}}, {{0, "RTS-"}}},
    {2, 4, {{0, "RTS-"}, {0, "DTR-"}, {20, "DTR+"}}, {{0, "RTS+"}}},
    {3, 1, {{0, "DTR+"}, {0, "RTS+"}, {20, "RTS-"}}, {{0, "DTR-"}}},
    {4, 2, {{0, "DTR-"}, {0, "RTS-"}, {20, "RTS+"}}, {{0, "DTR+"}}},
    {5, -1, {}, {}},
    // Both on the same line: the later call wins each time.
    {1, 1, {{0, "DTR+"}, {0, "DTR+"}, {20, "DTR-"}}, {{0, "DTR-"}}},
};

TEST_F(LoLevelLink, ResetPulseAndBootLineForEachCode) {
    for (const LineCase& c : kLineCodes) {
        for (bool answered : {true, false}) {
            // Without settling only an unwired reset line goes without its waits.
            for (bool settle : {true, false}) {
                SCOPED_TRACE("reset " + std::to_string(c.resetNum) + " boot " + std::to_string(c.bootNum) +
                             (answered ? " answered" : " silent") + (settle ? "" : ", no settling"));
                IniRec.ResetNum = c.resetNum;
                IniRec.BootNum = c.bootNum;
                Reset();
                if (answered) After(1, {0x79}, 2);
                const uint32_t t0 = clock_.Now();
                EXPECT_EQ(settle ? ConnectBootloader(port_)
                                 : ConnectBootloader(port_, TLinePlan(), nullptr, TChipWaits(), false),
                          answered);
                std::vector<LineEvent> expected;
                for (const auto& e : c.connect) expected.push_back({t0 + e.tick, e.what});
                if (!answered)
                    for (const auto& e : c.failEnd) expected.push_back({clock_.Now() + e.tick, e.what});
                EXPECT_EQ(chip().lines, expected);
                // The first sync byte goes out after the 20 ms pulse and 100 ms settling.
                const bool wired = c.resetNum >= 1 && c.resetNum <= 4;
                ASSERT_FALSE(chip().tx.empty());
                EXPECT_EQ(chip().txTick[0] - t0, settle || wired ? 120u : 0u);
                // After a reset the attempts give a slow bootloader 600 ms;
                // without one, ten attempts.
                EXPECT_EQ(chip().tx.size(), answered ? 1u : wired ? 20u : 10u);
            }
        }
    }
}

TEST_F(LoLevelLink, SetLinesDirectly) {
    IniRec.ResetNum = 2;
    IniRec.BootNum = 3;
    SetResetLine(port_, true);
    SetBootLine(port_, false);
    SetResetLine(port_, false);
    const std::vector<LineEvent> expected{{5000, "DTR-"}, {5000, "RTS-"}, {5000, "DTR+"}};
    EXPECT_EQ(chip().lines, expected);
}

struct SyncCase {
    const char* name;
    std::vector<ChipState::Trigger> answers;  // at = number of the sync byte
    bool ok;
    const char* msg;
    size_t syncBytes;
};

// Each attempt sends one byte and listens for 30 ms, with the deadline tick included, as the last
// row shows. The time in the message counts from the latest sync byte: an ACK 31 ms after the
// first byte falls 1 ms into the second window and is reported as such. A NACK also counts as a
// connection, with its own text, while windows holding nothing but 0x00 are treated like silence.
const SyncCase kSyncs[] = {
    {"ACK to the first after 4 ms", {{1, {0x79}, 4}}, true, "verbunden beim 1. Sync, nach 4 ms", 1},
    {"NACK to the third after 7 ms", {{3, {0x1F}, 7}}, true, "Antwort 1F beim 3. Sync, nach 7 ms", 3},
    {"noise before the ACK in one window", {{2, {0x00, 0x55}, 3}, {2, {0x79}, 29}}, true,
     "verbunden beim 2. Sync, nach 29 ms", 2},
    {"an answer after the window belongs to the next attempt", {{1, {0x79}, 31}}, true,
     "verbunden beim 2. Sync, nach 1 ms", 2},
    {"only 0x00 bytes", {{1, {0}, 1}, {2, {0}, 1}, {3, {0}, 1}, {4, {0}, 1}, {5, {0}, 1},
                        {6, {0}, 1}, {7, {0}, 1}, {8, {0}, 1}, {9, {0}, 1}, {10, {0}, 1}},
     false, " Timeout beim Synchronisieren", 10},
    {"silence", {}, false, " Timeout beim Synchronisieren", 10},
    {"ACK on the tenth", {{10, {0x79}, 30}}, true, "verbunden beim 10. Sync, nach 30 ms", 10},
};

TEST_F(LoLevelLink, SynchronisationAnswers) {
    for (const SyncCase& c : kSyncs) {
        SCOPED_TRACE(c.name);
        Reset();
        chip().triggers = c.answers;
        LastMsg = "vorher";
        const uint32_t t0 = clock_.Now();
        EXPECT_EQ(ConnectBootloader(port_), c.ok);
        EXPECT_EQ(LastMsg, c.msg);
        EXPECT_EQ(chip().tx, Bytes(c.syncBytes, 0x7F));
        if (!c.ok) {
            EXPECT_EQ(clock_.Now() - t0, 120u + 10 * 30);
        }
    }
}

TEST_F(LoLevelLink, ConnectFlushesSetsEvenParityAndDrainsAfterReset) {
    IniRec.ResetNum = 1;
    IniRec.BootNum = 3;
    Arrive({0x79, 0x79});      // stale bytes: flushed
    Arrive({0x79, 0x1F}, 50);  // chatter while the chip starts: drained
    ASSERT_EQ(port_.Parity(), 0);
    EXPECT_FALSE(ConnectBootloader(port_));
    EXPECT_EQ(port_.Parity(), 2);
    EXPECT_EQ(port_.Settings().Parity, 2);
    EXPECT_GE(chip().purges, 1);
    EXPECT_EQ(chip().tx.size(), 20u);  // 600 ms of attempts after the reset
}

TEST(LoLevelConnectClosed, FailsAfterItsAttemptsWithoutTouchingAnything) {
    FakeClock clock(100);
    ClearIniRec();
    IniRec.ResetNum = 1;
    IniRec.BootNum = 3;
    TComPort port;
    EXPECT_FALSE(ConnectBootloader(port));
    EXPECT_EQ(LastMsg, " Timeout beim Synchronisieren");
    EXPECT_EQ(clock.Now() - 100, 720u);
    EXPECT_FALSE(port.Opened());
}

// ---------------------------------------------------------------------------
// Address and identification queries.

TEST_F(LoLevelLink, SendAddressBytesAndResult) {
    struct {
        uint32_t address;
        Bytes wire;
        Bytes answer;
        uint8_t result;
        uint32_t elapsed;
    } cases[] = {
        {0x08000000, {0x08, 0x00, 0x00, 0x00, 0x08}, {0x79}, 0x79, 1},
        {0x12121212, {0x12, 0x12, 0x12, 0x12, 0x00}, {0x79}, 0x79, 1},
        {0x20001234, {0x20, 0x00, 0x12, 0x34, 0x06}, {}, 0x00, 200},
        {0x08000000, {0x08, 0x00, 0x00, 0x00, 0x08}, {0x1F}, 0x1F, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Reset();
        if (!c.answer.empty()) After(5, c.answer);
        const uint32_t t0 = clock_.Now();
        EXPECT_EQ(SendAddress(port_, c.address), c.result);
        EXPECT_EQ(Sent(), c.wire);
        EXPECT_EQ(clock_.Now() - t0, c.elapsed);
    }
}

using Query = void (*)(TComPort&, std::string&);

struct QueryCase {
    const char* name;
    Query query;
    Bytes command;
    Bytes reply;           // arrives 1 ms apart after the command
    size_t replyLen;       // bytes of it returned
    uint32_t elapsed;
};

// The second byte, 0x0B, is 11, and the whole reply is that number plus 4: the ACK, the count
// itself, 12 bytes and the closing ACK make 15.
Bytes GetReply() {
    return {0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43, 0x63, 0x73, 0x82, 0x92, 0x79};
}

// Get and Get ID end as soon as count plus 4 bytes are in, which for Get ID is 1 + 4 = 5. The
// second byte of the Get Version reply is no such count, and that query uses up its 300 ms
// although its five bytes are there after 5. A first byte other than 0x79 ends a query at once and
// is the whole reply.
const QueryCase kQueries[] = {
    {"Get: complete at the 15th byte", GetCommands, {0x00, 0xFF}, GetReply(), 15, 15},
    {"Get ID: complete at the 5th byte", GetChipId, {0x02, 0xFD}, {0x79, 0x01, 0x04, 0x10, 0x79}, 5, 5},
    {"Get Version: waits the full 300 ms", GetVersion, {0x01, 0xFE}, {0x79, 0x22, 0x00, 0x00, 0x79}, 5, 300},
    {"refused: the NACK alone, at once", GetCommands, {0x00, 0xFF}, {0x1F, 0x79, 0x79}, 1, 1},
    {"refused by any other first byte", GetChipId, {0x02, 0xFD}, {0x00, 0x79}, 1, 1},
    {"silence: empty after 300 ms", GetChipId, {0x02, 0xFD}, {}, 0, 300},
    {"cut short: what came within 300 ms", GetCommands, {0x00, 0xFF},
     {0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21}, 8, 300},
};

TEST_F(LoLevelLink, QueriesCollectTheirReplies) {
    for (const QueryCase& c : kQueries) {
        SCOPED_TRACE(c.name);
        Reset();
        Arrive({0x79, 0x55});  // left over from before: drained, not part of the reply
        for (size_t k = 0; k < c.reply.size(); ++k) chip().Schedule({c.reply[k]}, uint32_t(1 + k));
        std::string reply = "alt";
        const uint32_t t0 = clock_.Now();
        c.query(port_, reply);
        EXPECT_EQ(Sent(), c.command);
        EXPECT_EQ(Bytes(reply.begin(), reply.end()), Bytes(c.reply.begin(), c.reply.begin() + long(c.replyLen)));
        EXPECT_EQ(clock_.Now() - t0, c.elapsed);
        EXPECT_EQ(LastMsg, "vorher");
    }
}

TEST_F(LoLevelLink, QueryReplyKeepsAtMost255Bytes) {
    Bytes big{0x79, 0xFF};
    for (int k = 0; k < 300; ++k) big.push_back(uint8_t(k));
    After(2, big);
    std::string reply;
    const uint32_t t0 = clock_.Now();
    GetCommands(port_, reply);
    ASSERT_EQ(reply.size(), 255u);
    EXPECT_EQ(uint8_t(reply[254]), uint8_t(252));
    EXPECT_EQ(clock_.Now() - t0, 300u);  // 0xFF + 4 bytes never fit, so it runs out the time
    EXPECT_EQ(Left(), 0u);               // the surplus was read and dropped
}

// ---------------------------------------------------------------------------
// Read Memory.

class LoLevelReadMem : public LoLevelLink {
protected:
    void SetUp() override {
        LoLevelLink::SetUp();
        ReadBase = 0x08000000;
        std::memset(ReadBuf, 0xEE, 0x1000);
    }
};

TEST_F(LoLevelReadMem, FourBytesEndAtTheFourth) {
    After(2, {0x79});
    After(7, {0x79});
    After(9, {0x79, 0xDE, 0xAD, 0xBE, 0xEF, 0x42}, 3);
    std::string msg = "alt";
    EXPECT_TRUE(ReadMemory(port_, 0x08000100, 4, msg));
    EXPECT_EQ(Sent(), (Bytes{0x11, 0xEE, 0x08, 0x00, 0x01, 0x00, 0x09, 0x03, 0xFC}));
    EXPECT_EQ(Bytes(ReadBuf + 0x100, ReadBuf + 0x105), (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0xEE}));
    EXPECT_EQ(Left(), 1u);  // the byte after the block stays
}

TEST_F(LoLevelReadMem, FullBlockSendsFFAndItsComplement) {
    After(2, {0x79});
    After(7, {0x79});
    Bytes data{0x79};
    for (int k = 0; k < 256; ++k) data.push_back(uint8_t(k));
    After(9, data);
    std::string msg;
    EXPECT_TRUE(ReadMemory(port_, 0x08000000, 256, msg));
    EXPECT_EQ(Bytes(Sent().end() - 2, Sent().end()), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(ReadBuf[255], 255);
}

struct ReadFailCase {
    const char* name;
    uint32_t address;
    int32_t count;
    std::vector<ChipState::Trigger> script;
    const char* msg;
    size_t sent;
    uint32_t elapsed;
};

// Range errors are found before anything is sent, so they cost neither bytes nor time. The waits
// are 100 ms for the command, 200 for the address and 100 for the length. A NACK does not shorten
// them: a refused address takes 1 + 200 = 201, a refused length 1 + 1 + 100 = 102. For the command
// and the length, refusal and silence are not told apart in the text of the command rows.
const ReadFailCase kReadFails[] = {
    {"count 257", 0x08000000, 257, {}, "len zu gross", 0, 0},
    {"count 0", 0x08000000, 0, {}, "len zu klein", 0, 0},
    {"negative count", 0x08000000, -4, {}, "len zu klein", 0, 0},
    {"below ReadBase", 0x07FFFFFF, 4, {}, "adr < anfang", 0, 0},
    {"beyond the buffer", 0x08000000 + ImageSize - 4, 5, {}, "adr > ende", 0, 0},
    {"command refused", 0x08000000, 4, {{2, {0x1F}, 1}}, "NAK auf Lesekommando ", 2, 100},
    {"command unanswered", 0x08000000, 4, {}, "NAK auf Lesekommando ", 2, 100},
    {"address refused", 0x08000000, 4, {{2, {0x79}, 1}, {7, {0x1F}, 1}}, "(1F) NAK auf Adresse 08000000", 7, 201},
    {"address unanswered", 0x0800ABCD, 4, {{2, {0x79}, 1}}, "(00) NAK auf Adresse 0800ABCD", 7, 201},
    {"length refused", 0x08000000, 4, {{2, {0x79}, 1}, {7, {0x79}, 1}, {9, {0x1F}, 1}}, "NAK auf Länge", 9, 102},
};

TEST_F(LoLevelReadMem, FailuresAndTheirTexts) {
    for (const ReadFailCase& c : kReadFails) {
        SCOPED_TRACE(c.name);
        Reset();
        chip().triggers = c.script;
        std::string msg;
        const uint32_t t0 = clock_.Now();
        EXPECT_FALSE(ReadMemory(port_, c.address, c.count, msg));
        EXPECT_EQ(msg, c.msg);
        EXPECT_EQ(Sent().size(), c.sent);
        EXPECT_EQ(clock_.Now() - t0, c.elapsed);
        EXPECT_EQ(ReadBuf[0], 0xEE);
    }
}

// A block that comes in pieces is read when its last piece is in, however
// slow the port's nominal rate (a pty, or a USB bridge, carries bytes faster
// than the rate it was set to) and however the chip spaces the pieces; a
// block that comes no faster than the line carries is slept through only
// as long as it cannot be complete.
TEST_F(LoLevelReadMem, BlockInPiecesEndsWithItsLastByte) {
    struct Case {
        const char* name;
        int32_t baud;
        std::vector<std::pair<uint32_t, int>> pieces;  // (ms after the length, bytes)
    };
    std::vector<std::pair<uint32_t, int>> byteByByte, lineRate;
    for (uint32_t k = 1; k <= 256; ++k) byteByByte.push_back({5 * k, 1});
    // 9600 Bd at 11 bits a byte, in whole ms: as fast as the line goes.
    for (uint32_t k = 1; k <= 256; ++k) lineRate.push_back({(k * 11000 + 9599) / 9600, 1});
    const Case kCases[] = {
        {"a byte every 5 ms, 2400 Bd", 2400, byteByByte},
        {"at the line's pace, 9600 Bd", 9600, lineRate},
        {"whole, 2400 Bd", 2400, {{1, 256}}},
        {"four pieces, 2400 Bd", 2400, {{1, 64}, {2, 64}, {3, 64}, {4, 64}}},
        {"pieces 10 ms apart, 115200 Bd", 115200, {{1, 32}, {11, 32}, {21, 32}, {31, 32},
                                                   {41, 32}, {51, 32}, {61, 32}, {71, 32}}},
        {"a late last byte, 115200 Bd", 115200, {{1, 255}, {900, 1}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Reset();
        port_.SetBaud(c.baud);
        After(2, {0x79});
        After(7, {0x79});
        uint8_t next = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            Bytes piece;
            if (i == 0) piece.push_back(0x79);
            for (int k = 0; k < c.pieces[i].second; ++k) piece.push_back(next++);
            After(9, piece, c.pieces[i].first);
        }
        std::string msg;
        const uint32_t t0 = clock_.Now();
        EXPECT_TRUE(ReadMemory(port_, 0x08000000, 256, msg)) << msg;
        EXPECT_EQ(clock_.Now() - t0, 2u + c.pieces.back().first);
        EXPECT_EQ(ReadBuf[255], 255);
    }
}

TEST_F(LoLevelReadMem, ShortBlockKeepsWhatCame) {
    After(2, {0x79});
    After(7, {0x79});
    Bytes data{0x79};
    for (int k = 0; k < 100; ++k) data.push_back(uint8_t(0x80 + k));
    After(9, data, 5);
    std::string msg;
    const uint32_t t0 = clock_.Now();
    EXPECT_FALSE(ReadMemory(port_, 0x08000010, 256, msg));
    EXPECT_EQ(msg, "Timeout, gelesen: 100 Bytes");
    EXPECT_EQ(clock_.Now() - t0, 2u + 5 + 2000);
    EXPECT_EQ(ReadBuf[0x10], 0x80);
    EXPECT_EQ(ReadBuf[0x10 + 99], 0x80 + 99);
    EXPECT_EQ(ReadBuf[0x10 + 100], 0xEE);
}

// ---------------------------------------------------------------------------
// Write Memory.

class LoLevelWriteMem : public LoLevelLink {
protected:
    void SetUp() override {
        LoLevelLink::SetUp();
        for (uint32_t k = 0; k < 0x400; ++k) ImageBuf[k] = uint8_t(k * 7 + 3);
    }
    // Command and address acknowledged.
    void Accept() {
        After(2, {0x79});
        After(7, {0x79});
    }
    static uint8_t Checksum(uint8_t n, uint32_t offset, int len) {
        for (int k = 0; k < len; ++k) n ^= ImageBuf[offset + uint32_t(k)];
        return n;
    }
};

TEST_F(LoLevelWriteMem, EightBytesAtOffset100) {
    Accept();
    After(17, {0x79}, 3);
    std::string msg = "alt";
    EXPECT_TRUE(WriteMemory(port_, 0x100, 8, msg));
    EXPECT_EQ(msg, "");
    Bytes wire{0x31, 0xCE, 0x08, 0x00, 0x01, 0x00, 0x09, 0x07};
    wire.insert(wire.end(), ImageBuf + 0x100, ImageBuf + 0x108);
    wire.push_back(Checksum(0x07, 0x100, 8));
    EXPECT_EQ(Sent(), wire);
}

TEST_F(LoLevelWriteMem, DrainsAfterTheAddressAndTakesZeroesAsNoAnswer) {
    After(2, {0x79});
    After(7, {0x79, 0x1F, 0x00});  // junk after the address ACK is drained
    After(4 + 1 + 7 + 1, {0x00}, 2);
    After(4 + 1 + 7 + 1, {0x79}, 9);
    std::string msg;
    const uint32_t t0 = clock_.Now();
    EXPECT_TRUE(WriteMemory(port_, 0x200, 4, msg));
    EXPECT_EQ(clock_.Now() - t0, 1u + 1 + 9);
}

struct WriteFailCase {
    const char* name;
    uint32_t offset;
    int32_t length;
    std::vector<ChipState::Trigger> script;
    const char* msg;
    size_t sent;
    uint32_t elapsed;
};

// Lengths must be multiples of 4 from 4 to 256; others are turned down before anything is sent.
// The command wait lasts 1000 ms and the address wait 200, both in full even after a NACK. The
// data wait ends at the first byte other than 0x00, so a refusal costs 1 + 1 + 4 = 6 ms, while
// silence costs 1 + 1 + 2000. The address error names the chip address, the data errors the offset
// in the image.
const WriteFailCase kWriteFails[] = {
    {"length 6", 0, 6, {}, "odd len", 0, 0},
    {"length 260", 0, 260, {}, "odd len", 0, 0},
    {"length 0", 0, 0, {}, "odd len", 0, 0},
    {"negative length", 0, -8, {}, "odd len", 0, 0},
    {"beyond the image", ImageSize - 4, 8, {}, "adr > ende", 0, 0},
    {"command refused", 0x100, 8, {{2, {0x1F}, 1}}, " NAK auf Schreibkommando", 2, 1000},
    {"command unanswered", 0x100, 8, {}, "00 Timeout auf Schreibkommando", 2, 1000},
    {"command answered with noise", 0x100, 8, {{2, {0x42}, 1}}, "42 Timeout auf Schreibkommando", 2, 1000},
    {"address refused", 0x100, 8, {{2, {0x79}, 1}, {7, {0x1F}, 1}}, "1F Adresse (08000100) nicht angenommen", 7, 201},
    {"data refused at 200", 0x200, 8, {{2, {0x79}, 1}, {7, {0x79}, 1}, {17, {0x1F}, 4}}, "1F NAK bei $00000200", 17, 6},
    {"data unanswered", 0x100, 8, {{2, {0x79}, 1}, {7, {0x79}, 1}}, "00 Timeout bei $00000100", 17, 2002},
    {"data answered with other byte", 0x100, 8, {{2, {0x79}, 1}, {7, {0x79}, 1}, {17, {0x55}, 1}},
     "55 Timeout bei $00000100", 17, 3},
};

TEST_F(LoLevelWriteMem, FailuresAndTheirTexts) {
    for (const WriteFailCase& c : kWriteFails) {
        SCOPED_TRACE(c.name);
        Reset();
        chip().triggers = c.script;
        std::string msg;
        const uint32_t t0 = clock_.Now();
        EXPECT_FALSE(WriteMemory(port_, c.offset, c.length, msg));
        EXPECT_EQ(msg, c.msg);
        EXPECT_EQ(Sent().size(), c.sent);
        EXPECT_EQ(clock_.Now() - t0, c.elapsed);
    }
}

TEST_F(LoLevelWriteMem, UsesTheFlashStartAtTheTimeOfTheCall) {
    IniRec.Flash = 0x20000000;
    Accept();
    After(13, {0x79});
    std::string msg;
    EXPECT_TRUE(WriteMemory(port_, 0x10, 4, msg));
    EXPECT_EQ(Bytes(Sent().begin() + 2, Sent().begin() + 7), (Bytes{0x20, 0x00, 0x00, 0x10, 0x30}));
}

// ---------------------------------------------------------------------------
// Erase and protection.

struct EraseCase {
    const char* name;
    int32_t mode;  // -1: EraseMemory
    std::vector<ChipState::Trigger> script;
    bool ok;
    const char* msg;
    Bytes wire;
    uint32_t elapsed;
};

// The command wait is 100 ms, run in full even after a NACK. The final answer gets 700 ms for a
// global erase and 5000 for a page, each counted from the command ACK, hence 701 and 5001. Modes 0
// and 1 erase globally, 2 and 3 page by page, and other modes are refused unsent. A successful
// global erase leaves LastMsg alone, while page mode reports its longest time even when there were
// no pages.
const EraseCase kErases[] = {
    // Junk after the command ACK is drained before the parameters.
    {"Erase global", -1, {{2, {0x79, 0x1F}, 1}, {4, {0x00, 0x79}, 40}}, true, "vorher", {0x43, 0xBC, 0xFF, 0x00}, 41},
    {"Erase command NACK runs the full 100 ms", -1, {{2, {0x1F}, 1}}, false, " NAK auf EraseMemory-Kommando ",
     {0x43, 0xBC}, 100},
    {"Erase command unanswered", -1, {}, false, " Timeout bei EraseMemory-Kommando ", {0x43, 0xBC}, 100},
    {"Erase NACK after", -1, {{2, {0x79}, 1}, {4, {0x1F}, 5}}, false, "NAK nach Löschen ",
     {0x43, 0xBC, 0xFF, 0x00}, 6},
    {"Erase no end", -1, {{2, {0x79}, 1}, {4, {0x00}, 5}}, false, " Timeout beim Löschen ",
     {0x43, 0xBC, 0xFF, 0x00}, 701},
    {"ExtErase global, mode 0", 0, {{2, {0x79}, 1}, {5, {0x79}, 300}}, true, "vorher",
     {0x44, 0xBB, 0xFF, 0xFF, 0x00}, 301},
    {"ExtErase global, mode 1", 1, {{2, {0x79}, 1}, {5, {0x00, 0x79}, 30}}, true, "vorher",
     {0x44, 0xBB, 0xFF, 0xFF, 0x00}, 31},
    {"ExtErase command NACK", 1, {{2, {0x1F}, 1}}, false, "NAK auf ExtErase Kommando ", {0x44, 0xBB}, 100},
    {"ExtErase command unanswered", 0, {}, false, "Timeout auf ExtErase Kommando", {0x44, 0xBB}, 100},
    {"ExtErase NACK after", 0, {{2, {0x79}, 1}, {5, {0x1F}, 1}}, false, "NAK nach Löschen (ExtErase) ",
     {0x44, 0xBB, 0xFF, 0xFF, 0x00}, 2},
    {"ExtErase no end", 0, {{2, {0x79}, 1}}, false, "Timeout beim Löschen (ExtErase) ",
     {0x44, 0xBB, 0xFF, 0xFF, 0x00}, 701},
    {"ExtErase pages, none", 2, {}, true, "größte Löschzeit: 0 ms", {}, 0},
    {"ExtErase page command NACK", 3, {{2, {0x1F}, 1}}, false, "NAK auf ExtErase Kommando ", {0x44, 0xBB}, 100},
    {"ExtErase page command unanswered", 2, {}, false, "Timeout auf ExtErase Kommando", {0x44, 0xBB}, 100},
    {"ExtErase page NACK", 2, {{2, {0x79}, 1}, {7, {0x1F}, 2}}, false, "NAK nach Löschen (ExtErase) Page 0",
     {0x44, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00}, 3},
    {"ExtErase page no end", 2, {{2, {0x79}, 1}}, false, "Timeout beim Löschen (ExtErase) Page 0",
     {0x44, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00}, 5001},
    {"unknown mode", 4, {}, false, "unbekannter Lösch-Modus 4", {}, 0},
};

TEST_F(LoLevelLink, EraseCommands) {
    for (const EraseCase& c : kErases) {
        SCOPED_TRACE(c.name);
        Reset();
        chip().triggers = c.script;
        if (c.mode >= 0) Arrive({0x79});  // stale: Extended Erase drains it first
        LastMsg = "vorher";
        RecordingStatus status;
        const uint32_t t0 = clock_.Now();
        const int32_t pages = c.mode >= 2 && c.wire.size() ? 1 : 0;
        const bool ok = c.mode < 0 ? EraseMemory(port_, 0, 0, status) : ExtendedErase(port_, c.mode, pages, status);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(LastMsg, c.msg);
        EXPECT_EQ(Sent(), c.wire);
        EXPECT_EQ(clock_.Now() - t0, c.elapsed);
    }
}

// A chip that acknowledges every Extended Erase command and page; the erase
// of page p takes `eraseMs(p)`.
void AutoPages(ChipState& chip, std::function<uint32_t(uint32_t)> eraseMs) {
    // Every page is exactly 7 bytes: command, complement, 5 parameter bytes.
    chip.onByte = [eraseMs](ChipState& s) {
        // The position in the stream replaces any parsing, so it holds only if tx was empty at the
        // start and nothing but page erases is sent. Byte 2 of each group of 7 completes the
        // command, byte 7 the parameters.
        const size_t n = s.tx.size();
        if (n % 7 == 2) {
            s.Schedule({0x79}, 1);
        } else if (n % 7 == 0) {
            // The last byte sent is the checksum, so the page number stands in the two before it,
            // high byte first: 0x01, 0x02 is page 258.
            const uint32_t p = uint32_t(s.tx[n - 3]) << 8 | s.tx[n - 2];
            s.Schedule({0x79}, eraseMs(p));
        }
    };
}

TEST_F(LoLevelLink, PageEraseSendsEachPageAndReportsTheLongest) {
    AutoPages(chip(), [](uint32_t p) { return p == 1 ? 42u : 10u; });
    RecordingStatus status;
    EXPECT_TRUE(ExtendedErase(port_, 3, 259, status));
    // page erase time counts the command ACK as well: 1 + 42
    EXPECT_EQ(LastMsg, "größte Löschzeit: 43 ms");
    ASSERT_EQ(Sent().size(), 259u * 7);
    EXPECT_EQ(Bytes(Sent().begin() + 258 * 7, Sent().end()), (Bytes{0x44, 0xBB, 0x00, 0x00, 0x01, 0x02, 0x03}));
    EXPECT_EQ(Bytes(Sent().begin() + 7, Sent().begin() + 14), (Bytes{0x44, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x01}));
    const auto shown = status.Shown();
    ASSERT_EQ(shown.size(), 259u);
    EXPECT_EQ(shown.front(), "Lösche Page 0");
    EXPECT_EQ(shown.back(), "Lösche Page 258");
}

TEST_F(LoLevelLink, PageEraseStopsAtTheFailingPage) {
    AutoPages(chip(), [](uint32_t p) { return p == 2 ? 6000u : 5u; });
    RecordingStatus status;
    EXPECT_FALSE(ExtendedErase(port_, 2, 10, status));
    EXPECT_EQ(LastMsg, "Timeout beim Löschen (ExtErase) Page 2");
    EXPECT_EQ(Sent().size(), 3u * 7);
    EXPECT_EQ(status.Text(), "Lösche Page 2");
}

TEST_F(LoLevelLink, PageEraseNeverAddressesBeyondSixteenBits) {
    AutoPages(chip(), [](uint32_t) { return 1u; });
    RecordingStatus status;
    EXPECT_TRUE(ExtendedErase(port_, 2, 70000, status));
    EXPECT_EQ(Sent().size(), 65536u * 7);
    EXPECT_EQ(status.Text(), "Lösche Page 65535");
    EXPECT_EQ(Bytes(Sent().end() - 5, Sent().end()), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x00}));
}

// Page-wise Extended Erase drains after every page's command ACK, not only
// the first: junk behind each ACK must not be taken as the page's answer.
TEST_F(LoLevelLink, PageEraseDrainsAfterEachCommandAck) {
    chip().triggers = {{2, {0x79, 0x1F}, 1},
                       {7, {0x79}, 4},
                       {9, {0x79, 0x1F, 0x00}, 1},
                       {14, {0x00, 0x79}, 3}};
    RecordingStatus status;
    EXPECT_TRUE(ExtendedErase(port_, 2, 2, status));
    EXPECT_EQ(LastMsg, "größte Löschzeit: 5 ms");
    EXPECT_EQ(Sent().size(), 14u);
}

// The exchanges that never drain: bytes that arrived before the call are
// taken as the answers they stand in for, at once. A routine that drained
// first would wait for answers that never come.
TEST_F(LoLevelLink, ExchangesThatNeverDrainTakeWhatIsWaiting) {
    struct Case {
        const char* name;
        Bytes stale;
        std::vector<ChipState::Trigger> script;
        std::function<bool()> run;
        uint32_t elapsed;
    };
    ReadBase = 0x08000000;
    std::string msg;
    RecordingStatus status;
    const Case cases[] = {
        {"SendAddress", {0x79}, {}, [&] { return SendAddress(port_, 0x08000000) == 0x79; }, 0},
        {"ReadMemory", {0x79, 0x79, 0x79, 1, 2, 3, 4}, {},
         [&] { return ReadMemory(port_, 0x08000000, 4, msg) && ReadBuf[0] == 1 && ReadBuf[3] == 4; }, 0},
        {"WriteUnprotect", {0x79, 0x79}, {},
         [&] { return WriteUnprotect(port_) && LastMsg == "no proc wunprot 79"; }, 0},
        {"Erase command before its ACK", {0x79}, {{4, {0x79}, 5}},
         [&] { return EraseMemory(port_, 0, 0, status); }, 5},
        {"Write command before its ACK", {0x79}, {{7, {0x79}, 1}, {13, {0x79}, 2}},
         [&] { return WriteMemory(port_, 0, 4, msg); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Arrive(c.stale);
        chip().triggers = c.script;
        const uint32_t t0 = clock_.Now();
        EXPECT_TRUE(c.run());
        EXPECT_EQ(clock_.Now() - t0, c.elapsed);
    }
}

// Frames reach the driver whole: one write per command, address, length with
// data and checksum, erase parameter set.
TEST_F(LoLevelLink, EachFrameIsOneWrite) {
    After(2, {0x79});
    After(7, {0x79});
    After(17, {0x79}, 3);
    std::string msg;
    ASSERT_TRUE(WriteMemory(port_, 0, 8, msg));
    ReadBase = 0x08000000;
    After(19, {0x79});
    After(24, {0x79});
    After(26, {0x79, 1, 2, 3, 4});
    ASSERT_TRUE(ReadMemory(port_, 0x08000000, 4, msg));
    chip().triggers = {{28, {0x79}, 1}, {33, {0x79}, 1}};
    RecordingStatus status;
    ASSERT_TRUE(ExtendedErase(port_, 2, 1, status));
    EXPECT_EQ(chip().writeSizes, (std::vector<uint32_t>{2, 5, 10, 2, 5, 2, 2, 5}));
}

struct UnprotectCase {
    const char* name;
    bool readout;  // false: WriteUnprotect
    std::vector<ChipState::Trigger> script;
    bool ok;
    const char* msg;
    uint32_t elapsed;
};

// Both ACKs hang on byte 2, since nothing is sent between them, so both delays count from the
// command. Write unprotect waits 5000 ms for the first and 1000 for the second, readout unprotect
// 1000 and 3000. The second wait starts at the first ACK: with that at 1 ms the limits fall at
// 1001 and 3001, so an ACK at 1003 or 3002 is too late. A NACK leaves each wait running to its
// end.
const UnprotectCase kUnprotects[] = {
    {"write: ACK, ACK", false, {{2, {0x79}, 1}, {2, {0x79}, 400}}, true, "no proc wunprot 79", 400},
    {"write: command NACK", false, {{2, {0x1F}, 1}}, false, "no cmd wunprot 1F", 5000},
    {"write: command unanswered", false, {}, false, "no cmd wunprot 00", 5000},
    {"write: second ACK missing", false, {{2, {0x79}, 1}}, false, "no proc wunprot 00", 1001},
    {"write: second ACK late", false, {{2, {0x79}, 1}, {2, {0x79}, 1003}}, false, "no proc wunprot 00", 1001},
    {"write: second NACK", false, {{2, {0x79, 0x1F}, 1}}, false, "no proc wunprot 1F", 1001},
    {"readout: second ACK after 2500 ms", true, {{2, {0x79}, 1}, {2, {0x79}, 2501}}, true, "vorher", 2501},
    {"readout: second ACK late", true, {{2, {0x79}, 1}, {2, {0x79}, 3002}}, false, "vorher", 3001},
    {"readout: command NACK", true, {{2, {0x1F}, 1}}, false, "vorher", 1000},
};

TEST_F(LoLevelLink, UnprotectCommands) {
    for (const UnprotectCase& c : kUnprotects) {
        SCOPED_TRACE(c.name);
        Reset();
        chip().triggers = c.script;
        if (c.readout) Arrive({0x79});  // stale ACK: drained before the command
        LastMsg = "vorher";
        const uint32_t t0 = clock_.Now();
        EXPECT_EQ(c.readout ? ReadoutUnprotect(port_) : WriteUnprotect(port_), c.ok);
        EXPECT_EQ(LastMsg, c.msg);
        EXPECT_EQ(Sent(), c.readout ? (Bytes{0x92, 0x6D}) : (Bytes{0x73, 0x8C}));
        EXPECT_EQ(clock_.Now() - t0, c.elapsed);
    }
}

}  // namespace
