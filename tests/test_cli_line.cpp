// brennwerk-cli on a production line, end to end against brennwerk-sim on
// pseudo-terminals: the record per board (--log) parsed as JSON, serial
// numbers from a file (consecutive, unique after a kill -9 and across
// --ports), the station (--repeat) over two boards on one port, check, and
// read - onto stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/Process.h"
#include "tests/support/CliFolder.h"
#include "tests/support/CliProcess.h"

namespace fs = std::filesystem;

namespace {

using clitest::ReadBytes;
using clitest::Slurp;
using clitest::WriteBytes;

using clitest::Cli;
using clitest::ParseLog;

using clitest::Le32;
using clitest::RandomBytes;

class CliLine : public clitest::CliFolder {
protected:
    CliLine() : CliFolder("brennwerk-line-") {}

    // A virtual chip (128 KiB at 0x08000000, PID 0x410) on COM `com`.
    sim::SimProcess& StartSim(int com, std::vector<std::string> extra = {"--no-delays"}) {
        std::vector<std::string> args{"--dump", Dump(com, sims_.size()).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return LaunchSim(com, args);
    }
    // The flash of the n-th simulator started, once it is stopped.
    fs::path Dump(int com, size_t n) const {
        return dir_ / ("dump" + std::to_string(com) + "-" + std::to_string(n) + ".bin");
    }
    Cli Run(const std::vector<std::string>& args) { return Cli(exe_, args); }
    int RunToEnd(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
        Cli c(exe_, args);
        const int code = c.Finish();
        if (out) *out = c.out;
        if (err) *err = c.err;
        return code;
    }
};

// --- the record per board ------------------------------------------------------------

TEST_F(CliLine, LogKeepsOneParsableLinePerBoardAndCommand) {
    // A name that needs escaping in JSON and is UTF-8.
    const std::string fw = File("fw \"Prüf\\1\".bin");
    WriteBytes(fw, RandomBytes(3000, 1));
    std::ofstream(File("serial.txt")) << "500\n";
    StartSim(1);
    const std::string log = File("line.jsonl");
    const std::vector<std::string> common{"--fleng", "20000", "-q", "--log", log};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), common.begin(), common.end());
        return args;
    };
    EXPECT_EQ(RunToEnd(with({"--port", "1", "info"})), 0);
    EXPECT_EQ(RunToEnd(with({"--port", "1", "--serial-at", "08000100", "--serial-file", File("serial.txt"),
                             "--serial-overwrite", "auto", fw})),
              0);
    // The serial number differs from the file's bytes there.
    EXPECT_EQ(RunToEnd(with({"--port", "1", "verify", fw})), 6);
    EXPECT_EQ(RunToEnd(with({"--port", "7", "erase"})), 4);

    const std::vector<std::string> lines = ParseLog(log);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(
        "info\\|1\\|True\\|0410\\|STM32F103xB Medium-density\\|3A0031000B51333238373237\\|None\\|None\\|None\\|0\\|Len 11: .*")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(
        "auto\\|1\\|True\\|0410\\|STM32F103xB Medium-density\\|3A0031000B51333238373237\\|" + std::regex_replace(fw, std::regex("[\\\\^$.|?*+()\\[\\]{}]"), "\\$&") +
        "\\|True\\|500\\|0\\|programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00000BB7 in \\d+ ms")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("verify\\|.*\\|True\\|None\\|6\\|Fehler bei 00000100 ist: F4 soll: .*")))
        << lines[2];
    EXPECT_EQ(lines[3], "erase|7|True|None|None|None|None|None|None|4|keine Verbindung zum Chip");

    // A board whose record cannot be written does not pass silently.
    std::string err;
    EXPECT_EQ(RunToEnd({"--port", "1", "-q", "--log", dir_.string(), "info"}, nullptr, &err), 3);
    EXPECT_NE(err.find("Protokoll nicht geschrieben"), std::string::npos) << err;
}

TEST_F(CliLine, LogAndSerialNumbersStayWholeAndUniqueAcrossPorts) {
    WriteBytes(dir_ / "fw.bin", RandomBytes(0x2000, 2));
    std::ofstream(File("serial.txt")) << "1000\n";
    for (int com = 1; com <= 4; ++com) StartSim(com);
    std::string out;
    const int code = RunToEnd({"--ports", "1,2,3,4", "--fleng", "20000", "--log", File("line.jsonl"),
                               "--serial-at", "0801FFFC", "--serial-file", File("serial.txt"), "program",
                               File("fw.bin")},
                              &out);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(Slurp(dir_ / "serial.txt"), "1004\n");
    std::set<uint32_t> onChips;
    for (size_t n = 0; n < 4; ++n) {
        sims_[n]->Stop(SIGTERM);
        onChips.insert(Le32(ReadBytes(Dump(int(n) + 1, n)), 0x1FFFC));
    }
    EXPECT_EQ(onChips, (std::set<uint32_t>{1000, 1001, 1002, 1003}));
    const std::vector<std::string> lines = ParseLog(dir_ / "line.jsonl");
    ASSERT_EQ(lines.size(), 4u);
    std::set<std::string> seen;
    for (const std::string& l : lines) {
        const std::smatch m = [&] {
            std::smatch s;
            std::regex_match(l, s, std::regex("program\\|(\\d)\\|True\\|.*\\|True\\|(\\d+)\\|0\\|\\.\\.ende, .*"));
            return s;
        }();
        ASSERT_FALSE(m.empty()) << l;
        seen.insert(m[1].str() + ":" + m[2].str());
    }
    // Each port once, each number once, and the number the chip got.
    EXPECT_EQ(seen.size(), 4u);
}

// --- serial numbers ------------------------------------------------------------------------

TEST_F(CliLine, SerialNumbersAreConsecutiveAndNeverGivenTwiceAfterAKill) {
    WriteBytes(dir_ / "fw.bin", RandomBytes(256, 3));
    std::ofstream(File("serial.txt")) << "41\n";
    StartSim(1);
    const std::vector<std::string> numbering{"--fleng", "20000", "--serial-at", "08000400",
                                             "--serial-file", File("serial.txt")};
    auto program = [&](const std::vector<std::string>& where) {
        std::vector<std::string> args = where;
        args.insert(args.end(), numbering.begin(), numbering.end());
        // auto: the flash is erased before the number goes in.
        args.insert(args.end(), {"auto", File("fw.bin")});
        return args;
    };
    auto numberOnChip = [&] {
        std::string flash;
        EXPECT_EQ(RunToEnd({"--port", "1", "-q", "read", "-", "403"}, &flash), 0);
        EXPECT_EQ(flash.size(), 0x404u);
        return Le32(std::vector<uint8_t>(flash.begin(), flash.end()), 0x400);
    };
    EXPECT_EQ(RunToEnd(program({"--port", "1"})), 0);
    EXPECT_EQ(numberOnChip(), 41u);
    EXPECT_EQ(RunToEnd(program({"--port", "1"})), 0);
    EXPECT_EQ(numberOnChip(), 42u);

    // Killed after taking 43, before the chip (a port that never answers)
    // got anything: 43 is skipped, never given again.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    Cli killed = Run(program({"--device", ptsname(master)}));
    ASSERT_TRUE(killed.WaitForErr("Seriennummer 43\n")) << killed.err;
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Finish(), -1);
    close(master);
    EXPECT_EQ(Slurp(dir_ / "serial.txt"), "44\n");

    EXPECT_EQ(RunToEnd(program({"--port", "1"})), 0);
    EXPECT_EQ(numberOnChip(), 44u);
    EXPECT_EQ(Slurp(dir_ / "serial.txt"), "45\n");

    // An address outside the flash takes no number and touches no chip.
    std::string out;
    std::vector<std::string> outside = program({"--port", "1"});
    outside[std::find(outside.begin(), outside.end(), "08000400") - outside.begin()] = "08020000";
    EXPECT_EQ(RunToEnd(outside, &out), 2);
    EXPECT_EQ(out, "Seriennummer-Adresse 08020000 liegt nicht im Flash (08000000 + 00020000)\n");
    // A file without a number: a file error, nothing sent.
    std::ofstream(File("serial.txt")) << "abc\n";
    EXPECT_EQ(RunToEnd(program({"--port", "1"}), &out), 3);
    EXPECT_NE(out.find("enthält keine Zahl"), std::string::npos) << out;
    EXPECT_EQ(numberOnChip(), 44u);
}

// --- the station ---------------------------------------------------------------------------

TEST_F(CliLine, StationProgramsEachNewBoardOnceUntilCtrlC) {
    const auto image = RandomBytes(0x1000, 4);
    WriteBytes(dir_ / "fw.bin", image);
    std::ofstream(File("serial.txt")) << "7\n";
    Cli station = Run({"--port", "1", "--fleng", "20000", "--repeat", "--log", File("line.jsonl"),
                       "--serial-at", "08001000", "--serial-file", File("serial.txt"), "auto",
                       File("fw.bin")});
    // No board yet: it waits.
    ASSERT_TRUE(station.WaitForErr("warte auf Chip..\n")) << station.err;
    sim::SimProcess& first = StartSim(1, {"--no-delays", "--verbose"});
    ASSERT_TRUE(station.WaitForErr("Chip entnehmen..\n")) << station.err;
    // The board stays on the adapter and keeps answering: it is not
    // programmed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Cli::Count(station.err, "lese Hexdatei"), 1u) << station.err;
    first.Stop(SIGTERM);
    // The station keeps its port while the board answers, and the job goes
    // on on the synchronisation that found the board: the chip sees no
    // second 0x7F (refused by a synchronised bootloader) before the job's
    // first command, only the polls' after it.
    const std::string seen = first.Stderr();
    EXPECT_EQ(Cli::Count(seen, "host opened the port"), 1u) << seen;
    EXPECT_LT(seen.find("command 0x00 done"), seen.find("command 0x7F refused")) << seen;
    ASSERT_TRUE(station.WaitForErr("warte auf nächsten Chip..\n")) << station.err;
    // Another board: another unique ID.
    StartSim(1, {"--no-delays", "--uid", "3A0031000B51333238373238"});
    ASSERT_TRUE(station.WaitForErr("Chip entnehmen..\n", 2)) << station.err;
    station.Signal(SIGINT);
    EXPECT_EQ(station.Finish(), 0) << station.err;
    EXPECT_TRUE(std::regex_match(station.out, std::regex(
        "(programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00001003 in \\d+ ms\n"
        "COM 1: Chip \\d gut, UID 3A0031000B5133323837323[78], Seriennummer [78], \\d+,\\d s: "
        "programmiert in .*\n){2}"
        "Chip 1: Exit 0, \\d+ ms\nChip 2: Exit 0, \\d+ ms\n"
        "Chips: 2, gut: 2, fehlerhaft: 0, je Chip \\d+ ms \\(\\d+ bis \\d+ ms\\)\n")))
        << station.out;
    sims_[1]->Stop(SIGTERM);
    for (size_t n = 0; n < 2; ++n) {
        const std::vector<uint8_t> dump = ReadBytes(Dump(1, n));
        EXPECT_TRUE(std::equal(image.begin(), image.end(), dump.begin())) << "board " << n + 1;
        EXPECT_EQ(Le32(dump, 0x1000), 7u + n) << "board " << n + 1;
    }
    const std::vector<std::string> lines = ParseLog(dir_ / "line.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("|7|0|programmiert in"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("|8|0|programmiert in"), std::string::npos) << lines[1];
}

TEST_F(CliLine, CtrlCEndsTheStationAfterTheBoardInWork) {
    WriteBytes(dir_ / "fw.bin", RandomBytes(0x8000, 5));
    StartSim(1, {"--write-ms", "20"});
    Cli station = Run({"--port", "1", "--fleng", "20000", "--repeat", "auto", "--no-verify", File("fw.bin")});
    ASSERT_TRUE(station.WaitForErr("programmiere ")) << station.err;
    station.Signal(SIGINT);
    EXPECT_EQ(station.Finish(), 0) << station.err;
    EXPECT_TRUE(std::regex_match(station.out, std::regex(
        "programmiert in \\d+ ms\nCOM 1: Chip 1 gut, UID 3A0031000B51333238373237, Seriennummer keine, "
        "\\d+,\\d s: programmiert in \\d+ ms\n"
        "Chip 1: Exit 0, \\d+ ms\nChips: 1, gut: 1, fehlerhaft: 0, .*\n")))
        << station.out;
    EXPECT_EQ(station.err.find("warte auf nächsten Chip"), std::string::npos) << station.err;
}

// --- check, read -, usage --------------------------------------------------------------------

TEST_F(CliLine, CheckLoadsTheFileWithTheWindowsTexts) {
    const std::string sample = BRENNWERK_SOURCE_DIR "/data/sample/blink-f103.hex";
    std::ofstream(File("bad.hex")) << ":10000000ZZ\n";
    std::ofstream(File("fw.txt")) << "x";
    struct Case {
        std::string file;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {sample, 0, sample + " 256 Bytes geladen, nach 18 Zeilen\n"},
        {File("none.hex"), 3, File("none.hex") + " gibt es nicht!\n"},
        {File("fw.txt"), 3, "Err: ...falsche Datei-Endung\n"},
        {File("bad.hex"), 3, "Err: "},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(RunToEnd({"--port", "7", "check", c.file}, &out), c.code) << c.file << out;
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.file;
    }
}

TEST_F(CliLine, ReadDashWritesTheFlashToStdoutAndTheTextToStderr) {
    const auto image = RandomBytes(0x20000, 6);
    WriteBytes(dir_ / "image.bin", image);
    StartSim(1, {"--no-delays", "--flash", File("image.bin")});
    std::string out, err;
    EXPECT_EQ(RunToEnd({"--port", "1", "--fleng", "20000", "read", "-"}, &out, &err), 0) << err;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), image);
    EXPECT_TRUE(std::regex_search(err, std::regex("\ngelesen bis \\$0001FFFF, fertig nach \\d+ ms\\.\n$"))) << err;
    // Once, though the progress shares stderr with it.
    EXPECT_EQ(Cli::Count(err, "gelesen bis"), 1u) << err;
    EXPECT_FALSE(fs::exists(dir_ / "-"));
    EXPECT_EQ(RunToEnd({"--port", "7", "read", "-", "FF"}, &out, &err), 4);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("keine Verbindung."), std::string::npos) << err;
}

TEST_F(CliLine, ProductionOptionsAreCheckedBeforeAnythingIsSent) {
    WriteBytes(dir_ / "fw.bin", RandomBytes(100, 7));
    std::ofstream(File("serial.txt")) << "5\n";
    sim::SimProcess& sim = StartSim(1, {"--no-delays", "--verbose"});
    const std::string fw = File("fw.bin"), serial = File("serial.txt");
    const std::vector<std::vector<std::string>> cases = {
        {"--serial-at", "08000000", "program", fw},
        {"--serial-file", serial, "program", fw},
        {"--serial-at", "0x1G", "--serial-file", serial, "program", fw},
        {"--serial-at", "08000000", "--serial-file", serial, "verify", fw},
        {"--serial-at", "08000000", "--serial-file", serial, "erase"},
        {"--repeat", "read", File("out.bin")},
        {"--repeat", "terminal"},
        {"--log", File("l.jsonl"), "check", fw},
        {"--log", "", "erase"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> full{"--port", "1"};
        full.insert(full.end(), args.begin(), args.end());
        std::string out, err;
        EXPECT_EQ(RunToEnd(full, &out, &err), 2) << args[0] << " " << args[args.size() - 2] << out << err;
        EXPECT_EQ(out, "");
        EXPECT_FALSE(err.empty());
    }
    EXPECT_EQ(Slurp(dir_ / "serial.txt"), "5\n");
    EXPECT_FALSE(fs::exists(dir_ / "l.jsonl"));
    sim.Stop(SIGTERM);
    EXPECT_EQ(sim.Stderr().find("opened"), std::string::npos) << sim.Stderr();
}

TEST_F(CliLine, VersionAndHelp) {
    std::string out;
    EXPECT_EQ(RunToEnd({"--version"}, &out), 0);
    EXPECT_TRUE(std::regex_match(out, std::regex("brennwerk-cli \\d+\\.\\d+.*\n"))) << out;
    EXPECT_EQ(RunToEnd({"--help-all"}, &out), 0);
    for (const char* part : {"--log", "--serial-at", "--serial-file", "--repeat", "check",
                             "Extended Erase (0x44", "basic Erase (0x43"})
        EXPECT_NE(out.find(part), std::string::npos) << part;
}

}  // namespace
