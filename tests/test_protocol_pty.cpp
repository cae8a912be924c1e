// End to end over a real pseudo-terminal: brennwerk-sim serves the virtual
// chip in real time, and the port is reached as a user reaches a board,
// through ports/COM<n> beside the executable.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/ComPort.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "core/Status.h"
#include "platform/Paths.h"
#include "sim/Process.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCom = 11;

class LoLevelOverPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.Ok());
        platform::SetExecutableDirForTesting(dir_.string());
        ClearIniRec();
        IniRec.Flash = 0x08000000;
        ReadBase = 0x08000000;
    }
    void TearDown() override {
        port_.Close();
        sim_.Stop(SIGTERM);
        platform::SetExecutableDirForTesting("");
    }

    // Starts the simulator with `args` and opens the port on it as the
    // window would: 8 data bits, no parity yet (ConnectBootloader sets it).
    void Start(std::vector<std::string> args) {
        args.insert(args.end(), {"--link-com", std::to_string(kCom), "--link-dir", dir_.string()});
        ASSERT_TRUE(sim_.Start(std::string(BRENNWERK_BUILD_DIR) + "/brennwerk-sim", args)) << sim_.Stderr();
        port_.SetPort(kCom);
        port_.SetBaud(115200);
        ASSERT_TRUE(port_.Open());
    }

    const TempDir scratch_{"brennwerk-proto-"};
    const fs::path dir_ = scratch_.Path();
    sim::SimProcess sim_;
    TComPort port_;
};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST_F(LoLevelOverPty, ConnectIdentifyWriteReadErase) {
    Start({});
    ASSERT_TRUE(ConnectBootloader(port_)) << LastMsg;
    EXPECT_EQ(LastMsg.rfind("verbunden beim 1. Sync, nach ", 0), 0u) << LastMsg;
    EXPECT_EQ(port_.Parity(), 2);

    std::string reply;
    GetCommands(port_, reply);
    EXPECT_EQ(Bytes(reply), (std::vector<uint8_t>{0x79, 0x0B, 0x22, 0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x43,
                                                  0x63, 0x73, 0x82, 0x92, 0x79}));
    GetChipId(port_, reply);
    EXPECT_EQ(Bytes(reply), (std::vector<uint8_t>{0x79, 0x01, 0x04, 0x10, 0x79}));
    GetVersion(port_, reply);
    EXPECT_EQ(Bytes(reply), (std::vector<uint8_t>{0x79, 0x22, 0x00, 0x00, 0x79}));

    // Four blocks: three full ones and a short one at the end.
    const uint32_t len = 3 * 256 + 64;
    for (uint32_t k = 0; k < len; ++k) ImageBuf[k] = uint8_t(k * 31 + 7);
    std::string msg;
    for (uint32_t off = 0; off < len; off += 256) {
        const int32_t n = int32_t(std::min<uint32_t>(256, len - off));
        ASSERT_TRUE(WriteMemory(port_, off, n, msg)) << msg << " at " << off;
    }
    std::memset(ReadBuf, 0, len + 16);
    for (uint32_t off = 0; off < len; off += 256) {
        const int32_t n = int32_t(std::min<uint32_t>(256, len - off));
        ASSERT_TRUE(ReadMemory(port_, 0x08000000 + off, n, msg)) << msg << " at " << off;
    }
    EXPECT_EQ(std::memcmp(ReadBuf, ImageBuf, len), 0);

    NullStatusBar status;
    LastMsg = "vorher";
    ASSERT_TRUE(EraseMemory(port_, 0, 128, status)) << LastMsg;
    EXPECT_EQ(LastMsg, "vorher");
    ASSERT_TRUE(ReadMemory(port_, 0x08000000, 256, msg)) << msg;
    for (int k = 0; k < 256; ++k) ASSERT_EQ(ReadBuf[k], 0xFF) << k;

    // Still in the bootloader, no reset line: a new connect meets a
    // synchronised chip and counts its NACK as success.
    ASSERT_TRUE(ConnectBootloader(port_));
    EXPECT_EQ(LastMsg.rfind("Antwort 1F beim 2. Sync, nach ", 0), 0u) << LastMsg;
}

TEST_F(LoLevelOverPty, PageWiseExtendedErase) {
    Start({"--extended-erase", "--pid", "0x413"});
    ASSERT_TRUE(ConnectBootloader(port_)) << LastMsg;
    std::string reply;
    GetChipId(port_, reply);
    EXPECT_EQ(Bytes(reply), (std::vector<uint8_t>{0x79, 0x01, 0x04, 0x13, 0x79}));

    for (uint32_t k = 0; k < 3 * 1024; ++k) ImageBuf[k] = 0x5A;
    std::string msg;
    for (uint32_t off = 0; off < 3 * 1024; off += 256) ASSERT_TRUE(WriteMemory(port_, off, 256, msg)) << msg;

    NullStatusBar status;
    ASSERT_TRUE(ExtendedErase(port_, 2, 2, status)) << LastMsg;
    EXPECT_EQ(LastMsg.rfind("größte Löschzeit: ", 0), 0u) << LastMsg;
    EXPECT_EQ(status.Text(), "Lösche Page 1");
    for (uint32_t page = 0; page < 3; ++page) {
        ASSERT_TRUE(ReadMemory(port_, 0x08000000 + page * 1024 + 1020, 4, msg)) << msg;
        EXPECT_EQ(ReadBuf[page * 1024 + 1020], page < 2 ? 0xFF : 0x5A) << page;
    }

    ASSERT_TRUE(ExtendedErase(port_, 0, 0, status)) << LastMsg;
    ASSERT_TRUE(ReadMemory(port_, 0x08000000 + 2 * 1024, 4, msg)) << msg;
    EXPECT_EQ(ReadBuf[2 * 1024], 0xFF);
}

}  // namespace
