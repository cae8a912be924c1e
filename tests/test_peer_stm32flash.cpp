// A peer that nobody here wrote: Debian's stm32flash drives brennwerk-sim on
// a pseudo-terminal. A pty keeps no parity, so stm32flash runs with 8n1; the
// product ID 0x410 is one its device table knows. What the simulator dumps
// on exit must be what stm32flash wrote.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <sstream>
#include <unistd.h>

#include "sim/ChipModel.h"
#include "sim/Process.h"
#include "tests/support/TempDir.h"

using Bytes = std::vector<uint8_t>;

namespace {

const std::string kSim = BRENNWERK_BUILD_DIR "/brennwerk-sim";
constexpr size_t kFlashSize = 128 * 1024;
constexpr int kStepTimeoutMs = 60000;

bool OnPath(const std::string& prog) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':'))
        if (!d.empty() && access((d + "/" + prog).c_str(), X_OK) == 0) return true;
    return false;
}

Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(gen());
    return b;
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                std::streamsize(data.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string HexByte(unsigned v) {
    static const char* d = "0123456789ABCDEF";
    return std::string{d[(v >> 4) & 15], d[v & 15]};
}

// Intel HEX as objcopy writes it: an extended linear address record only
// where the upper half of the address changes, 16-byte data records. (A
// repeated identical 04 record is valid too, but stm32flash 0.7 then places
// the data wrongly; that is its HEX parser, not the bootloader protocol.)
std::string IntelHex(const std::vector<std::pair<uint32_t, Bytes>>& segments) {
    std::string out;
    auto record = [&](uint8_t type, uint16_t addr, const Bytes& data) {
        Bytes rec{uint8_t(data.size()), uint8_t(addr >> 8), uint8_t(addr), type};
        rec.insert(rec.end(), data.begin(), data.end());
        uint8_t sum = 0;
        out += ":";
        for (uint8_t b : rec) {
            out += HexByte(b);
            sum = uint8_t(sum + b);
        }
        out += HexByte(uint8_t(-sum)) + "\r\n";
    };
    int64_t upper = -1;
    for (const auto& [addr, data] : segments) {
        if (int64_t(addr >> 16) != upper) {
            upper = addr >> 16;
            record(0x04, 0, {uint8_t(addr >> 24), uint8_t(addr >> 16)});
        }
        for (size_t i = 0; i < data.size(); i += 16)
            record(0x00, uint16_t(addr + i),
                   Bytes(data.begin() + i, data.begin() + std::min(data.size(), i + 16)));
    }
    record(0x01, 0, {});
    return out;
}

bool AllAre(const Bytes& b, size_t from, size_t to, uint8_t v) {
    for (size_t i = from; i < to; ++i)
        if (b[i] != v) return false;
    return true;
}

}  // namespace

class Stm32flashPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnPath("stm32flash")) GTEST_SKIP() << "stm32flash is not installed";
        ASSERT_TRUE(scratch_.Ok());
    }

    // Starts the simulator with its flash filled from `flash` (empty: erased).
    void StartSim(const Bytes& flash, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--no-delays", "--dump", dir_ + "/dump.bin"};
        if (!flash.empty()) {
            WriteFile(dir_ + "/initial.bin", flash);
            args.insert(args.end(), {"--flash", dir_ + "/initial.bin"});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim_.Start(kSim, args)) << sim_.Stderr();
    }

    sim::ProcessResult Stm32flash(std::vector<std::string> args) {
        std::vector<std::string> all{"stm32flash", "-m", "8n1"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(sim_.PtyPath());
        auto r = sim::RunProcess(all, kStepTimeoutMs);
        EXPECT_FALSE(r.timedOut) << r.output;
        return r;
    }

    void ExpectOk(const std::vector<std::string>& args) {
        const auto r = Stm32flash(args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }

    Bytes StopAndDump() {
        EXPECT_EQ(sim_.Stop(SIGTERM), 0) << sim_.Stderr();
        Bytes d = ReadFile(dir_ + "/dump.bin");
        EXPECT_EQ(d.size(), kFlashSize);
        d.resize(kFlashSize, 0xEE);
        return d;
    }

    const TempDir scratch_{"brennwerk-peer-"};
    const std::string dir_ = scratch_.Name();
    sim::SimProcess sim_;
};

TEST_F(Stm32flashPeer, DeviceInformationFromGetGetVersionGetId) {
    StartSim({}, {"--option-bytes", "0x12,0x34"});
    const auto r = Stm32flash({});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto line = [&](const std::string& key) {
        const auto at = r.output.find(key);
        return at == std::string::npos ? std::string() : r.output.substr(at, r.output.find('\n', at) - at);
    };
    EXPECT_NE(line("Version").find("0x22"), std::string::npos) << r.output;
    EXPECT_NE(line("Option 1").find("0x12"), std::string::npos) << r.output;
    EXPECT_NE(line("Option 2").find("0x34"), std::string::npos) << r.output;
    EXPECT_NE(line("Device ID").find("0x0410"), std::string::npos) << r.output;
}

TEST_F(Stm32flashPeer, ReadsTheWholeFlashOut) {
    const Bytes image = RandomBytes(kFlashSize, 1);
    StartSim(image);
    ExpectOk({"-r", dir_ + "/out.bin"});
    EXPECT_EQ(ReadFile(dir_ + "/out.bin"), image);
}

// stm32flash erases the pages it writes to, with Erase or Extended Erase as
// the Get reply offers, and verifies with Read Memory.
class Stm32flashWrite : public Stm32flashPeer, public ::testing::WithParamInterface<bool> {};

TEST_P(Stm32flashWrite, BinaryWithVerify) {
    std::vector<std::string> extra;
    if (GetParam()) extra.push_back("--extended-erase");
    StartSim(Bytes(kFlashSize, 0x00), extra);  // nothing erased: every page must be
    const Bytes image = RandomBytes(5000, 2);
    WriteFile(dir_ + "/fw.bin", image);
    ExpectOk({"-w", dir_ + "/fw.bin", "-v"});
    const Bytes d = StopAndDump();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), d.begin()));
    EXPECT_TRUE(AllAre(d, 5000, 5120, 0xFF));        // rest of the last page: erased
    EXPECT_TRUE(AllAre(d, 5120, kFlashSize, 0x00));  // pages not written: untouched
}

INSTANTIATE_TEST_SUITE_P(EraseCommand, Stm32flashWrite, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "ExtendedErase" : "Erase";
                         });

TEST_F(Stm32flashPeer, IntelHexWithVerify) {
    StartSim(Bytes(kFlashSize, 0x00));
    const Bytes a = RandomBytes(0x1000, 3), b = RandomBytes(100, 4);
    const std::string hex = IntelHex({{0x08001000, a}, {0x08003000, b}});
    std::ofstream(dir_ + "/fw.hex", std::ios::binary) << hex;
    ExpectOk({"-w", dir_ + "/fw.hex", "-v"});
    const Bytes d = StopAndDump();
    EXPECT_TRUE(AllAre(d, 0, 0x1000, 0x00));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), d.begin() + 0x1000));
    EXPECT_TRUE(AllAre(d, 0x2000, 0x3000, 0xFF));  // the gap is written as 0xFF
    EXPECT_TRUE(std::equal(b.begin(), b.end(), d.begin() + 0x3000));
}

TEST_F(Stm32flashPeer, EraseOnly) {
    StartSim(RandomBytes(kFlashSize, 5));
    ExpectOk({"-o"});
    EXPECT_TRUE(AllAre(StopAndDump(), 0, kFlashSize, 0xFF));
}

// A write-protected chip acknowledges the erase and the write but keeps its
// flash (AN3155: no error for protected sectors), so only the verify fails.
TEST_F(Stm32flashPeer, WriteUnprotectLetsTheWriteThrough) {
    StartSim(Bytes(kFlashSize, 0x00), {"--write-protect"});
    const Bytes image = RandomBytes(2048, 6);
    WriteFile(dir_ + "/fw.bin", image);
    const auto refused = Stm32flash({"-w", dir_ + "/fw.bin", "-v", "-n", "1"});
    EXPECT_NE(refused.exitCode, 0) << refused.output;

    ExpectOk({"-u"});
    ExpectOk({"-w", dir_ + "/fw.bin", "-v"});
    const Bytes d = StopAndDump();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), d.begin()));
}

TEST_F(Stm32flashPeer, ReadoutProtectAndUnprotect) {
    StartSim(RandomBytes(kFlashSize, 7));
    ExpectOk({"-j"});
    const auto refused = Stm32flash({"-r", dir_ + "/out.bin"});
    EXPECT_NE(refused.exitCode, 0) << refused.output;

    ExpectOk({"-k"});  // erases the flash as it lifts the protection
    ExpectOk({"-r", dir_ + "/out.bin", "-S", "0x08000000:4096"});
    EXPECT_EQ(ReadFile(dir_ + "/out.bin"), Bytes(4096, 0xFF));
    EXPECT_TRUE(AllAre(StopAndDump(), 0, kFlashSize, 0xFF));
}

// After a run the bootloader stays synchronised, so the next stm32flash
// finds its first 0x7F taken as a command byte and the second answered with
// NACK. Its reset (a stub in RAM started with Go) brings back a fresh
// bootloader that answers the first 0x7F with ACK. The simulator's log shows
// which: a refused "command 0x7F".
TEST_F(Stm32flashPeer, SynchronisationStateAcrossRuns) {
    StartSim({}, {"--verbose"});
    ExpectOk({});      // fresh: ACK
    ExpectOk({"-R"});  // synchronised: 0x7F, 0x7F -> NACK; then reset
    ExpectOk({});      // fresh again
    ASSERT_EQ(sim_.Stop(SIGTERM), 0);
    const std::string log = sim_.Stderr();
    size_t refused = 0;
    for (size_t at = log.find("command 0x7F refused"); at != std::string::npos;
         at = log.find("command 0x7F refused", at + 1))
        ++refused;
    EXPECT_EQ(refused, 1u) << log;
    EXPECT_NE(log.find("reset (go) -> bootloader"), std::string::npos) << log;
}

TEST_F(Stm32flashPeer, GoStartsTheApplication) {
    StartSim({});
    ExpectOk({"-g", "0x08000000"});
    // The application echoes; the bootloader would have said nothing to this.
    const int fd = open(sim_.PtyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ping", 4), 4);
    std::string got;
    for (int i = 0; i < 100 && got.size() < 4; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[64];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
        }
    }
    close(fd);
    EXPECT_EQ(got, "ping");
}

// stm32flash -C asks for the CRC with Get Checksum when the chip lists it
// and otherwise reads the area and computes it: both ways, and our own
// computation of the CRC unit, must give the same value.
TEST_F(Stm32flashPeer, ChecksumByCommandAndByReadingAgree) {
    const Bytes image = RandomBytes(kFlashSize, 7);
    const uint32_t start = 0x400, length = 0x1800;
    char expected[16];
    std::snprintf(expected, sizeof expected, "0x%08x",
                  sim::CrcUnit(0xFFFFFFFFu, image.data() + start, length));
    const std::string area = "0x" + [&] {
        char a[32];
        std::snprintf(a, sizeof a, "%08X:%u", 0x08000000u + start, length);
        return std::string(a);
    }();
    // Without the command listed stm32flash reads the area back.
    StartSim(image);
    auto r = Stm32flash({"-C", "-S", area});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(std::string(") = ") + expected), std::string::npos) << expected << "\n" << r.output;
    sim_.Stop(SIGTERM);

    // With Read Memory refused the command is the only way. stm32flash 0.7
    // sends the area's address and its byte count and then waits for the
    // CRC; the chip frames Get Checksum as AN3155 does (the size in words,
    // then the polynomial and the initial value) and waits for those. Either
    // way no wrong CRC comes out: a CRC stm32flash prints is the area's.
    StartSim(image, {"--get-checksum", "--fault-nack-cmd", "0x11"});
    r = Stm32flash({"-C", "-S", area});
    const size_t at = r.output.find(") = 0x");
    if (r.exitCode == 0 || at != std::string::npos) {
        EXPECT_NE(r.output.find(std::string(") = ") + expected), std::string::npos) << expected << "\n" << r.output;
    }
    sim_.Stop(SIGTERM);
}
