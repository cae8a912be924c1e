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

namespace fs = std::filesystem;

namespace {

using clitest::ReadBytes;
using clitest::Slurp;
using clitest::WriteBytes;

// brennwerk-cli running in the background, its stdout and stderr read as
// they come, so that a test can act on what it says (stop a chip, kill it).
class Cli {
public:
    Cli(const std::string& exe, const std::vector<std::string>& args) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        fd_[0] = out[0];
        fd_[1] = err[0];
    }
    ~Cli() {
        if (pid_ > 0 && code_ == -2) {
            kill(pid_, SIGKILL);
            Finish(5000);
        }
        for (int fd : fd_)
            if (fd >= 0) close(fd);
    }

    // Reads until stderr holds `text` for the `count`-th time; false after timeoutMs.
    bool WaitForErr(const std::string& text, int count = 1, int timeoutMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Count(err, text) < size_t(count)) {
            if (std::chrono::steady_clock::now() > deadline || !Pump(50)) return Count(err, text) >= size_t(count);
        }
        return true;
    }
    void Signal(int sig) { kill(pid_, sig); }
    // Waits for the exit and the last output; the exit code, -1 after a
    // signal, -2 when it did not end in time (it is killed then).
    int Finish(int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Pump(50)) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                break;
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }

    std::string out, err;

    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

private:
    // One round of reading; false once both pipes are closed.
    bool Pump(int ms) {
        pollfd p[2];
        int n = 0;
        for (int fd : fd_)
            if (fd >= 0) p[n++] = {fd, POLLIN, 0};
        if (n == 0) return false;
        if (poll(p, nfds_t(n), ms) <= 0) return true;
        for (int j = 0; j < n; ++j) {
            if (!(p[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int i = p[j].fd == fd_[0] ? 0 : 1;
            char buf[65536];
            const ssize_t got = read(fd_[i], buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? out : err).append(buf, size_t(got));
            } else {
                close(fd_[i]);
                fd_[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int fd_[2] = {-1, -1};
    int code_ = -2;
};

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// Python's json module as the judge of the log: each line must parse on its
// own; printed back is one line per record with the fields in a fixed order
// (time checked against the format, the SHA-256 against hashlib over the
// file the record names).
std::vector<std::string> ParseLog(const fs::path& log) {
    const char* script = R"PY(
import hashlib, json, re, sys
for line in open(sys.argv[1], 'rb'):
    r = json.loads(line.decode('utf-8'))
    assert line.endswith(b'\n') and b'\n' not in line[:-1]
    assert re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z', r['time']), r['time']
    assert isinstance(r['duration_ms'], int) and r['duration_ms'] >= 0
    sha = None
    if r['firmware'] is not None:
        data = open(r['firmware'], 'rb').read()
        assert r['firmware_size'] == len(data)
        sha = r['firmware_sha256'] == hashlib.sha256(data).hexdigest()
    print('|'.join(str(x) for x in [r['command'], r['port'], r['device'] is not None, r['product_id'],
          r['target'], r['uid'], r['firmware'], sha, r['serial'], r['exit_code'], r['status']]))
)PY";
    const sim::ProcessResult p = sim::RunProcess({"python3", "-c", script, log.string()}, 20000);
    EXPECT_EQ(p.exitCode, 0) << p.output;
    std::vector<std::string> lines;
    std::istringstream in(p.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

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
                             "auto", fw})),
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
    StartSim(1);
    ASSERT_TRUE(station.WaitForErr("Chip entnehmen..\n", 2)) << station.err;
    station.Signal(SIGINT);
    EXPECT_EQ(station.Finish(), 0) << station.err;
    EXPECT_TRUE(std::regex_match(station.out, std::regex(
        "(programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00001003 in \\d+ ms\n){2}"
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
        "programmiert in \\d+ ms\nChip 1: Exit 0, \\d+ ms\nChips: 1, gut: 1, fehlerhaft: 0, .*\n")))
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
