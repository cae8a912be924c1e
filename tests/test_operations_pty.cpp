// One full cycle over a real pseudo-terminal against brennwerk-sim: erase,
// program an Intel HEX file, verify, blank check, and the simulator's flash
// dump compared with the image.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

#include "core/Algorithmen.h"
#include "core/ComPort.h"
#include "core/Inifile.h"
#include "core/LoLevel.h"
#include "core/TextUtil.h"
#include "platform/Paths.h"
#include "sim/Process.h"
#include "tests/support/Recorders.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Intel HEX with an extended linear address record and 16-byte data records.
std::string HexFile(uint32_t address, const std::vector<uint8_t>& data) {
    std::string out;
    auto record = [&](uint8_t type, uint16_t addr, const uint8_t* bytes, size_t n) {
        uint8_t sum = uint8_t(n) + uint8_t(addr >> 8) + uint8_t(addr) + type;
        out += ":" + Hex2(uint8_t(n)) + HexN(addr, 4) + Hex2(type);
        for (size_t i = 0; i < n; ++i) {
            out += Hex2(bytes[i]);
            sum += bytes[i];
        }
        out += Hex2(uint8_t(0x100 - sum)) + "\r\n";
    };
    uint32_t upper = 0xFFFFFFFF;
    for (size_t i = 0; i < data.size(); i += 16) {
        const uint32_t a = address + uint32_t(i);
        if ((a >> 16) != upper) {
            upper = a >> 16;
            const uint8_t u[2] = {uint8_t(upper >> 8), uint8_t(upper)};
            record(4, 0, u, 2);
        }
        record(0, uint16_t(a), data.data() + i, std::min<size_t>(16, data.size() - i));
    }
    record(1, 0, nullptr, 0);
    return out;
}

TEST(AlgorithmenOverPty, EraseProgramVerifyBlankCheck) {
    const TempDir scratch("brennwerk-ops-");
    ASSERT_TRUE(scratch.Ok());
    const fs::path dir = scratch.Path();
    const std::string dump = (dir / "dump.bin").string();

    // Start with a dirty chip so that the erase has work to do.
    std::vector<uint8_t> dirt(0x20000, 0x00);
    std::ofstream(dir / "dirt.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(dirt.data()), std::streamsize(dirt.size()));

    sim::SimProcess simProc;
    ASSERT_TRUE(simProc.Start(BRENNWERK_BUILD_DIR "/brennwerk-sim",
                              {"--link-com", "5", "--link-dir", dir.string(), "--extended-erase",
                               "--flash", (dir / "dirt.bin").string(), "--dump", dump,
                               "--no-delays"}))
        << simProc.Stderr();
    platform::SetExecutableDirForTesting(dir.string());

    std::mt19937 rng(7);
    std::vector<uint8_t> data(0x1234);
    for (auto& b : data) b = uint8_t(rng());
    const std::string hex = (dir / "fw.hex").string();
    std::ofstream(hex, std::ios::binary) << HexFile(0x08000000, data);

    ClearIniRec();
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = 0x1FFFF;
    IniRec.PageNum = 128;
    IniRec.ResetNum = 0;  // a pty has no modem lines
    IniRec.BootNum = 0;

    RecordingStatus status;
    TJob job;
    std::string result, msg;
    {
        TComPort port;
        port.SetPort(5);
        port.SetBaud(115200);
        port.SetParity(2);
        ASSERT_TRUE(port.Open());

        result = EraseChip(port, 2, 8, status, job).Text;  // page by page, the first eight pages
        EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, größte Löschzeit: ", 0), 0u) << result;
        result = EraseChip(port, 0, IniRec.PageNum, status, job).Text;
        EXPECT_EQ(result.rfind("OK, Chip ist gelöscht, ", 0), 0u) << result;

        result = BlankCheck(port, status, job).Text;
        EXPECT_EQ(result, "Chip ist leer bis $00020000");

        ASSERT_TRUE(LoadImageFile(hex, msg)) << msg;
        EXPECT_EQ(msg, "4660 Bytes geladen, nach 294 Zeilen");
        ASSERT_TRUE(ConnectBootloader(port)) << LastMsg;
        result = ProgramImage(port, status, job).Text;
        EXPECT_EQ(result, "..ende, programmiert bis 00001233");
        result = VerifyImage(port, status, job).Text;
        EXPECT_EQ(result, "..ende, verifiziert bis $00001233");

        result = BlankCheck(port, status, job).Text;
        EXPECT_EQ(result.rfind("Chip nicht leer bei $", 0), 0u) << result;
    }
    EXPECT_EQ(simProc.Stop(SIGTERM), 0) << simProc.Stderr();
    platform::SetExecutableDirForTesting("");

    std::ifstream in(dump, std::ios::binary);
    const std::vector<uint8_t> flash((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    ASSERT_EQ(flash.size(), 0x20000u);
    EXPECT_TRUE(std::equal(ImageBuf, ImageBuf + flash.size(), flash.begin()));
    EXPECT_FALSE(fs::exists(dir / "ports" / "COM5"));  // the simulator removed its link
}

}  // namespace
