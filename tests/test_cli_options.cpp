// options read and options write end to end against brennwerk-sim, per
// family, with the simulator's log of what reached the chip: the block read
// at the family's address, fields changed by name and the block written
// back, the chip's restart and the read-back, what the chip's protection
// then does, and RDP level 2 refused unless it is asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/support/CliFolder.h"

namespace fs = std::filesystem;

namespace {

using clitest::ReadBytes;
using clitest::WriteBytes;

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool HasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class CliOptions : public clitest::CliFolder {
protected:
    CliOptions() : CliFolder("brennwerk-clio-") {}

    void StartSim(const std::string& pid, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--pid", pid, "--dump", File("dump.bin"), "--no-delays", "--verbose"};
        args.insert(args.end(), extra.begin(), extra.end());
        LaunchSim(1, args);
    }
    std::string StopSim() {
        sims_.back()->Stop(SIGTERM);
        std::string log = sims_.back()->Stderr();
        sims_.clear();
        return log;
    }
    clitest::CliResult Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", "1", "-q"});
        return RunCli(args);
    }
};

struct FamilyCase {
    const char* family;
    const char* pid;
    const char* address;  // of the option block
    int length;
    std::vector<std::string> fields;  // NAME=VALUE to write
    const char* changes;              // as the result names them
    std::vector<std::string> after;   // lines options read shows then
    const char* dump;                 // the first dump line then
    const char* warning;              // on stderr, or empty
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.family; }

class CliOptionFamilies : public CliOptions, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(CliOptionFamilies, ReadWrittenByNameAndReadBack) {
    const FamilyCase& c = GetParam();
    StartSim(c.pid);
    clitest::CliResult r = Cli({"options", "read"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.out, std::string("Optionsbytes ") + c.family + " bei $" + c.address + ", RDP-Stufe 0")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "RDP=0xAA (Stufe 0)") || HasLine(r.out, "RDP=0xA5 (Stufe 0)")) << r.out;

    std::vector<std::string> write{"options", "write"};
    write.insert(write.end(), c.fields.begin(), c.fields.end());
    r = Cli(write);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, std::string("OK, Optionsbytes geschrieben: ") + c.changes + "\n");
    EXPECT_EQ(r.err, std::string(c.warning));

    r = Cli({"options", "read"});
    EXPECT_EQ(r.code, 0) << r.out;
    for (const std::string& line : c.after) EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
    EXPECT_TRUE(HasLine(r.out, c.dump)) << r.out;

    // What reached the chip: the block read, written back whole at the
    // family's address, the restart that loads it, the read-back.
    const std::string log = StopSim();
    const std::string block = std::string(" at ") + c.address + ", " + std::to_string(c.length) + " bytes";
    EXPECT_EQ(CountOf(log, "command 0x31 done" + block), 1u) << log;
    EXPECT_EQ(CountOf(log, "command 0x11 done" + block), 4u) << log;
    EXPECT_EQ(CountOf(log, "reset (command) -> bootloader"), 1u) << log;
}

const FamilyCase kFamilies[] = {
    {"STM32F1", "410", "1FFFF800", 16, {"WDG_SW=0", "data0=0x12"}, "WDG_SW 1 -> 0, Data0 0xFF -> 0x12",
     {"WDG_SW=0", "Data0=0x12", "nRST_STOP=1"}, "1FFFF800  A5 5A FE 01 12 ED FF 00 FF 00 FF 00 FF 00 FF 00", ""},
    {"STM32F0", "440", "1FFFF800", 16, {"nRST_STOP=0"}, "nRST_STOP 1 -> 0", {"nRST_STOP=0", "WDG_SW=1"},
     "1FFFF800  AA 55 FD 02 FF 00 FF 00 FF 00 FF 00 FF 00 FF 00", ""},
    {"STM32F3", "422", "1FFFF800", 16, {"SRAM_PE=0", "WRP1=0xF0"}, "SRAM_PE 1 -> 0, WRP1 0xFF -> 0xF0",
     {"SRAM_PE=0", "WRP1=0xF0"}, "1FFFF800  AA 55 BF 40 FF 00 FF 00 FF 00 F0 0F FF 00 FF 00", ""},
    {"STM32F4", "413", "1FFFC000", 16, {"BOR_LEV=1"}, "BOR_LEV 3 -> 1", {"BOR_LEV=1", "WDG_SW=1"},
     "1FFFC000  F5 AA FF FF FF FF FF FF FF FF FF FF FF FF FF FF", ""},
    {"STM32L4", "435", "1FFF7800", 40, {"BOR_LEV=2", "IWDG_SW=0"}, "BOR_LEV 0 -> 2, IWDG_SW 1 -> 0",
     {"BOR_LEV=2", "IWDG_SW=0", "nBOOT0=1"}, "1FFF7800  AA FA EE FF 55 05 11 00 FF FF FF FF 00 00 00 00", ""},
    {"STM32G0", "466", "1FFF7800", 128, {"nBOOT0=0"}, "nBOOT0 1 -> 0", {"nBOOT0=0", "nBOOT_SEL=1"},
     "1FFF7800  AA FE FF FB 55 01 00 04 FF FF FF FF 00 00 00 00",
     "Achtung: Mit nBOOT_SEL=1 und nBOOT0=0 startet der Chip unabhängig vom BOOT0-Pin nie mehr das Programm "
     "im Flash\n"},
};

INSTANTIATE_TEST_SUITE_P(Families, CliOptionFamilies, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.family); });

TEST_F(CliOptions, RdpLevel2OnlyWhenAskedFor) {
    StartSim("466");
    for (const char* value : {"RDP=2", "rdp=0xcc"}) {
        const clitest::CliResult r = Cli({"options", "write", value});
        EXPECT_EQ(r.code, 2) << value;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--allow-rdp-level-2"), std::string::npos) << r.err;
    }
    std::string log = StopSim();
    EXPECT_EQ(log.find("opened"), std::string::npos) << "refused before the port is opened";

    // Asked for: the chip takes level 2 and never starts its bootloader again.
    StartSim("466");
    clitest::CliResult r = Cli({"options", "write", "--allow-rdp-level-2", "RDP=2"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "OK, Optionsbytes geschrieben: RDP 0xAA -> 0xCC, RDP-Stufe 2: der Bootlader antwortet nicht mehr\n");
    EXPECT_NE(r.err.find("RDP-Stufe 2: der Chip ist danach für immer gesperrt"), std::string::npos) << r.err;
    r = Cli({"info"});
    EXPECT_EQ(r.code, 4) << r.out;
    log = StopSim();
    EXPECT_NE(log.find("reset (command) -> application"), std::string::npos) << log;
}

TEST_F(CliOptions, Level1ProtectsTheFlashAndTheWayBackErasesIt) {
    std::vector<uint8_t> image(0x20000, 0x5A);
    WriteBytes(dir_ / "image.bin", image);
    StartSim("410", {"--flash", File("image.bin")});
    clitest::CliResult r = Cli({"options", "write", "RDP=1"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "OK, Optionsbytes geschrieben: RDP 0xA5 -> 0xBB, Ausleseschutz aktiv\n");
    EXPECT_NE(r.err.find("RDP-Stufe 1"), std::string::npos) << r.err;
    r = Cli({"options", "read"});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, "Optionsbytes nicht gelesen: NAK auf Lesekommando \n");
    r = Cli({"unprotect", "read"});
    EXPECT_EQ(r.code, 0) << r.out;
    r = Cli({"options", "read"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(HasLine(r.out, "RDP=0xA5 (Stufe 0)")) << r.out;
    StopSim();
    const std::vector<uint8_t> dump = ReadBytes(dir_ / "dump.bin");
    EXPECT_TRUE(std::all_of(dump.begin(), dump.end(), [](uint8_t b) { return b == 0xFF; }));
}

// A chip that ACKs the block but keeps its old option bytes: the read-back
// after the restart says so, and the run fails as a mismatch.
TEST_F(CliOptions, ABlockThatDidNotTakeIsAMismatch) {
    StartSim("410", {"--fault-no-effect", "0x31"});
    clitest::CliResult r = Cli({"options", "write", "WDG_SW=0"});
    EXPECT_EQ(r.code, 6) << r.out << r.err;
    EXPECT_EQ(r.out, "Optionsbytes geschrieben: WDG_SW 1 -> 0, zurückgelesen anders bei $1FFFF802 ist: FF soll: FE\n");
    r = Cli({"options", "read"});
    EXPECT_TRUE(HasLine(r.out, "WDG_SW=1")) << r.out;
    StopSim();
}

TEST_F(CliOptions, WhatCannotBeWrittenIsRefusedWithNothingWritten) {
    StartSim("413");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* out;  // empty: a usage error of the parser, on stderr
    };
    const Case cases[] = {
        {{"options", "write", "BOR_LEV=3"}, 0, "Optionsbytes unverändert, nichts geschrieben\n"},
        {{"options", "write", "BOR_LEV=4"}, 2, "Wert 4 für BOR_LEV liegt nicht zwischen 0 und 3\n"},
        {{"options", "write", "nBOOT0=0"}, 2, "Unbekanntes Optionsfeld \"nBOOT0\"; Felder von STM32F4: BOR_LEV, "
                                              "WDG_SW, nRST_STOP, nRST_STDBY, RDP, nWRP\n"},
        {{"options", "write", "BOR_LEV"}, 2, "\"BOR_LEV\" ist keine Zuweisung NAME=WERT\n"},
        {{"options", "write"}, 2, ""},
        {{"options", "read", "BOR_LEV=1"}, 2, ""},
        {{"options", "read", "--allow-rdp-level-2"}, 2, ""},
        {{"options", "erase"}, 2, ""},
    };
    for (const Case& c : cases) {
        const clitest::CliResult r = Cli(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back() << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
    EXPECT_EQ(CountOf(StopSim(), "command 0x31"), 0u);

    // A family whose block is not known.
    StartSim("999");
    const clitest::CliResult r = Cli({"options", "read"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "Chip-ID 0999: Optionsbytes dieser Chipfamilie sind nicht bekannt\n");
}

}  // namespace
