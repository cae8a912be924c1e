// The chip model on its own: command exchanges byte by byte, flash rules,
// protection, pins, timing, the application and the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/OptionBytes.h"
#include "sim/ChipModel.h"

using sim::ChipConfig;
using sim::ChipModel;
using sim::Micros;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Cmd(uint8_t c) { return {c, uint8_t(c ^ 0xFF)}; }
Bytes Addr(uint32_t a) {
    Bytes b{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    b.push_back(uint8_t(b[0] ^ b[1] ^ b[2] ^ b[3]));
    return b;
}
Bytes ReadCmd(uint32_t a, int n) {
    return Cmd(0x11) + Addr(a) + Bytes{uint8_t(n - 1), uint8_t((n - 1) ^ 0xFF)};
}
Bytes WriteCmd(uint32_t a, const Bytes& data) {
    uint8_t sum = uint8_t(data.size() - 1);
    for (uint8_t d : data) sum ^= d;
    return Cmd(0x31) + Addr(a) + Bytes{uint8_t(data.size() - 1)} + data + Bytes{sum};
}
Bytes WithSum(Bytes b) {
    uint8_t x = 0;
    for (uint8_t v : b) x ^= v;
    b.push_back(x);
    return b;
}

constexpr uint32_t kFlash = 0x08000000;
const Bytes kAck{0x79}, kNack{0x1F}, kAck2{0x79, 0x79};
const Bytes kGetReply{0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21,
                      0x31, 0x43, 0x63, 0x73, 0x82, 0x92, 0x79};
const Bytes kVersionReply{0x79, 0x22, 0x00, 0x00, 0x79};

// A chip and a host clock. Talk sends bytes at the current time and collects
// what the chip has sent by the end of the wait.
class Bench {
public:
    explicit Bench(ChipConfig c = ChipConfig()) : chip(c) {
        // Pages 0..3 hold a pattern, the rest is erased.
        Bytes pattern(4096);
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i);
        chip.LoadFlash(0, pattern);
    }
    std::vector<ChipModel::OutByte> TalkTimed(const Bytes& bytes, Micros waitUs = 200000) {
        for (uint8_t b : bytes) chip.HostSend(t, b);
        t += waitUs;
        std::vector<ChipModel::OutByte> out;
        chip.TakeOutput(t, out);
        return out;
    }
    Bytes Talk(const Bytes& bytes, Micros waitUs = 200000) {
        Bytes r;
        for (const auto& o : TalkTimed(bytes, waitUs)) r.push_back(o.byte);
        return r;
    }
    void Lines(bool dtr, bool rts) {
        chip.HostLines(t, dtr, rts);
        t += 1000;
        chip.RunUntil(t);
    }
    ChipModel chip;
    Micros t = 0;
};

Bytes Pattern(uint32_t offset, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(offset + i));
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// One table of exchanges with a synchronised chip: what the host sends, what
// the chip answers, and the state it is left in.

enum class After { Ready, Resync, App };

struct Exchange {
    using Config = std::function<void(ChipConfig&)>;
    using Chip = std::function<void(ChipModel&)>;
    Exchange(const char* n, Bytes s, Bytes e, After a = After::Ready, Config c = nullptr,
             Chip su = nullptr, Chip ch = nullptr)
        : name(n), send(std::move(s)), expect(std::move(e)), after(a), config(std::move(c)),
          setup(std::move(su)), check(std::move(ch)) {}
    const char* name;
    Bytes send;
    Bytes expect;
    After after;
    Config config;
    Chip setup;
    Chip check;
};

class SimExchange : public ::testing::TestWithParam<Exchange> {};

TEST_P(SimExchange, AnswersAndState) {
    const Exchange& x = GetParam();
    ChipConfig cfg;
    if (x.config) x.config(cfg);
    Bench b(cfg);
    if (x.setup) x.setup(b.chip);
    ASSERT_EQ(b.Talk({0x7F}), kAck);
    EXPECT_EQ(b.Talk(x.send), x.expect);
    if (x.check) x.check(b.chip);
    switch (x.after) {
        case After::Ready:  // back at command checking, still synchronised
            EXPECT_EQ(b.Talk(Cmd(0x01)),
                      (Bytes{0x79, cfg.version, cfg.option1, cfg.option2, 0x79}));
            break;
        case After::Resync:  // the chip reset itself: it wants a new 0x7F
            EXPECT_EQ(b.Talk({0x7F}), kAck);
            EXPECT_EQ(b.chip.CurrentMode(), ChipModel::Mode::Bootloader);
            break;
        case After::App:
            EXPECT_EQ(b.chip.CurrentMode(), ChipModel::Mode::Application);
            break;
    }
}

auto extended = [](ChipConfig& c) { c.UseExtendedErase(true); };
auto readProtected = [](ChipModel& m) { m.SetReadProtected(true); };

INSTANTIATE_TEST_SUITE_P(
    Commands, SimExchange,
    ::testing::Values(
        // Identification.
        Exchange{"Get", Cmd(0x00), kGetReply},
        Exchange{"GetListsExtendedErase", Cmd(0x00),
                 Bytes{0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44, 0x63, 0x73, 0x82,
                       0x92, 0x79},
                 After::Ready, extended},
        Exchange{"GetVersion", Cmd(0x01), kVersionReply},
        Exchange{"GetVersionOtherValues", Cmd(0x01), Bytes{0x79, 0x31, 0x12, 0x34, 0x79}, After::Ready,
                 [](ChipConfig& c) { c.version = 0x31; c.option1 = 0x12; c.option2 = 0x34; }},
        Exchange{"GetId", Cmd(0x02), Bytes{0x79, 0x01, 0x04, 0x10, 0x79}},
        Exchange{"GetIdOtherProduct", Cmd(0x02), Bytes{0x79, 0x01, 0x04, 0x13, 0x79}, After::Ready,
                 [](ChipConfig& c) { c.productId = 0x413; }},
        // Refused command bytes.
        Exchange{"WrongComplement", Bytes{0x11, 0x11}, kNack},
        Exchange{"UnknownCommand", Cmd(0x55), kNack},
        Exchange{"SyncByteOnceSynchronised", Bytes{0x7F, 0x7F}, kNack},
        Exchange{"UnlistedCommand", Cmd(0x31), kNack, After::Ready,
                 [](ChipConfig& c) { c.commands = {0x00, 0x01, 0x02, 0x11}; }},
        // Read Memory.
        Exchange{"Read4", ReadCmd(kFlash, 4), Bytes{0x79, 0x79, 0x79, 0x00, 0x01, 0x02, 0x03}},
        Exchange{"Read256", ReadCmd(kFlash + 0x100, 256), Bytes{0x79, 0x79, 0x79} + Pattern(0x100, 256)},
        Exchange{"ReadAddressChecksumWrong", Cmd(0x11) + Bytes{0x08, 0, 0, 0, 0}, Bytes{0x79, 0x1F}},
        Exchange{"ReadUnmappedAddress", Cmd(0x11) + Addr(0x30000000), Bytes{0x79, 0x1F}},
        Exchange{"ReadLengthComplementWrong", Cmd(0x11) + Addr(kFlash) + Bytes{0x03, 0xFD},
                 Bytes{0x79, 0x79, 0x1F}},
        Exchange{"ReadPastFlashEnd", ReadCmd(kFlash + 0x1FFFC, 8), Bytes{0x79, 0x79, 0x1F}},
        Exchange{"ReadLastFlashBytes", ReadCmd(kFlash + 0x1FFFC, 4),
                 Bytes{0x79, 0x79, 0x79, 0xFF, 0xFF, 0xFF, 0xFF}},
        Exchange{"ReadOptionBytes", ReadCmd(0x1FFFF800, 16),
                 Bytes{0x79, 0x79, 0x79, 0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                       0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}},
        Exchange{"ReadRam", ReadCmd(0x20000000, 4), Bytes{0x79, 0x79, 0x79, 0, 0, 0, 0}},
        // Write Memory.
        Exchange{"Write4", WriteCmd(kFlash + 0x2000, {0xAA, 0xBB, 0xCC, 0xDD}), Bytes{0x79, 0x79, 0x79},
                 After::Ready, nullptr, nullptr,
                 [](ChipModel& m) {
                     EXPECT_EQ(Bytes(m.Flash().begin() + 0x2000, m.Flash().begin() + 0x2005),
                               (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xFF}));
                 }},
        Exchange{"WriteDataChecksumWrong",
                 Cmd(0x31) + Addr(kFlash + 0x2000) + Bytes{0x03, 1, 2, 3, 4, 0x00}, Bytes{0x79, 0x79, 0x1F},
                 After::Ready, nullptr, nullptr,
                 [](ChipModel& m) { EXPECT_EQ(m.Flash()[0x2000], 0xFF); }},
        Exchange{"WriteSystemMemory", Cmd(0x31) + Addr(0x1FFFF000), Bytes{0x79, 0x1F}},
        Exchange{"WriteBootloaderRam", Cmd(0x31) + Addr(0x20000000), Bytes{0x79, 0x1F}},
        Exchange{"WriteRam", WriteCmd(0x20000200, {1, 2, 3, 4}), Bytes{0x79, 0x79, 0x79}, After::Ready,
                 nullptr, nullptr, [](ChipModel& m) { EXPECT_EQ(m.Ram()[0x203], 4); }},
        Exchange{"WritePastFlashEnd", WriteCmd(kFlash + 0x1FFFC, {1, 2, 3, 4, 5, 6, 7, 8}),
                 Bytes{0x79, 0x79, 0x1F}},
        Exchange{"WriteOptionBytesResets",
                 WriteCmd(0x1FFFF800, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF}),
                 Bytes{0x79, 0x79, 0x79}, After::Resync, nullptr, nullptr,
                 [](ChipModel& m) {
                     EXPECT_TRUE(m.ReadProtected());  // RDP byte not 0xA5
                     EXPECT_TRUE(m.ProtectedSectors()[0]);
                     EXPECT_FALSE(m.ProtectedSectors()[1]);
                 }},
        // Erase.
        Exchange{"EraseGlobal", Cmd(0x43) + Bytes{0xFF, 0x00}, kAck2, After::Ready, nullptr, nullptr,
                 [](ChipModel& m) { EXPECT_TRUE(m.FlashBlank()); }},
        Exchange{"EraseGlobalChecksumWrong", Cmd(0x43) + Bytes{0xFF, 0x01}, Bytes{0x79, 0x1F}, After::Ready,
                 nullptr, nullptr, [](ChipModel& m) { EXPECT_FALSE(m.FlashBlank()); }},
        Exchange{"ErasePages0And2", Cmd(0x43) + WithSum({0x01, 0x00, 0x02}), kAck2, After::Ready, nullptr,
                 nullptr,
                 [](ChipModel& m) {
                     EXPECT_EQ(m.Flash()[0x001], 0xFF);
                     EXPECT_EQ(m.Flash()[0x401], 0x01);  // page 1 kept
                     EXPECT_EQ(m.Flash()[0x801], 0xFF);
                     EXPECT_EQ(m.Flash()[0xC01], 0x01);
                 }},
        Exchange{"ErasePageChecksumWrong", Cmd(0x43) + Bytes{0x00, 0x01, 0x00}, Bytes{0x79, 0x1F}},
        Exchange{"ErasePageBeyondFlash", Cmd(0x43) + WithSum({0x00, 0x80}), Bytes{0x79, 0x1F}},
        Exchange{"ExtendedEraseNotListed", Cmd(0x44), kNack},
        Exchange{"ExtendedEraseMass", Cmd(0x44) + Bytes{0xFF, 0xFF, 0x00}, kAck2, After::Ready, extended,
                 nullptr, [](ChipModel& m) { EXPECT_TRUE(m.FlashBlank()); }},
        Exchange{"ExtendedErasePage2", Cmd(0x44) + WithSum({0x00, 0x00, 0x00, 0x02}), kAck2, After::Ready,
                 extended, nullptr,
                 [](ChipModel& m) {
                     EXPECT_EQ(m.Flash()[0x801], 0xFF);
                     EXPECT_EQ(m.Flash()[0x401], 0x01);
                 }},
        Exchange{"ExtendedEraseTwoPages", Cmd(0x44) + WithSum({0x00, 0x01, 0x00, 0x01, 0x00, 0x03}), kAck2,
                 After::Ready, extended, nullptr,
                 [](ChipModel& m) {
                     EXPECT_EQ(m.Flash()[0x401], 0xFF);
                     EXPECT_EQ(m.Flash()[0x801], 0x01);
                     EXPECT_EQ(m.Flash()[0xC01], 0xFF);
                 }},
        Exchange{"ExtendedErasePageBeyondFlash", Cmd(0x44) + WithSum({0x00, 0x00, 0x01, 0x02}),
                 Bytes{0x79, 0x1F}, After::Ready, extended},
        Exchange{"ExtendedEraseChecksumWrong", Cmd(0x44) + Bytes{0x00, 0x00, 0x00, 0x02, 0x00},
                 Bytes{0x79, 0x1F}, After::Ready, extended},
        Exchange{"ExtendedEraseBankOnSingleBank", Cmd(0x44) + Bytes{0xFF, 0xFE, 0x01}, Bytes{0x79, 0x1F},
                 After::Ready, extended},
        Exchange{"ExtendedEraseBank2", Cmd(0x44) + Bytes{0xFF, 0xFD, 0x02}, kAck2, After::Ready,
                 [](ChipConfig& c) { c.UseExtendedErase(true); c.dualBank = true; },
                 [](ChipModel& m) { m.LoadFlash(0x10000, {0x42}); },
                 [](ChipModel& m) {
                     EXPECT_EQ(m.Flash()[0x001], 0x01);    // bank 1 kept
                     EXPECT_EQ(m.Flash()[0x10000], 0xFF);  // bank 2 erased
                 }},
        Exchange{"ExtendedEraseReservedCode", Cmd(0x44) + Bytes{0xFF, 0xF0, 0x0F}, Bytes{0x79, 0x1F},
                 After::Ready, extended},
        // Go.
        Exchange{"GoFlash", Cmd(0x21) + Addr(kFlash), Bytes{0x79, 0x79, 'g', 'o', '\r', '\n'}, After::App,
                 [](ChipConfig& c) { c.appGreeting = "go"; }},
        Exchange{"GoRamResets", Cmd(0x21) + Addr(0x20000200), kAck2, After::Resync},
        Exchange{"GoSystemMemoryRefused", Cmd(0x21) + Addr(0x1FFFF000), Bytes{0x79, 0x1F}},
        Exchange{"GoAddressChecksumWrong", Cmd(0x21) + Bytes{0x08, 0, 0, 0, 0x09}, Bytes{0x79, 0x1F}},
        // Protection.
        Exchange{"WriteProtectSectors0And3", Cmd(0x63) + WithSum({0x01, 0x00, 0x03}), kAck2, After::Resync,
                 nullptr, nullptr,
                 [](ChipModel& m) {
                     EXPECT_TRUE(m.ProtectedSectors()[0]);
                     EXPECT_FALSE(m.ProtectedSectors()[1]);
                     EXPECT_TRUE(m.ProtectedSectors()[3]);
                 }},
        Exchange{"WriteProtectChecksumWrong", Cmd(0x63) + Bytes{0x00, 0x01, 0x00}, Bytes{0x79, 0x1F}},
        Exchange{"WriteUnprotect", Cmd(0x73), kAck2, After::Resync, nullptr,
                 [](ChipModel& m) { m.SetWriteProtected(true); },
                 [](ChipModel& m) { EXPECT_FALSE(m.WriteProtected()); }},
        Exchange{"ReadoutProtect", Cmd(0x82), kAck2, After::Resync, nullptr, nullptr,
                 [](ChipModel& m) { EXPECT_TRUE(m.ReadProtected()); }},
        Exchange{"ReadoutUnprotectErasesFlash", Cmd(0x92), kAck2, After::Resync, nullptr, readProtected,
                 [](ChipModel& m) {
                     EXPECT_FALSE(m.ReadProtected());
                     EXPECT_TRUE(m.FlashBlank());
                 }},
        // With read-out protection only Get, Get Version, Get ID and Readout
        // Unprotect are served.
        Exchange{"ProtectedGet", Cmd(0x00), kGetReply, After::Ready, nullptr, readProtected},
        Exchange{"ProtectedGetId", Cmd(0x02), Bytes{0x79, 0x01, 0x04, 0x10, 0x79}, After::Ready, nullptr,
                 readProtected},
        Exchange{"ProtectedRead", Cmd(0x11), kNack, After::Ready, nullptr, readProtected},
        Exchange{"ProtectedWrite", Cmd(0x31), kNack, After::Ready, nullptr, readProtected},
        Exchange{"ProtectedGo", Cmd(0x21), kNack, After::Ready, nullptr, readProtected},
        Exchange{"ProtectedErase", Cmd(0x43), kNack, After::Ready, nullptr, readProtected},
        Exchange{"ProtectedExtendedErase", Cmd(0x44), kNack, After::Ready, extended, readProtected},
        Exchange{"ProtectedWriteProtect", Cmd(0x63), kNack, After::Ready, nullptr, readProtected},
        Exchange{"ProtectedWriteUnprotect", Cmd(0x73), kNack, After::Ready, nullptr, readProtected},
        Exchange{"ProtectedReadoutProtect", Cmd(0x82), kNack, After::Ready, nullptr, readProtected}),
    [](const ::testing::TestParamInfo<Exchange>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------

TEST(SimModel, SynchronisationIgnoresNoiseAndTakesLater0x7FAsCommand) {
    Bench b;
    // Noise before the sync byte is not answered.
    EXPECT_EQ(b.Talk({0x00, 0x55, 0xFF}), Bytes{});
    EXPECT_FALSE(b.chip.Synchronised());
    EXPECT_EQ(b.Talk({0x7F}), kAck);
    // A host that keeps sending 0x7F: the first is a command byte, the
    // second is not its complement.
    EXPECT_EQ(b.Talk({0x7F}), Bytes{});
    EXPECT_EQ(b.Talk({0x7F}), kNack);
    EXPECT_EQ(b.Talk({0x7F}), Bytes{});
    EXPECT_EQ(b.Talk({0x7F}), kNack);
}

TEST(SimModel, ProgrammingWithoutEraseOnlyClearsBits) {
    Bench b;
    b.chip.LoadFlash(0x2000, {0x0F, 0xFF, 0x00, 0x5A});
    b.Talk({0x7F});
    EXPECT_EQ(b.Talk(WriteCmd(kFlash + 0x2000, {0xF0, 0x3C, 0xFF, 0xFF})), (Bytes{0x79, 0x79, 0x79}));
    EXPECT_EQ(b.Talk(ReadCmd(kFlash + 0x2000, 4)), (Bytes{0x79, 0x79, 0x79, 0x00, 0x3C, 0x00, 0x5A}));
}

// Write protection: AN3155 returns no error for protected pages; the
// nackProtected variant refuses them.
struct ProtectCase {
    const char* name;
    bool nack;
    Bytes send;
    Bytes expect;
};
class SimWriteProtection : public ::testing::TestWithParam<ProtectCase> {};

TEST_P(SimWriteProtection, ProtectedPagesStayUnchanged) {
    const auto& p = GetParam();
    ChipConfig c;
    c.nackProtected = p.nack;
    Bench b(c);
    b.chip.ProtectedSectors()[0] = true;  // pages 0..3
    b.Talk({0x7F});
    EXPECT_EQ(b.Talk(p.send), p.expect);
    EXPECT_EQ(b.chip.Flash()[0x10], 0x10);  // protected page 0 untouched
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimWriteProtection,
    ::testing::Values(ProtectCase{"WriteAcked", false, WriteCmd(kFlash, {0, 0, 0, 0}), {0x79, 0x79, 0x79}},
                      ProtectCase{"WriteNacked", true, WriteCmd(kFlash, {0, 0, 0, 0}), {0x79, 0x79, 0x1F}},
                      ProtectCase{"PageEraseAcked", false, Cmd(0x43) + WithSum({0x00, 0x00}), kAck2},
                      ProtectCase{"PageEraseNacked", true, Cmd(0x43) + WithSum({0x00, 0x00}), {0x79, 0x1F}},
                      ProtectCase{"MassEraseAcked", false, Cmd(0x43) + Bytes{0xFF, 0x00}, kAck2},
                      ProtectCase{"MassEraseNacked", true, Cmd(0x43) + Bytes{0xFF, 0x00}, {0x79, 0x1F}}),
    [](const ::testing::TestParamInfo<ProtectCase>& i) { return std::string(i.param.name); });

TEST(SimModel, MassEraseSparesOnlyProtectedSectors) {
    Bench b;
    b.chip.ProtectedSectors()[1] = true;  // pages 4..7
    b.chip.LoadFlash(0x1000, {0x12});
    b.Talk({0x7F});
    EXPECT_EQ(b.Talk(Cmd(0x43) + Bytes{0xFF, 0x00}), kAck2);
    EXPECT_EQ(b.chip.Flash()[0x0005], 0xFF);
    EXPECT_EQ(b.chip.Flash()[0x1000], 0x12);
}

// ---------------------------------------------------------------------------
// Timing: the final ACK comes after the operation's time.

struct TimingCase {
    const char* name;
    std::function<void(sim::ChipTimings&)> set;
    Bytes send;
    Micros expectUs;  // from the last byte sent to the final ACK
};
class SimTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(SimTiming, FinalAckAfterOperationTime) {
    const auto& tc = GetParam();
    ChipConfig c;
    tc.set(c.timing);
    Bench b(c);
    b.Talk({0x7F});
    const Micros sent = b.t;
    auto out = b.TalkTimed(tc.send, 1000000);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().byte, 0x79);
    EXPECT_EQ(out.back().ready - sent, tc.expectUs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimTiming,
    ::testing::Values(
        TimingCase{"MassErase", [](sim::ChipTimings& t) { t.massEraseUs = 30000; },
                   Cmd(0x43) + Bytes{0xFF, 0x00}, 30000},
        TimingCase{"ThreePages", [](sim::ChipTimings& t) { t.pageEraseUs = 20000; },
                   Cmd(0x43) + WithSum({0x02, 0x04, 0x05, 0x06}), 60000},
        TimingCase{"Write256", [](sim::ChipTimings& t) { t.writeUsPer256 = 6656; },
                   WriteCmd(kFlash + 0x2000, Bytes(256, 0x00)), 6656},
        TimingCase{"Write64IsAQuarter", [](sim::ChipTimings& t) { t.writeUsPer256 = 6656; },
                   WriteCmd(kFlash + 0x2000, Bytes(64, 0x00)), 1664},
        TimingCase{"AnswerLatency", [](sim::ChipTimings& t) { t.answerUs = 150; }, Cmd(0x01), 150},
        TimingCase{"WriteUnprotect", [](sim::ChipTimings& t) { t.optionUs = 40000; }, Cmd(0x73), 40000},
        TimingCase{"ReadoutUnprotect",
                   [](sim::ChipTimings& t) {
                       t.optionUs = 40000;
                       t.massEraseUs = 30000;
                   },
                   Cmd(0x92), 70000}),
    [](const ::testing::TestParamInfo<TimingCase>& i) { return std::string(i.param.name); });

TEST(SimModel, BytesSentWhileBusyWaitForTheOperation) {
    ChipConfig c;
    c.timing.massEraseUs = 30000;
    Bench b(c);
    b.Talk({0x7F});
    auto out = b.TalkTimed(Cmd(0x43) + Bytes{0xFF, 0x00} + Cmd(0x01), 100000);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[1].byte, 0x79);               // erase done
    EXPECT_EQ(out[2].byte, 0x79);               // Get Version's ACK
    EXPECT_EQ(out[2].ready, out[1].ready);      // taken as the erase ended
}

TEST(SimModel, PacingGivesEveryByteItsTimeOnTheWire) {
    ChipConfig c;
    c.paceBaud = 115200;  // 11 bits: 95.5 us, counted as 96
    Bench b(c);
    b.chip.HostLine(0, 115200, 11);
    auto sync = b.TalkTimed({0x7F});
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_EQ(sync[0].ready, 96u + 96u);  // the 0x7F travels, then the ACK
    const Micros start = b.t;
    auto out = b.TalkTimed(ReadCmd(kFlash, 256));
    ASSERT_EQ(out.size(), 259u);
    // Nine request bytes arrive before the third ACK leaves.
    EXPECT_EQ(out[2].ready, start + 9 * 96 + 96);
    for (size_t i = 3; i < out.size(); ++i) EXPECT_EQ(out[i].ready - out[i - 1].ready, 96u);
}

// ---------------------------------------------------------------------------
// Reset and boot pins on the modem lines.

struct Wiring {
    sim::Wire reset, boot;
};
class SimPins : public ::testing::TestWithParam<Wiring> {};

// The line levels that make `w` active or not: {dtr, rts} as a pair of
// optional changes.
static void Drive(sim::Wire w, bool active, bool& dtr, bool& rts) {
    switch (w) {
        case sim::Wire::DtrHi: dtr = active; break;
        case sim::Wire::DtrLo: dtr = !active; break;
        case sim::Wire::RtsHi: rts = active; break;
        case sim::Wire::RtsLo: rts = !active; break;
        default: break;
    }
}

TEST_P(SimPins, ResetPulseStartsWhatTheBootPinSelects) {
    const auto w = GetParam();
    ChipConfig c;
    c.resetWire = w.reset;
    c.bootWire = w.boot;
    Bench b(c);
    bool dtr = false, rts = false;
    for (bool boot : {true, false}) {
        Drive(w.boot, boot, dtr, rts);
        Drive(w.reset, true, dtr, rts);
        b.Lines(dtr, rts);
        EXPECT_TRUE(b.chip.ResetPinActive());
        EXPECT_EQ(b.chip.CurrentMode(), ChipModel::Mode::Reset);
        EXPECT_EQ(b.Talk({0x7F}), Bytes{});  // nobody listens in reset
        Drive(w.reset, false, dtr, rts);
        b.Lines(dtr, rts);
        EXPECT_EQ(b.chip.CurrentMode(),
                  boot ? ChipModel::Mode::Bootloader : ChipModel::Mode::Application);
        EXPECT_EQ(b.chip.Resets().back().cause, "pin");
    }
}

INSTANTIATE_TEST_SUITE_P(Wires, SimPins,
                         ::testing::Values(Wiring{sim::Wire::DtrHi, sim::Wire::RtsHi},
                                           Wiring{sim::Wire::DtrLo, sim::Wire::RtsLo},
                                           Wiring{sim::Wire::RtsHi, sim::Wire::DtrLo},
                                           Wiring{sim::Wire::RtsLo, sim::Wire::DtrHi}),
                         [](const ::testing::TestParamInfo<Wiring>& i) {
                             return "Reset" + std::to_string(int(i.param.reset)) + "Boot" +
                                    std::to_string(int(i.param.boot));
                         });

TEST(SimModel, UnwiredPinsSitAtTheirStraps) {
    ChipConfig c;
    c.bootStrapBootloader = false;
    Bench b(c);
    b.Lines(true, true);
    b.Lines(false, false);
    EXPECT_EQ(b.chip.Resets().size(), 1u);  // only the power-on
    EXPECT_EQ(b.chip.CurrentMode(), ChipModel::Mode::Application);
}

TEST(SimModel, ResetDuringAnOperationDropsItsAnswerAndTheSync) {
    ChipConfig c;
    c.resetWire = sim::Wire::DtrHi;
    c.timing.massEraseUs = 30000;
    Bench b(c);
    b.Talk({0x7F});
    for (uint8_t x : Cmd(0x43) + Bytes{0xFF, 0x00}) b.chip.HostSend(b.t, x);
    b.chip.HostLines(b.t + 10000, true, false);   // reset at 10 ms
    b.chip.HostLines(b.t + 20000, false, false);  // released at 20 ms
    b.t += 100000;
    std::vector<ChipModel::OutByte> out;
    b.chip.TakeOutput(b.t, out);
    ASSERT_EQ(out.size(), 1u);  // the command ACK only
    EXPECT_FALSE(b.chip.Synchronised());
    EXPECT_EQ(b.Talk({0x7F}), kAck);
}

TEST(SimModel, BytesDuringStartUpAreLost) {
    ChipConfig c;
    c.timing.bootUs = 2000;
    Bench b(c);
    // Bytes during the start-up are not seen.
    b.chip.HostSend(500, 0x7F);
    b.t = 3000;
    EXPECT_EQ(b.Talk({}), Bytes{});
    EXPECT_EQ(b.Talk({0x7F}), kAck);
}

// ---------------------------------------------------------------------------
// The application.

TEST(SimModel, ApplicationGreetsAndEchoes) {
    ChipConfig c;
    c.bootStrapBootloader = false;
    c.appGreeting = "Hi";
    c.timing.appGreetingUs = 5000;
    Bench b(c);
    auto greet = b.TalkTimed({});
    ASSERT_EQ(greet.size(), 4u);
    EXPECT_EQ(greet[0].ready, 5000u);
    EXPECT_EQ(Bytes({greet[0].byte, greet[1].byte, greet[2].byte, greet[3].byte}),
              (Bytes{'H', 'i', '\r', '\n'}));
    EXPECT_EQ(b.Talk({'a', 0x7F, 0xE4}), (Bytes{'a', 0x7F, 0xE4}));
}

TEST(SimModel, ApplicationAtAnotherBaudRateIsGarbled) {
    ChipConfig c;
    c.bootStrapBootloader = false;
    c.appGreeting = "Hi";
    c.appBaud = 115200;
    Bench b(c);
    b.chip.HostLine(0, 9600, 10);
    const Bytes greet = b.Talk({'x'});
    ASSERT_EQ(greet.size(), 4u);
    EXPECT_NE(greet, (Bytes{'H', 'i', '\r', '\n'}));  // and 'x' got no echo
    b.chip.HostLine(b.t, 115200, 10);
    EXPECT_EQ(b.Talk({'x'}), Bytes{'x'});
}

TEST(SimModel, BootloaderKeepsTheBaudRateOfTheSyncByte) {
    Bench b;
    b.chip.HostLine(0, 115200, 11);
    EXPECT_EQ(b.Talk({0x7F}), kAck);
    b.chip.HostLine(b.t, 57600, 11);
    EXPECT_EQ(b.Talk(Cmd(0x01)), Bytes{});
    b.chip.HostLine(b.t, 115200, 11);
    EXPECT_EQ(b.Talk(Cmd(0x01)), kVersionReply);
}

TEST(SimModel, GoStartsTheApplicationAfterTheAck) {
    ChipConfig c;
    c.appGreeting = "up";
    Bench b(c);
    b.Talk({0x7F});
    EXPECT_EQ(b.Talk(Cmd(0x21) + Addr(kFlash)), (Bytes{0x79, 0x79, 'u', 'p', '\r', '\n'}));
    EXPECT_EQ(b.chip.Resets().back().cause, "go");
}

// ---------------------------------------------------------------------------
// Faults.

struct FaultCase {
    const char* name;
    std::function<void(sim::Faults&)> set;
    Bytes send;
    Bytes expect;
};
class SimFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimFaults, Misbehaves) {
    const auto& f = GetParam();
    Bench b;
    f.set(b.chip.Fault());
    EXPECT_EQ(b.Talk(f.send), f.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimFaults,
    ::testing::Values(
        FaultCase{"ZerosBeforeEveryAck", [](sim::Faults& f) { f.zerosBeforeAck = 2; },
                  Bytes{0x7F} + Cmd(0x01), Bytes{0, 0, 0x79, 0, 0, 0x79, 0x22, 0x00, 0x00, 0, 0, 0x79}},
        FaultCase{"ZerosBeforeSyncAckOnly",
                  [](sim::Faults& f) {
                      f.zerosBeforeAck = 1;
                      f.zerosCommand = 0x7F;
                  },
                  Bytes{0x7F} + Cmd(0x01), Bytes{0, 0x79} + kVersionReply},
        FaultCase{"ZerosBeforeFinalWriteAck",
                  [](sim::Faults& f) {
                      f.zerosBeforeAck = 1;
                      f.zerosCommand = 0x31;
                      f.zerosFinalOnly = true;
                  },
                  Bytes{0x7F} + WriteCmd(kFlash + 0x2000, {1, 2, 3, 4}), Bytes{0x79, 0x79, 0x79, 0x00, 0x79}},
        FaultCase{"NackReadAddress", [](sim::Faults& f) { f.nackReadAddress = kFlash; },
                  Bytes{0x7F} + Cmd(0x11) + Addr(kFlash), Bytes{0x79, 0x79, 0x1F}},
        FaultCase{"NackWriteAddress", [](sim::Faults& f) { f.nackWriteAddress = kFlash + 0x100; },
                  Bytes{0x7F} + Cmd(0x31) + Addr(kFlash + 0x100), Bytes{0x79, 0x79, 0x1F}},
        FaultCase{"NackWriteData", [](sim::Faults& f) { f.nackWriteData = kFlash + 0x200; },
                  Bytes{0x7F} + WriteCmd(kFlash + 0x200, {1, 2, 3, 4}), Bytes{0x79, 0x79, 0x79, 0x1F}},
        FaultCase{"NackCommand", [](sim::Faults& f) { f.nackCommands.insert(0x43); },
                  Bytes{0x7F} + Cmd(0x43), Bytes{0x79, 0x1F}},
        FaultCase{"MuteAfterBytes", [](sim::Faults& f) { f.muteAfterBytes = 5; },
                  Bytes{0x7F} + ReadCmd(kFlash, 8), Bytes{0x79, 0x79, 0x79, 0x79, 0x00}},
        FaultCase{"GetReplyCut",
                  [](sim::Faults& f) {
                      f.cutCommand = 0x00;
                      f.cutBytes = 6;
                  },
                  Bytes{0x7F} + Cmd(0x00), Bytes{0x79, 0x79, 0x0B, 0x22, 0x00, 0x01, 0x02}}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The commands that change the flash or its protection, acknowledged and
// then ended wrongly: refused, never answered, or answered without effect.

struct EndingRequest {
    const char* name;
    Bytes send;
    std::function<void(ChipConfig&)> config;
    std::function<void(ChipModel&)> setup;
    std::function<bool(const ChipModel&)> unchanged;
    bool resets;  // the chip restarts after it has answered
};

const EndingRequest kEndingRequests[] = {
    {"Erase", Cmd(0x43) + Bytes{0xFF, 0x00}, nullptr, nullptr,
     [](const ChipModel& m) { return !m.FlashBlank(); }, false},
    {"ErasePage", Cmd(0x43) + WithSum({0x00, 0x02}), nullptr, nullptr,
     [](const ChipModel& m) { return m.Flash()[0x801] == 0x01; }, false},
    {"ExtendedErase", Cmd(0x44) + Bytes{0xFF, 0xFF, 0x00}, extended, nullptr,
     [](const ChipModel& m) { return !m.FlashBlank(); }, false},
    {"ExtendedErasePage", Cmd(0x44) + WithSum({0x00, 0x00, 0x00, 0x02}), extended, nullptr,
     [](const ChipModel& m) { return m.Flash()[0x801] == 0x01; }, false},
    {"WriteProtect", Cmd(0x63) + WithSum({0x01, 0x00, 0x03}), nullptr, nullptr,
     [](const ChipModel& m) { return !m.WriteProtected(); }, true},
    {"WriteUnprotect", Cmd(0x73), nullptr, [](ChipModel& m) { m.SetWriteProtected(true); },
     [](const ChipModel& m) { return m.WriteProtected(); }, true},
    {"ReadoutProtect", Cmd(0x82), nullptr, nullptr, [](const ChipModel& m) { return !m.ReadProtected(); },
     true},
    {"ReadoutUnprotect", Cmd(0x92), nullptr, readProtected,
     [](const ChipModel& m) { return m.ReadProtected() && !m.FlashBlank(); }, true},
};

using Ending = sim::Faults::Ending;
class SimEndings : public ::testing::TestWithParam<std::tuple<EndingRequest, Ending>> {};

TEST_P(SimEndings, AckedThenRefusedSilentOrWithoutEffect) {
    const auto& [req, ending] = GetParam();
    ChipConfig cfg;
    if (req.config) req.config(cfg);
    Bench b(cfg);
    if (req.setup) req.setup(b.chip);
    b.chip.Fault().endings[req.send[0]] = ending;
    ASSERT_EQ(b.Talk({0x7F}), kAck);
    const Bytes expect = ending == Ending::Nack ? Bytes{0x79, 0x1F} : ending == Ending::Silence ? kAck : kAck2;
    EXPECT_EQ(b.Talk(req.send), expect);
    EXPECT_TRUE(req.unchanged(b.chip));
    EXPECT_EQ(b.chip.Commands().back().completed, ending == Ending::NoEffect);
    if (ending == Ending::NoEffect && req.resets) {
        EXPECT_EQ(b.Talk({0x7F}), kAck);  // restarted as after a real change
    } else {
        // Still synchronised and waiting for the next command (Get Version
        // is served under read-out protection too).
        EXPECT_EQ(b.Talk(Cmd(0x01)), kVersionReply);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimEndings,
    ::testing::Combine(::testing::ValuesIn(kEndingRequests),
                       ::testing::Values(Ending::Nack, Ending::Silence, Ending::NoEffect)),
    [](const ::testing::TestParamInfo<std::tuple<EndingRequest, Ending>>& i) {
        const Ending e = std::get<1>(i.param);
        return std::string(std::get<0>(i.param).name) +
               (e == Ending::Nack ? "Nack" : e == Ending::Silence ? "Silence" : "NoEffect");
    });

TEST(SimModel, AnEndingFaultLeavesOtherCommandsAlone) {
    Bench b;
    b.chip.Fault().endings[0x82] = Ending::Nack;
    b.chip.SetWriteProtected(true);
    b.Talk({0x7F});
    EXPECT_EQ(b.Talk(Cmd(0x73)), kAck2);
    EXPECT_FALSE(b.chip.WriteProtected());
}

// ---------------------------------------------------------------------------
// What the host sends is held in bounded queues.

// While the chip erases, the receiver keeps a few bytes; the rest is lost
// as in an overrun, and the chip goes on with what it kept.
TEST(SimModel, ReceiverOverrunWhileBusyLosesTheSurplus) {
    ChipConfig c;
    c.timing.massEraseUs = 30000;
    Bench b(c);
    b.Talk({0x7F});
    Bytes burst;
    for (int i = 0; i < 20; ++i) burst = burst + Cmd(0x01);
    const Bytes got = b.Talk(Cmd(0x43) + Bytes{0xFF, 0x00} + burst);
    constexpr size_t kept = ChipModel::kReceiveFifo / 2;  // whole Get Version requests
    Bytes expect = kAck2;
    for (size_t i = 0; i < kept; ++i) expect = expect + kVersionReply;
    EXPECT_EQ(got, expect);
    EXPECT_EQ(b.chip.BytesLost(), burst.size() - ChipModel::kReceiveFifo);
    EXPECT_EQ(b.Talk(Cmd(0x01)), kVersionReply);
}

// A host that writes faster than a paced line carries: what finds no room
// on the wire is dropped, and the room comes back as the bytes arrive.
TEST(SimModel, PacedWireHoldsABoundedBacklog) {
    ChipConfig c;
    c.paceBaud = 115200;
    Bench b(c);
    b.chip.HostLine(0, 115200, 11);
    for (size_t i = 0; i < ChipModel::kMaxOnTheWire + 100; ++i) b.chip.HostSend(0, 0x00);
    EXPECT_EQ(b.chip.RoomOnTheWire(), 0u);
    EXPECT_EQ(b.chip.BytesLost(), 100u);
    b.t = Micros(ChipModel::kMaxOnTheWire) * 96 + 1000;
    b.chip.RunUntil(b.t);
    EXPECT_EQ(b.chip.RoomOnTheWire(), ChipModel::kMaxOnTheWire);
    EXPECT_EQ(b.Talk({0x7F}), kAck);
}

TEST(SimModel, ReconfigureResizesAndPowerCycles) {
    Bench b;
    b.Talk({0x7F});
    ChipConfig c;
    c.flashSize = 64 * 1024;
    c.pageSize = 2048;
    b.chip.Reconfigure(c);
    EXPECT_EQ(b.chip.Flash().size(), 64u * 1024);
    EXPECT_TRUE(b.chip.FlashBlank());
    EXPECT_FALSE(b.chip.Synchronised());
    EXPECT_EQ(b.chip.ProtectedSectors().size(), 8u);  // 32 pages of 2 KiB, 4 per sector
}

// Each family's option block where the codec's facts place it, as the
// factory leaves it, with the read-out and write protection the chip's
// commands set folded in, complements and all.
TEST(SimModel, OptionBlockOfEachFamilyCarriesItsProtection) {
    struct Case {
        uint16_t pid;
        uint32_t base;
        uint32_t size;
        std::vector<std::string> allProtected;  // decoded fields with every sector protected
    };
    const Case cases[] = {
        {0x410, 0x1FFFF800, 16, {"WRP0=0x00", "WRP3=0x00"}},
        {0x444, 0x1FFFF800, 16, {"WRP0=0x00"}},
        {0x432, 0x1FFFF800, 16, {"WRP0=0x00", "WRP3=0x00"}},
        {0x413, 0x1FFFC000, 16, {"nWRP=0x000"}},
        {0x435, 0x1FFF7800, 0x28, {}},  // write protection by page areas: kept apart
        {0x466, 0x1FFF7800, 0x80, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        ChipConfig cfg;
        cfg.productId = c.pid;
        ChipModel chip(cfg);
        EXPECT_EQ(chip.Config().optionBase, c.base);
        EXPECT_EQ(chip.Config().optionSize, c.size);
        Bytes factory;
        ASSERT_TRUE(FactoryOptionBlock(c.pid, factory));
        EXPECT_EQ(chip.OptionBytes(), factory);
        EXPECT_EQ(chip.RdpLevel(), 0);

        chip.SetReadProtected(true);
        chip.SetWriteProtected(true);
        EXPECT_EQ(chip.RdpLevel(), 1);
        TOptionReport report;
        std::string error;
        ASSERT_TRUE(DecodeOptionBlock(c.pid, chip.OptionBytes(), report, error)) << error;
        EXPECT_TRUE(report.Checks.empty()) << report.Checks.front();  // every complement written with it
        for (const std::string& field : c.allProtected)
            EXPECT_NE(std::find(report.Fields.begin(), report.Fields.end(), field), report.Fields.end()) << field;

        chip.SetReadProtected(false);
        chip.SetWriteProtected(false);
        EXPECT_EQ(chip.OptionBytes(), factory);
    }
}

// A block written at level 2 takes the bootloader away: the next start,
// whatever the boot pin says, is the application's.
TEST(SimModel, RdpLevel2EndsTheBootloaderForGood) {
    ChipConfig cfg;
    cfg.productId = 0x466;
    Bench b(cfg);
    ASSERT_EQ(b.Talk({0x7F}), kAck);
    Bytes block;
    ASSERT_TRUE(FactoryOptionBlock(0x466, block));
    block[0] = 0xCC;  // RDP level 2, and its inverse
    block[4] = 0x33;
    const Bytes answer = b.Talk(WriteCmd(0x1FFF7800, block));
    // The write acknowledged, then the restart: the application greets.
    ASSERT_GE(answer.size(), 3u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 3), (Bytes{0x79, 0x79, 0x79}));
    EXPECT_EQ(std::string(answer.begin() + 3, answer.end()), b.chip.Config().appGreeting + "\r\n");
    EXPECT_EQ(b.chip.RdpLevel(), 2);
    EXPECT_EQ(b.chip.CurrentMode(), ChipModel::Mode::Application);
    EXPECT_EQ(b.chip.Resets().back().cause, "command");
}
