// The station (brennwerk-cli --repeat): the rule by which it tells one board
// from the next, and end to end against brennwerk-sim on pseudo-terminals a
// board that stays, stalls, restarts or is swapped, a port another program
// holds, result lines as the boards are done (also through --ports), the
// inputs checked before any chip is touched, Ctrl+C twice, and a record
// that never lands half.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/TextUtil.h"
#include "tests/support/CliFolder.h"
#include "tests/support/CliProcess.h"
#include "tools/cli/BoardPresence.h"
#include "tools/cli/Station.h"

namespace fs = std::filesystem;

namespace {

using clitest::Cli;
using clitest::ParseLog;
using clitest::ReadBytes;
using clitest::Slurp;
using clitest::WriteBytes;

// --- the rule --------------------------------------------------------------------------

TUniqueId UidOf(int n) {
    TUniqueId uid{};
    uid[0] = uint8_t(n);
    return uid;
}

TEST(StationPresence, TellsOneBoardFromTheNext) {
    // D: a board's job done; S: a poll without answer, then Gone() is `expect`;
    // N: an answer of the bootloader left synchronised; I: a chip identified,
    // IsNew is `expect`. uid/pid 0: not known.
    struct Step {
        char what;
        uint32_t ms;
        int uid = 0;
        int pid = 0x410;
        bool expect = false;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the first board is new", {{'I', 0, 1, 0x410, true}}},
        {"a port held for two polls: the same board",
         {{'D', 0, 1}, {'S', 300, 0, 0, false}, {'S', 600, 0, 0, false}, {'I', 900, 1, 0x410, false}}},
        {"three polls within a second are not gone",
         {{'D', 0}, {'S', 300}, {'S', 600}, {'S', 900, 0, 0, false}, {'I', 1000, 0, 0x410, false}}},
        {"1.5 s with two polls are not gone, the third poll is",
         {{'D', 0}, {'S', 800}, {'S', 1600, 0, 0, false}, {'S', 2400, 0, 0, true}}},
        {"the same unique ID after a removal is the same board",
         {{'D', 0, 1}, {'S', 600}, {'S', 1200}, {'S', 1800, 0, 0, true}, {'I', 60000, 1, 0x410, false},
          {'S', 60300, 0, 0, false}}},
        {"another unique ID is a new board at once", {{'D', 0, 1}, {'I', 100, 2, 0x410, true}}},
        {"without a unique ID the time decides",
         {{'D', 0}, {'S', 500}, {'S', 1000}, {'I', 1200, 0, 0x410, false}, {'S', 1700}, {'S', 2200},
          {'S', 2800, 0, 0, true}, {'I', 3000, 0, 0x410, true}}},
        {"a unique ID on one side only: the time decides", {{'D', 0, 1}, {'I', 100, 0, 0x410, false}}},
        {"another product ID is a new board at once", {{'D', 0}, {'I', 100, 0, 0x413, true}}},
        {"an answer starts the count anew",
         {{'D', 0}, {'S', 500}, {'S', 1000}, {'N', 1200}, {'S', 1700}, {'S', 2200, 0, 0, false},
          {'S', 2800, 0, 0, true}}},
        {"across the wrap of the tick counter",
         {{'D', 0xFFFFFF00u}, {'S', 0xFFFFFFF0u}, {'S', 0x100}, {'S', 0x200, 0, 0, false},
          {'S', 0x600, 0, 0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::TBoardPresence p;
        for (const Step& s : c.steps) {
            cli::TBoardId id;
            if (s.uid) id.UniqueId = UidOf(s.uid);
            if (s.pid) id.ProductId = uint16_t(s.pid);
            switch (s.what) {
                case 'D': p.Done(id, s.ms); break;
                case 'N': p.Answered(s.ms); break;
                case 'S':
                    p.Silent(s.ms);
                    EXPECT_EQ(p.Gone(), s.expect) << "silent at " << s.ms;
                    break;
                case 'I': EXPECT_EQ(p.IsNew(id, s.ms), s.expect) << "identified at " << s.ms; break;
            }
        }
    }
}

// --ports counts the boards by their lines; the summary's lines are no boards.
TEST(StationPresence, BoardLinesAreToldFromTheOtherResults) {
    TJob job;
    job.Chip.UniqueId = UidOf(7);
    job.Serial.Given = 12;
    const std::string good = cli::BoardLine("COM 3", 2, 0, job, 1250, "programmiert in 9 ms");
    EXPECT_EQ(good, "COM 3: Chip 2 gut, UID 070000000000000000000000, Seriennummer 12, 1,3 s: programmiert in 9 ms");
    const std::string bad = cli::BoardLine("COM 3", 3, 5, TJob(), 40, "Fehler: 1F NAK bei $00000400");
    EXPECT_EQ(bad, "COM 3: Chip 3 fehlerhaft (Exit 5), UID unbekannt, Seriennummer keine, 0,0 s: "
                   "Fehler: 1F NAK bei $00000400");
    bool passed = false;
    EXPECT_TRUE(cli::ParseBoardLine(good, passed));
    EXPECT_TRUE(passed);
    EXPECT_TRUE(cli::ParseBoardLine(bad, passed));
    EXPECT_FALSE(passed);
    for (const char* other : {"COM 3: Chip 1: Exit 0, 9 ms", "COM 3: programmiert in 9 ms",
                              "COM 3: Chips: 2, gut: 2, fehlerhaft: 0", "COM 3: Chip gut,"})
        EXPECT_FALSE(cli::ParseBoardLine(other, passed)) << other;
}

// --- end to end ------------------------------------------------------------------------

const char kUid1[] = "3A0031000B51333238373237";
const char kUid2[] = "3A0031000B51333238373238";

using clitest::Le32;
using clitest::RandomBytes;

class CliStation : public clitest::CliFolder {
protected:
    CliStation() : CliFolder("brennwerk-station-") {}

    // A virtual chip (128 KiB at 0x08000000, PID 0x410 unless `extra` says
    // otherwise) on COM `com`, logging what reaches it.
    sim::SimProcess& StartSim(int com, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--dump", Dump(sims_.size()).string(), "--no-delays", "--verbose"};
        args.insert(args.end(), extra.begin(), extra.end());
        return LaunchSim(com, args);
    }
    // The flash of the n-th simulator started, once it is stopped.
    fs::path Dump(size_t n) const { return dir_ / ("dump" + std::to_string(n) + ".bin"); }
    Cli Run(const std::vector<std::string>& args) { return Cli(exe_, args); }
    int RunToEnd(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
        Cli c(exe_, args);
        const int code = c.Finish();
        if (out) *out = c.out;
        if (err) *err = c.err;
        return code;
    }
};

TEST_F(CliStation, ABoardIsKnownByItsUniqueIdHoweverLongItWasSilent) {
    WriteBytes(dir_ / "fw.bin", RandomBytes(0x800, 1));
    std::ofstream(File("serial.txt")) << "7\n";
    Cli station = Run({"--port", "1", "--fleng", "20000", "--repeat", "--log", File("line.jsonl"), "--serial-at",
                       "08001000", "--serial-file", File("serial.txt"), "auto", File("fw.bin")});
    ASSERT_TRUE(station.WaitForErr("warte auf Chip..\n")) << station.err;
    sim::SimProcess& first = StartSim(1, {"--uid", kUid1});
    ASSERT_TRUE(station.WaitForOut(std::string("COM 1: Chip 1 gut, UID ") + kUid1 + ", Seriennummer 7, "))
        << station.out << station.err;

    // Another program cannot take the port from under the station.
    std::string out, err;
    EXPECT_EQ(RunToEnd({"--port", "1", "-q", "info"}, &out, &err), 4) << out << err;
    EXPECT_NE(err.find("kann nicht geöffnet werden"), std::string::npos) << err;

    // The board restarts, and its port is held by another program for
    // longer than a removal takes: the same unique ID is the same board.
    first.Stop(SIGTERM);
    sim::SimProcess& again = StartSim(9, {"--uid", kUid1});
    {
        const int held = open(again.PtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        fs::create_symlink(again.PtyPath(), dir_ / "ports" / "COM1");
        station.Collect(3000);  // well past the removal time
        close(held);
    }
    ASSERT_TRUE(station.WaitForErr("derselbe Chip wie eben, nicht noch einmal: Chip entnehmen..\n"))
        << station.err;
    EXPECT_NE(station.err.find("warte auf nächsten Chip..\n"), std::string::npos) << station.err;
    EXPECT_EQ(Cli::Count(station.err, "lese Hexdatei"), 1u) << station.err;

    // Swapped faster than a removal is seen: another unique ID, a new board.
    fs::remove(dir_ / "ports" / "COM1");
    again.Stop(SIGTERM);
    StartSim(1, {"--uid", kUid2});
    ASSERT_TRUE(station.WaitForOut(std::string("COM 1: Chip 2 gut, UID ") + kUid2 + ", Seriennummer 8, "))
        << station.out << station.err;
    station.Signal(SIGINT);
    EXPECT_EQ(station.Finish(), 0) << station.err;
    EXPECT_EQ(Cli::Count(station.err, "lese Hexdatei"), 2u) << station.err;
    EXPECT_TRUE(std::regex_search(station.out, std::regex("\nChips: 2, gut: 2, fehlerhaft: 0, .*\n$"))) << station.out;
    EXPECT_EQ(Slurp(dir_ / "serial.txt"), "9\n");
    sims_.back()->Stop(SIGTERM);
    EXPECT_EQ(Le32(ReadBytes(Dump(sims_.size() - 1)), 0x1000), 8u);
    const std::vector<std::string> lines = ParseLog(dir_ / "line.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(std::string("|") + kUid1 + "|"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("|7|0|programmiert in"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(std::string("|") + kUid2 + "|"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("|8|0|programmiert in"), std::string::npos) << lines[1];
}

// With the reset line wired (behind a serial server, which carries the
// lines), a finished board that waits to be taken away sees the
// synchronisation byte of each poll and nothing else: no reset, no Get ID.
TEST_F(CliStation, AFinishedBoardIsNotResetWhileItWaits) {
    WriteBytes(dir_ / "fw.bin", RandomBytes(0x400, 6));
    sim::SimProcess& board = StartSim(1, {"--rfc2217", "0", "--reset-wire", "1", "--boot-wire", "4"});
    Cli station = Run({"--port", "1", "--reset", "1", "--boot", "4", "--fleng", "20000", "--repeat", "--log",
                       File("line.jsonl"), "auto", File("fw.bin")});
    ASSERT_TRUE(station.WaitForErr("Chip entnehmen..\n")) << station.err;
    const size_t doneAt = board.Stderr().size();
    station.Collect(3000);
    station.Signal(SIGINT);
    EXPECT_EQ(station.Finish(), 0) << station.err;
    board.Stop(SIGTERM);
    const std::string seen = board.Stderr();
    EXPECT_EQ(Cli::Count(seen, "reset (pin)"), 1u) << seen;
    EXPECT_EQ(Cli::Count(seen, "command 0x02 done"), 1u) << seen;
    const std::string waiting = seen.substr(doneAt);
    EXPECT_EQ(waiting.find("DTR"), std::string::npos) << waiting;
    EXPECT_EQ(waiting.find("RTS"), std::string::npos) << waiting;
    EXPECT_GE(Cli::Count(waiting, "command 0x7F refused"), 3u) << waiting;
}

TEST_F(CliStation, WithoutAUniqueIdTheSilenceDecides) {
    // A product ID that chipregs.cfi does not know: no unique ID to read.
    WriteBytes(dir_ / "fw.bin", RandomBytes(0x800, 2));
    const std::vector<std::string> chip{"--pid", "999"};
    Cli station = Run({"--port", "1", "--fleng", "20000", "--repeat", "auto", File("fw.bin")});
    sim::SimProcess& board = StartSim(1, chip);
    ASSERT_TRUE(station.WaitForOut("COM 1: Chip 1 gut, UID unbekannt, Seriennummer keine, ")) << station.err;

    // A board that stalls for a moment is still there.
    kill(board.Pid(), SIGSTOP);
    station.Collect(500);  // with the polls around it, well under the removal time
    kill(board.Pid(), SIGCONT);
    station.Collect(1500);
    EXPECT_EQ(Cli::Count(station.err, "lese Hexdatei"), 1u) << station.err;
    EXPECT_EQ(station.err.find("warte auf nächsten Chip"), std::string::npos) << station.err;

    // Taken away: once the port has been silent long enough, the next
    // answer is a new board.
    board.Stop(SIGTERM);
    ASSERT_TRUE(station.WaitForErr("warte auf nächsten Chip..\n")) << station.err;
    StartSim(1, chip);
    ASSERT_TRUE(station.WaitForOut("COM 1: Chip 2 gut, ")) << station.err;
    station.Signal(SIGINT);
    EXPECT_EQ(station.Finish(), 0) << station.err;
}

TEST_F(CliStation, ResultLinesComeAsTheBoardsAreDoneThroughPorts) {
    WriteBytes(dir_ / "fw.bin", RandomBytes(0x800, 3));
    StartSim(1);
    StartSim(2, {"--fault-nack-write", "0x08000400"});
    Cli station = Run({"--ports", "1,2", "--fleng", "20000", "--repeat", "auto", File("fw.bin")});
    // Read from the pipe while the stations still run.
    ASSERT_TRUE(station.WaitForOut("COM 1: Chip 1 gut, UID 3A0031000B51333238373237, Seriennummer keine, "))
        << station.out << station.err;
    ASSERT_TRUE(station.WaitForOut("COM 2: Chip 1 fehlerhaft (Exit 5), UID 3A0031000B51333238373237, "
                                   "Seriennummer keine, "))
        << station.out << station.err;
    EXPECT_TRUE(std::regex_search(station.out, std::regex("COM 2: Chip 1 fehlerhaft \\(Exit 5\\), .*, \\d+,\\d s: "
                                                          "Fehler: 1F Adresse \\(08000400\\) nicht angenommen\n")))
        << station.out;
    EXPECT_EQ(station.out.find("Ergebnis"), std::string::npos) << station.out;
    station.Signal(SIGINT);
    EXPECT_TRUE(station.WaitForErr("Strg+C: die Station endet nach dem Chip in Arbeit", 2)) << station.err;
    EXPECT_EQ(station.Finish(), 5) << station.err;
    EXPECT_TRUE(std::regex_search(station.out, std::regex("\nPort     Exit  Ergebnis\n"
                                                          "COM 1    0     Chips: 1, gut: 1, fehlerhaft: 0, .*\n"
                                                          "COM 2    5     Chips: 1, gut: 0, fehlerhaft: 1, .*\n"
                                                          "Gesamt   5     Chips: 2, gut: 1, fehlerhaft: 1\n$")))
        << station.out;
    // The failed board stayed on its adapter and was not run again.
    EXPECT_EQ(Cli::Count(station.out, "COM 2: Chip 2 "), 0u) << station.out;
}

TEST_F(CliStation, ASecondCtrlCStopsTheBoardInWork) {
    WriteBytes(dir_ / "fw.bin", RandomBytes(0x10000, 4));
    StartSim(1, {"--write-ms", "20"});
    Cli station = Run({"--port", "1", "--fleng", "20000", "--repeat", "auto", "--no-verify", File("fw.bin")});
    ASSERT_TRUE(station.WaitForErr("programmiere ")) << station.err;
    station.Signal(SIGINT);
    // Said at once, while the board is still in work.
    ASSERT_TRUE(station.WaitForErr("Strg+C: die Station endet nach dem Chip in Arbeit (noch einmal Strg+C: "
                                   "bricht ihn ab)\n"))
        << station.err;
    EXPECT_EQ(station.out, "");
    station.Signal(SIGINT);
    EXPECT_TRUE(station.WaitForErr("Strg+C: der Chip in Arbeit wird nach dem laufenden Schritt abgebrochen\n"))
        << station.err;
    EXPECT_EQ(station.Finish(), 5) << station.err;
    EXPECT_TRUE(std::regex_match(station.out, std::regex(
        "abgebrochen bei \\$[0-9A-F]{8}\n"
        "COM 1: Chip 1 fehlerhaft \\(Exit 5\\), UID 3A0031000B51333238373237, Seriennummer keine, \\d+,\\d s: "
        "abgebrochen bei \\$[0-9A-F]{8}\n"
        "Chip 1: Exit 5, \\d+ ms\nChips: 1, gut: 0, fehlerhaft: 1, .*\n")))
        << station.out;
}

TEST_F(CliStation, InputsAreCheckedBeforeAnyChipIsTouched) {
    WriteBytes(dir_ / "fw.bin", RandomBytes(0x100, 5));
    std::ofstream(File("bad.hex")) << ":10000000ZZ\n";
    std::ofstream(File("serial.txt")) << "5\n";
    std::ofstream(File("nonumber.txt")) << "fünf\n";
    std::ofstream(File("spent.txt")) << "4294967295\n";
    std::ofstream(File("kept.jsonl")) << "{}\n";
    fs::create_symlink(dir_ / "kept.jsonl", dir_ / "link.jsonl");
    sim::SimProcess& sim = StartSim(1);
    const std::string fw = File("fw.bin"), serial = File("serial.txt");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;  // the result on stdout
        std::string err;  // part of stderr
    };
    const Case cases[] = {
        {{"program", File("none.bin")}, 3, "keine Datei\n", ""},
        {{"--repeat", "auto", File("none.hex")}, 3, "keine Datei\n", ""},
        {{"verify", File("bad.hex")}, 3, "non Hex Zeichen\n", ""},
        {{"erase", "--erase-used-pages", File("none.bin")}, 3, "keine Datei\n", ""},
        {{"--log", dir_.string(), "info"}, 3, "", ": Protokoll nicht geschrieben (ist ein Ordner)\n"},
        {{"--log", File("none/line.jsonl"), "--repeat", "auto", fw}, 3, "",
         ": Protokoll nicht geschrieben (Ordner fehlt)\n"},
        {{"--log", File("link.jsonl"), "--repeat", "info"}, 3, "",
         "link.jsonl: Protokoll nicht geschrieben (ist ein symbolischer Link)\n"},
        {{"--serial-at", "0801FFFD", "--serial-file", serial, "program", fw}, 2,
         "Seriennummer-Adresse 0801FFFD liegt nicht im Flash (08000000 + 00020000)\n", ""},
        {{"--serial-at", "080000FE", "--serial-file", serial, "--repeat", "auto", fw}, 2,
         "Seriennummer-Adresse 080000FE liegt in den Daten der Firmware (--serial-overwrite erlaubt das)\n", ""},
        {{"--serial-at", "08001000", "--serial-file", File("nonumber.txt"), "program", fw}, 3,
         "Seriennummer: " + File("nonumber.txt") + " enthält keine Zahl von 0 bis 4294967295\n", ""},
        {{"--serial-at", "08001000", "--serial-file", File("spent.txt"), "auto", fw}, 3,
         "Seriennummer: " + File("spent.txt") + " ist erschöpft\n", ""},
        {{"--serial-at", "08001000", "--serial-file", File("none.txt"), "--repeat", "auto", fw}, 3,
         "Seriennummer: " + File("none.txt") + " fehlt\n", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--port", "1", "--fleng", "20000"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(RunToEnd(args, &out, &err), c.code) << c.args[c.args.size() - 2] << " " << c.args.back() << err;
        EXPECT_EQ(out, c.out) << c.args.back();
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(err.find("warte auf Chip"), std::string::npos) << err;  // no station started
    }
    sim.Stop(SIGTERM);
    EXPECT_EQ(sim.Stderr().find("opened"), std::string::npos) << sim.Stderr();
    EXPECT_EQ(Slurp(dir_ / "serial.txt"), "5\n");
    EXPECT_EQ(Slurp(dir_ / "kept.jsonl"), "{}\n");  // nothing through the link
    EXPECT_FALSE(fs::exists(dir_ / "none"));
    // Where the layout comes from the chip, the address is checked once it
    // is identified: before anything is written and before a number is taken.
    sim::SimProcess& chip = StartSim(2);
    std::string out;
    EXPECT_EQ(RunToEnd({"--port", "2", "-q", "--serial-at", "0801FFFD", "--serial-file", serial, "auto", fw}, &out), 2);
    EXPECT_EQ(out, "Seriennummer-Adresse 0801FFFD liegt nicht im Flash (08000000 + 00020000)\n");
    chip.Stop(SIGTERM);
    const std::string seen = chip.Stderr();
    EXPECT_EQ(seen.find("command 0x43"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("command 0x31"), std::string::npos) << seen;
    EXPECT_EQ(Slurp(dir_ / "serial.txt"), "5\n");
}

TEST_F(CliStation, TheRecordNamesWhereThePortLeadsTheImageAndTheStation) {
    const std::string hex = BRENNWERK_SOURCE_DIR "/data/sample/blink-f103.hex";
    sim::SimProcess& pty = StartSim(1);
    sim::SimProcess& remote = StartSim(2, {"--rfc2217", "0"});
    sim::SimProcess& direct = StartSim(3);
    const std::string log = File("line.jsonl");
    EXPECT_EQ(RunToEnd({"--port", "1", "-q", "--log", log, "program", hex}), 0);
    EXPECT_EQ(RunToEnd({"--port", "2", "-q", "--log", log, "info"}), 0);
    EXPECT_EQ(RunToEnd({"--device", direct.PtyPath(), "-q", "--log", log, "info"}), 0);
    const char* script = R"PY(
import json, socket, sys
for line in open(sys.argv[1], 'rb'):
    r = json.loads(line)
    assert r['host'] == socket.gethostname(), r['host']
    assert r['tool'].startswith('brennwerk-cli '), r['tool']
    print(r['device'], r['firmware_size'])
)PY";
    const sim::ProcessResult p = sim::RunProcess({"python3", "-c", script, log}, 20000);
    EXPECT_EQ(p.exitCode, 0) << p.output;
    // The HEX file's 256 data bytes, not its size on disk.
    EXPECT_EQ(p.output, fs::canonical(pty.PtyPath()).string() + " 256\n" + remote.PtyPath() + " None\n" +
                            direct.PtyPath() + " None\n");
}

// --- a record that never lands half ---------------------------------------------------------

TEST_F(CliStation, AFailedAppendLeavesTheLogAsItWasAndEndsTheStation) {
    StartSim(1);
    const std::string log = File("line.jsonl");
    ASSERT_EQ(RunToEnd({"--port", "1", "-q", "--log", log, "info"}), 0);
    const std::string before = Slurp(log);
    ASSERT_FALSE(before.empty());
    // A file size limit lets only part of the next record through.
    const rlim_t limit = rlim_t(before.size() + 40);
    Cli limited(exe_, {"--port", "1", "--repeat", "--log", log, "info"}, [limit] {
        const rlimit small{limit, limit};
        setrlimit(RLIMIT_FSIZE, &small);
    });
    EXPECT_EQ(limited.Finish(), 3) << limited.err;
    EXPECT_NE(limited.err.find(log + ": Protokoll nicht geschrieben (Schreibfehler (Datei zu groß))\n"),
              std::string::npos)
        << limited.err;
    // It programs no board it could not record.
    EXPECT_NE(limited.err.find("Station beendet: ohne Protokoll kein weiterer Chip\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(limited.out, std::regex("COM 1: Chip 1 fehlerhaft \\(Exit 3\\), "))) << limited.out;
    EXPECT_EQ(Slurp(log), before);
    // Room again: the next record follows on a line of its own.
    ASSERT_EQ(RunToEnd({"--port", "1", "-q", "--log", log, "info"}), 0);
    EXPECT_EQ(Slurp(log).compare(0, before.size(), before), 0);
    EXPECT_EQ(ParseLog(log).size(), 2u);
}

// A full file system: the record that does not fit is cut back. Needs root
// for a tiny tmpfs of its own (in a private mount namespace).
TEST_F(CliStation, ARecordThatDoesNotFitOnAFullDiskIsCutBack) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a tmpfs";
    StartSim(1);
    const fs::path mnt = dir_ / "full";
    fs::create_directory(mnt);
    const std::string log = (mnt / "line.jsonl").string();
    const std::vector<std::string> info{"--port", "1", "-q", "--log", log, "info"};
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0) _exit(77);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        // Two pages: one for the log, one for the filler.
        if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8k") != 0) _exit(77);
        auto run = [&] { return RunToEnd(info); };
        // Records until the next one would pass the log's first page.
        size_t size = 0, record = 0;
        for (int i = 0; i < 20; ++i) {
            if (run() != 0) _exit(2);
            const size_t now = fs::file_size(log);
            record = now - size;
            size = now;
            if (size + record > 4096) break;
        }
        if (size > 4096 || size + record <= 4096) _exit(3);
        {
            std::ofstream filler(mnt / "filler", std::ios::binary);
            filler << std::string(4096, 'x');
            if (!filler.flush()) _exit(4);
        }
        const std::string before = Slurp(log);
        std::string err;
        Cli full(exe_, info);
        if (full.Finish() != 3) _exit(5);
        if (full.err.find("Protokoll nicht geschrieben (Schreibfehler (kein Platz auf dem Datenträger))") ==
            std::string::npos)
            _exit(6);
        if (Slurp(log) != before) _exit(7);
        fs::remove(mnt / "filler");
        if (run() != 0) _exit(8);
        const std::string after = Slurp(log);
        if (after.compare(0, before.size(), before) != 0 || after.back() != '\n') _exit(9);
        if (ParseLog(log).size() != size_t(std::count(after.begin(), after.end(), '\n'))) _exit(10);
        umount(mnt.c_str());
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs mount possible here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
