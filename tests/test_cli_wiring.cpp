// --enter and --leave end to end: brennwerk-cli against brennwerk-sim over
// RFC 2217, whose pins hang on DTR (reset) and RTS (boot mode) while the
// settings' codes wire nothing; the simulator's log shows each line change,
// break and reset with its time. (The exact times in virtual time:
// tests/test_line_sequence.cpp.)
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CliFolder.h"

namespace {

using clitest::WriteBytes;

struct Event {
    double ms;
    std::string what;  // "BREAK on", "DTR on RTS off", "reset (pin) -> bootloader", "command 0x31 ..."
};

// The simulator's timed log lines, in their order.
std::vector<Event> Timeline(const std::string& log) {
    std::vector<Event> events;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::string prefix = "brennwerk-sim: ";
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream words(line.substr(prefix.size()));
        double ms = 0;
        std::string unit;
        if (!(words >> ms >> unit) || unit != "ms") continue;
        std::string rest;
        std::getline(words, rest);
        events.push_back({ms, rest.substr(1)});
    }
    return events;
}

class CliWiring : public clitest::CliFolder {
protected:
    CliWiring() : CliFolder("brennwerk-cliw-") {}
};

TEST_F(CliWiring, EnterAndLeaveSequencesDriveTheLinesInTheirOrderAndTime) {
    // Reset on DTR, boot mode on RTS; after power-up the chip runs its
    // application, so only the sequence brings it into the bootloader.
    LaunchSim(1, {"--rfc2217", "0", "--reset-wire", "1", "--boot-wire", "3", "--start", "app", "--no-delays",
                  "--verbose"});
    std::vector<uint8_t> fw(3000);
    for (size_t k = 0; k < fw.size(); ++k) fw[k] = uint8_t(k % 251);
    WriteBytes(dir_ / "fw.bin", fw);
    std::ofstream(dir_ / "app.cfp") << "APSTART 1\r\n";  // the application started after programming
    const clitest::CliResult r =
        RunCli({"--cfg", File("app.cfp"), "--port", "1", "--reset", "0", "--boot", "0", "--fleng", "20000", "-q",
                "--enter", "break=50,rts=1,dtr=1,wait=20,dtr=0,wait=100", "--leave", "rts=0,dtr=1,wait=30,dtr=0",
                "program", File("fw.bin")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "..ende, programmiert bis 00000BB7\n");
    sims_.back()->Stop(SIGTERM);
    const std::vector<Event> all = Timeline(sims_.back()->Stderr());

    // The lines, breaks and resets alone, and when the first command came.
    std::vector<Event> lines;
    double firstCommand = -1;
    for (const Event& e : all) {
        if (e.what.rfind("command", 0) == 0) {
            if (firstCommand < 0) firstCommand = e.ms;
        } else if (e.what.rfind("reset (power)", 0) != 0) {
            lines.push_back(e);
        }
    }
    std::vector<std::string> order;
    for (const Event& e : lines) order.push_back(e.what);
    const std::vector<std::string> expected{
        "BREAK on", "BREAK off", "DTR off RTS on", "DTR on RTS on",
        // The reset released with the boot pin held: the bootloader.
        "DTR off RTS on", "reset (pin) -> bootloader",
        // After programming: the boot pin released, a reset pulse: the application.
        "DTR off RTS off", "DTR on RTS off", "DTR off RTS off", "reset (pin) -> application"};
    ASSERT_EQ(order, expected) << sims_.back()->Stderr();
    // The waits, in real time here: at least what the sequence says.
    EXPECT_GE(lines[1].ms - lines[0].ms, 49.0);
    EXPECT_GE(lines[4].ms - lines[3].ms, 19.0);
    EXPECT_GE(firstCommand - lines[4].ms, 99.0);
    EXPECT_GT(lines[6].ms, firstCommand);
    EXPECT_GE(lines[8].ms - lines[7].ms, 29.0);
}

TEST_F(CliWiring, SequencesAreCheckedBeforeAnythingIsSent) {
    sim::SimProcess& sim = LaunchSim(1, {"--no-delays", "--verbose"});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--enter", "dtr=2", "info"},
          {"--enter", "rts=1,,dtr=0", "info"},
          {"--leave", "wait=10001", "go"},
          {"--enter", "reset=1", "info"},
          {"--enter", "dtr=1", "ports"},
          {"--leave", "dtr=1", "check", File("fw.bin")}}) {
        std::vector<std::string> full{"--port", "1"};
        full.insert(full.end(), args.begin(), args.end());
        const clitest::CliResult r = RunCli(full);
        EXPECT_EQ(r.code, 2) << args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
    sim.Stop(SIGTERM);
    EXPECT_EQ(sim.Stderr().find("opened"), std::string::npos) << sim.Stderr();
}

}  // namespace
