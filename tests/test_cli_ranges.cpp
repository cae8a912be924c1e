// What users of other serial programmers reach for, end to end against
// brennwerk-sim with its log of what reached the chip: Go after a verified
// AUTO in the same run, a range read from RAM, system memory and the option
// bytes, a binary placed at 0x08004000 with the flash below untouched, an
// erase of the pages that hold a range, and ranges the chip does not have
// refused with nothing sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/CliFolder.h"

namespace fs = std::filesystem;

namespace {

using clitest::ReadBytes;
using clitest::Slurp;
using clitest::WriteBytes;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = uint8_t((k * 13 + seed) % 0xFF);  // never 0xFF
    return v;
}

bool Matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// The simulator's log lines about commands, "command 0x31 done at 08004000, 256 bytes".
std::vector<std::string> Commands(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("command 0x");
        if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
}

size_t CountWith(const std::vector<std::string>& lines, const std::string& part) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// The command lines that a usage error must not have let through to the chip.
// The identification's read of the flash size register (system memory,
// where the F1 keeps it) picks among the chip types that share the product
// ID; it reaches no flash and is not counted.
size_t MemoryCommands(const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const char* code : {"0x11 ", "0x31 ", "0x43 ", "0x44 ", "0x21 "}) n += CountWith(lines, "command " + std::string(code));
    return n - CountWith(lines, "command 0x11 done at 1FFFF7E0, 2 bytes");
}

class CliRanges : public clitest::CliFolder {
protected:
    CliRanges() : CliFolder("brennwerk-clir-") {}

    // A virtual chip (128 KiB at 0x08000000, 1 KiB pages, PID 0x410) on COM 1.
    void StartSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--dump", File("dump.bin"), "--no-delays", "--verbose"};
        args.insert(args.end(), extra.begin(), extra.end());
        LaunchSim(1, args);
    }
    // Stops the simulator, so that its dump is written; its log.
    std::string StopSim() {
        sims_.back()->Stop(SIGTERM);
        return sims_.back()->Stderr();
    }
    clitest::CliResult Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", "1", "-q"});
        return RunCli(args);
    }
};

// --- Go after AUTO -----------------------------------------------------------------------

TEST_F(CliRanges, GoAfterAVerifiedAutoStartsTheProgramInTheSameRun) {
    WriteBytes(dir_ / "fw.bin", Pattern(3000, 1));
    StartSim();
    const clitest::CliResult r = Cli({"--log", File("line.jsonl"), "auto", "--go", File("fw.bin")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Matches(r.out, "programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00000BB7 in \\d+ ms, "
                               "Programm gestartet bei \\$08000000\n"))
        << r.out;
    const std::vector<std::string> log = Commands(StopSim());
    ASSERT_FALSE(log.empty());
    // Go comes last, after the read-back of the verify.
    EXPECT_EQ(log.back(), "command 0x21 done at 08000000") << log.back();
    EXPECT_NE(log[log.size() - 2].find("command 0x11 done"), std::string::npos);
    EXPECT_EQ(CountWith(log, "command 0x21"), 1u);
    EXPECT_NE(sims_.back()->Stderr().find("reset (go) -> application"), std::string::npos);
    // One record for the run, with the Go in its status.
    const std::string record = Slurp(dir_ / "line.jsonl");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1);
    EXPECT_NE(record.find("Programm gestartet bei $08000000"), std::string::npos) << record;
}

TEST_F(CliRanges, NoGoAfterAFailedJob) {
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        int code;
    };
    const Case cases[] = {
        {"block refused", {"--fault-nack-data", "0x08000200"}, 5},
        // Writes acknowledged but kept out of protected pages: verify differs.
        {"verify difference", {"--write-protect"}, 6},
    };
    WriteBytes(dir_ / "fw.bin", Pattern(3000, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim(c.simArgs);
        const clitest::CliResult r = Cli({"--fleng", "20000", "auto", "--go", File("fw.bin")});
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_EQ(r.out.find("Programm gestartet"), std::string::npos) << r.out;
        EXPECT_EQ(CountWith(Commands(StopSim()), "command 0x21"), 0u);
        sims_.clear();
    }
}

// --- ranges read -------------------------------------------------------------------------

TEST_F(CliRanges, ReadTakesAnyRangeTheBootloaderServes) {
    StartSim();
    struct Case {
        const char* name;
        const char* address;
        const char* length;
        size_t bytes;
        std::vector<uint8_t> head;  // the first bytes of the file
    };
    const Case cases[] = {
        {"RAM above the bootloader's", "20000200", "100", 0x100, {0x00, 0x00, 0x00, 0x00}},
        {"option bytes", "1FFFF800", "10", 0x10, {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00}},
        // System memory up to the flash size register (128 KiB) and the unique ID.
        {"system memory", "1FFFF7E0", "14", 0x14, {0x80, 0x00}},
        {"one byte of flash", "0801FFFF", "1", 1, {0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const clitest::CliResult r = Cli({"read", "--address", c.address, "--length", c.length, File("out.bin")});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(Matches(r.out, std::string("gelesen \\$") + c.address + " bis \\$[0-9A-F]{8}, fertig nach \\d+ ms\\.\n"))
            << r.out;
        const std::vector<uint8_t> got = ReadBytes(dir_ / "out.bin");
        ASSERT_EQ(got.size(), c.bytes);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), got.begin()));
    }
    const std::vector<std::string> log = Commands(StopSim());
    EXPECT_EQ(CountWith(log, "command 0x11 done at 20000200, 256 bytes"), 1u);
    EXPECT_EQ(CountWith(log, "command 0x11 done at 1FFFF800, 16 bytes"), 1u);
    EXPECT_EQ(CountWith(log, "command 0x11 done at 1FFFF7E0, 20 bytes"), 1u);
}

TEST_F(CliRanges, RangesTheChipDoesNotHaveAreRefusedWithNothingRead) {
    StartSim();
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* text;  // stdout, or the start of stderr for a usage error of the parser
    };
    const Case cases[] = {
        {{"--address", "1FFFF808", "--length", "10"}, 2,
         "$1FFFF808 + 16 Bytes liegt nicht ganz in den Optionsbytes $1FFFF800 bis $1FFFF80F\n"},
        {{"--address", "0801FF00", "--length", "200"}, 2,
         "$0801FF00 + 512 Bytes liegt nicht ganz im Flash $08000000 bis $0801FFFF\n"},
        {{"--address", "07FFFF00", "--length", "200"}, 2,
         "$07FFFF00 + 512 Bytes liegt nicht ganz im Flash $08000000 bis $0801FFFF\n"},
        {{"--address", "FFFFFF00", "--length", "200"}, 2, "$FFFFFF00 + 512 Bytes reicht über 4 GiB\n"},
        {{"--address", "20000000", "--length", "0"}, 2, "Länge 0\n"},
        {{"--address", "20000000", "--length", "200001"}, 2,
         "$20000000 + 2097153 Bytes: höchstens 2 MiB auf einmal\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"read"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(File("out.bin"));
        const clitest::CliResult r = Cli(args);
        EXPECT_EQ(r.code, c.code) << c.args[1];
        EXPECT_EQ(r.out, c.text) << c.args[1];
    }
    // The parser's: a range needs both ends, and is no END.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"read", "--address", "20000000", File("out.bin")},
          {"read", "--length", "10", File("out.bin")},
          {"read", "--address", "20000000", "--length", "10", File("out.bin"), "FF"}}) {
        const clitest::CliResult r = Cli(args);
        EXPECT_EQ(r.code, 2) << args[1];
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    const std::vector<std::string> log = Commands(StopSim());
    EXPECT_EQ(MemoryCommands(log), 0u) << log.back();

    // What the bootloader does not serve, it refuses itself.
    StartSim();
    const clitest::CliResult r = Cli({"read", "--address", "30000000", "--length", "10", File("out.bin")});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, "30000000 (1F) NAK auf Adresse 30000000\n");
}

// --- a binary at an address --------------------------------------------------------------

TEST_F(CliRanges, ABinaryAt08004000LeavesTheFlashBelowItAlone) {
    // A bootloader in the first 16 KiB, an old application above it.
    const auto old = Pattern(0x20000, 3);
    const auto app = Pattern(5000, 4);
    WriteBytes(dir_ / "flash.bin", old);
    WriteBytes(dir_ / "app.bin", app);
    StartSim({"--flash", File("flash.bin")});
    clitest::CliResult r = Cli({"auto", "--address", "08004000", File("app.bin")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Matches(r.out, "programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00005387 in \\d+ ms\n")) << r.out;
    r = Cli({"verify", "--address", "08004000", File("app.bin")});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "..ende, verifiziert bis $00005387\n");
    const std::vector<std::string> log = Commands(StopSim());

    const std::vector<uint8_t> dump = ReadBytes(dir_ / "dump.bin");
    ASSERT_EQ(dump.size(), old.size());
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 0x4000, dump.begin())) << "the bootloader";
    EXPECT_TRUE(std::equal(app.begin(), app.end(), dump.begin() + 0x4000)) << "the application";
    // Pages 16 to 20 erased for it; the rest of page 20 blank, page 21 on as it was.
    EXPECT_TRUE(std::all_of(dump.begin() + 0x4000 + 5000, dump.begin() + 0x5400, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(old.begin() + 0x5400, old.end(), dump.begin() + 0x5400));
    EXPECT_EQ(CountWith(log, "command 0x43 done pages 16-20"), 1u);
    EXPECT_EQ(CountWith(log, "command 0x43 done mass"), 0u);
    // Nothing written below it, nothing read back below it.
    for (const std::string& line : log) {
        if (line.find("command 0x31") == std::string::npos && line.find("command 0x11") == std::string::npos) continue;
        EXPECT_EQ(line.find(" at 08000"), std::string::npos) << line;
        EXPECT_EQ(line.find(" at 08001"), std::string::npos) << line;
        EXPECT_EQ(line.find(" at 08002"), std::string::npos) << line;
        EXPECT_EQ(line.find(" at 08003"), std::string::npos) << line;
    }
    EXPECT_EQ(CountWith(log, "command 0x31 done at 08004000, 256 bytes"), 1u);
}

TEST_F(CliRanges, AnAddressOnlyForABinaryThatFitsTheFlash) {
    WriteBytes(dir_ / "app.bin", Pattern(5000, 5));
    std::ofstream(dir_ / "app.hex") << ":00000001FF\n";
    StartSim();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;  // empty: the parser's usage error
    };
    const Case cases[] = {
        {"a HEX file", {"program", "--address", "08004000", File("app.hex")}, ""},
        {"not on a word", {"verify", "--address", "08004002", File("app.bin")}, ""},
        {"a serial number below it",
         {"--serial-at", "08000FFC", "--serial-file", File("serial.txt"), "program", "--address", "08004000",
          File("app.bin")},
         ""},
        {"below the flash", {"program", "--address", "07FFF000", File("app.bin")},
         "Adresse $07FFF000 liegt nicht auf einem Wort im Flash $08000000 bis $0801FFFF\n"},
        {"past its end", {"program", "--address", "0801F000", File("app.bin")},
         "$0801F000 + 5000 Bytes reicht über das Flash $08000000 bis $0801FFFF\n"},
        {"auto inside a page", {"auto", "--address", "08004100", File("app.bin")},
         "$08004100 ist kein Page-Anfang: das Löschen nähme Bytes darunter mit\n"},
        {"auto --go with --protect read", {"auto", "--go", "--protect", "read", File("app.bin")}, ""},
    };
    std::ofstream(dir_ / "serial.txt") << "7\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const clitest::CliResult r = Cli(c.args);
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.out.empty()) {
            EXPECT_FALSE(r.err.empty());
        }
    }
    EXPECT_EQ(Slurp(dir_ / "serial.txt"), "7\n");
    EXPECT_EQ(MemoryCommands(Commands(StopSim())), 0u);
}

// --- ranges erased -----------------------------------------------------------------------

TEST_F(CliRanges, EraseTakesThePagesThatHoldTheRange) {
    const auto old = Pattern(0x20000, 6);
    WriteBytes(dir_ / "flash.bin", old);
    StartSim({"--flash", File("flash.bin")});
    struct Case {
        const char* address;
        const char* length;
        const char* pages;
    };
    // 1 KiB pages, counted from the flash start.
    const Case cases[] = {
        {"08004000", "800", "16-17"},
        {"080047FF", "2", "17-18"},
        {"0801FFFF", "1", "127"},
    };
    for (const Case& c : cases) {
        const clitest::CliResult r = Cli({"erase", "--address", c.address, "--length", c.length});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(Matches(r.out, std::string("OK, Chip ist gelöscht, \\d Pages? gelöscht: ") + c.pages + "\n"))
            << r.out;
    }
    clitest::CliResult r = Cli({"erase", "--address", "0801FC00", "--length", "800"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "$0801FC00 + 2048 Bytes liegt nicht im Flash $08000000 bis $0801FFFF\n");
    r = Cli({"erase", "--address", "08004000", "--length", "800", "--erase-used-pages", File("flash.bin")});
    EXPECT_EQ(r.code, 2);
    const std::vector<std::string> log = Commands(StopSim());
    EXPECT_EQ(CountWith(log, "command 0x43"), 3u);
    EXPECT_EQ(CountWith(log, "command 0x43 done pages 16-17"), 1u);
    EXPECT_EQ(CountWith(log, "command 0x43 done pages 17-18"), 1u);
    EXPECT_EQ(CountWith(log, "command 0x43 done page 127"), 1u);

    const std::vector<uint8_t> dump = ReadBytes(dir_ / "dump.bin");
    ASSERT_EQ(dump.size(), old.size());
    for (uint32_t page = 0; page < 128; ++page) {
        const bool erased = page == 16 || page == 17 || page == 18 || page == 127;
        const auto from = dump.begin() + page * 0x400;
        if (erased) {
            EXPECT_TRUE(std::all_of(from, from + 0x400, [](uint8_t b) { return b == 0xFF; })) << page;
        } else {
            EXPECT_TRUE(std::equal(from, from + 0x400, old.begin() + page * 0x400)) << page;
        }
    }
}

}  // namespace
