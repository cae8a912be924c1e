// brennwerk-cli end to end against brennwerk-sim on pseudo-terminals: the
// texts on stdout and the exit codes, usage errors that leave the chip
// untouched, progress on a terminal and into a pipe, read-out ends, AUTO
// with and without verify, and --ports over several simulators.
#include <gtest/gtest.h>

#include <cerrno>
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
#include <sys/wait.h>
#include <unistd.h>

#include "core/Inifile.h"
#include "core/TextUtil.h"
#include "sim/ChipModel.h"
#include "sim/Process.h"
#include "tests/support/CliFolder.h"

namespace fs = std::filesystem;

namespace {

using clitest::ReadBytes;
using clitest::WriteBytes;

struct CliRun {
    int code = -1;
    bool timedOut = false;
    std::string out, err;
};

// Runs the program with stdin from a file (/dev/null unless given), stdout into a pipe and stderr
// into a pipe or onto a pseudo-terminal.
CliRun RunProgram(const std::string& exe, const std::vector<std::string>& args, bool errOnPty = false,
                  const std::string& input = "/dev/null", int timeoutMs = 60000) {
    CliRun r;
    int out[2];
    if (pipe(out) != 0) return r;
    int errRead = -1, errWrite = -1;
    std::string slaveName;
    if (errOnPty) {
        errRead = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(errRead);
        unlockpt(errRead);
        slaveName = ptsname(errRead);
    } else {
        int err[2];
        if (pipe(err) != 0) return r;
        errRead = err[0];
        errWrite = err[1];
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        const int errFd = errOnPty ? open(slaveName.c_str(), O_RDWR | O_NOCTTY) : errWrite;
        dup2(errFd, 2);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    if (errWrite >= 0) close(errWrite);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int fds[2] = {out[0], errRead};
    std::string* sinks[2] = {&r.out, &r.err};
    int status = 0;
    bool exited = false;
    for (;;) {
        pollfd p[2];
        int n = 0;
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) p[n++] = {fds[i], POLLIN, 0};
        if (n == 0 && exited) break;
        if (n > 0 && poll(p, nfds_t(n), 20) > 0) {
            for (int j = 0; j < n; ++j) {
                if (!(p[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int i = p[j].fd == fds[0] ? 0 : 1;
                char buf[4096];
                const ssize_t got = read(fds[i], buf, sizeof buf);
                if (got > 0) {
                    sinks[i]->append(buf, size_t(got));
                } else {  // EOF, or EIO on the pty once the child is gone
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            // A pty master reports no EOF while nobody holds the slave:
            // drain what is there and stop.
            if (errOnPty && fds[1] >= 0) {
                char buf[4096];
                pollfd q{fds[1], POLLIN, 0};
                while (poll(&q, 1, 50) > 0) {
                    const ssize_t got = read(fds[1], buf, sizeof buf);
                    if (got <= 0) break;
                    r.err.append(buf, size_t(got));
                }
                close(fds[1]);
                fds[1] = -1;
            }
        }
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            exited = true;
            r.timedOut = true;
        }
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    v.back() = 0x5A;  // so that the used length is the whole image
    return v;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// brennwerk-cli in a folder of its own with the simulators linked there.
class CliTest : public clitest::CliFolder {
protected:
    CliTest() : CliFolder("brennwerk-cli-") {}

    // A virtual chip (128 KiB at 0x08000000, PID 0x410) on COM `com`.
    void StartSim(int com, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--dump", Dump(com).string(), "--no-delays"};
        args.insert(args.end(), extra.begin(), extra.end());
        LaunchSim(com, args);
    }
    fs::path Dump(int com) const { return dir_ / ("dump" + std::to_string(com) + ".bin"); }
    // Stops every simulator, so that their dumps are written.
    void StopSims() {
        for (auto& s : sims_) s->Stop(SIGTERM);
    }
    CliRun Cli(std::vector<std::string> args, bool errOnPty = false,
               const std::string& input = "/dev/null") {
        return RunProgram(exe_, args, errOnPty, input);
    }
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// --- results and exit codes ---------------------------------------------------------

struct CommandCase {
    const char* name;
    std::vector<std::string> simArgs;
    std::vector<std::string> args;  // FW stands for a 3000-byte firmware image
    int code;
    const char* stdoutPattern;  // regular expression over the whole stdout
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CliCommands : public CliTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CliCommands, PrintsTheWindowsTextAndExitsByFailureClass) {
    const CommandCase& c = GetParam();
    const auto image = RandomBytes(3000, 1);
    WriteBytes(dir_ / "fw.bin", image);
    WriteBytes(dir_ / "image.bin", image);
    WriteBytes(dir_ / "other.bin", RandomBytes(3000, 2));
    std::ofstream(dir_ / "fw.txt") << "x";
    std::vector<std::string> simArgs;
    for (const auto& a : c.simArgs) simArgs.push_back(a[0] == '@' ? File(a.substr(1)) : a);
    StartSim(1, simArgs);
    std::vector<std::string> args{"--fleng", "20000"};
    if (std::find(c.args.begin(), c.args.end(), "--port") == c.args.end())
        args.insert(args.end(), {"--port", "1"});
    for (const auto& a : c.args) args.push_back(a == "FW" ? File("fw.bin") : a);
    const CliRun r = Cli(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.stdoutPattern))) << "stdout: " << r.out;
}

const CommandCase kCommandCases[] = {
    {"info", {}, {"info"}, 0,
     "Bootlader Version 2\\.2\n00 Get Commands\n(.*\n)*Opts:22 00 00 \nChip ID: 0410\n"
     "Flash-Größe: 128 KiB\nUID: 3A0031000B51333238373237\n"
     "Len 11: 22 00 01 02 11 21 31 43 63 73 82 92  ack 22 00 00 \n"
     "STM32F103xB.*\n"},
    {"info_unknown_pid", {"--pid", "0x999"}, {"info"}, 0, "(.*\n)*Chip ID: 0999\nLen 11: .*\n"},
    {"info_no_chip", {}, {"--port", "7", "info"}, 4,
     "Bootlader reagiert nicht  Timeout beim Synchronisieren\n"},
    {"info_get_refused", {"--fault-nack-cmd", "0x00"}, {"info"}, 5, "kein Ack vom Bootlader\n"},
    {"erase_default", {}, {"erase"}, 0, "OK, Chip ist gelöscht, .*\n"},
    {"erase_pages", {}, {"--pages", "8", "erase", "2"}, 0, "OK, Chip ist gelöscht, .*\n"},
    {"erase_no_chip", {}, {"--port", "7", "erase", "0"}, 4, "keine Verbindung zum Chip\n"},
    {"erase_refused", {"--fault-nack-cmd", "0x43"}, {"erase", "0"}, 5, ".*\n"},
    {"program", {}, {"program", "FW"}, 0, "\\.\\.ende, programmiert bis 00000BB7\n"},
    {"program_missing_file", {}, {"program", "nothere.bin"}, 3, "keine Datei\n"},
    {"program_wrong_extension", {}, {"program", "@fw.txt"}, 3, ".*\n"},
    {"program_no_chip", {}, {"--port", "7", "program", "FW"}, 4, "keine Verbindung\\.\n"},
    {"program_refused", {"--fault-nack-write", "0x08000200"}, {"program", "FW"}, 5,
     "Fehler: .*\n"},
    {"verify_equal", {"--flash", "@image.bin"}, {"verify", "FW"}, 0,
     "\\.\\.ende, verifiziert bis \\$00000BB7\n"},
    {"verify_difference", {"--flash", "@other.bin"}, {"verify", "FW"}, 6,
     "Fehler bei 00000000 ist: [0-9A-F]{2} soll: [0-9A-F]{2}\n"},
    {"blank_empty", {}, {"blank"}, 0, "Chip ist leer bis \\$.*\n"},
    {"blank_not_empty", {"--flash", "@image.bin"}, {"blank"}, 6, "Chip nicht leer bei \\$00000000\n"},
    {"blank_no_chip", {}, {"--port", "7", "blank"}, 4, "Bootlader reagiert nicht\n"},
    {"auto", {}, {"auto", "FW"}, 0,
     "programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00000BB7 in \\d+ ms\n"},
    {"auto_no_verify", {}, {"auto", "FW", "--no-verify"}, 0, "programmiert in \\d+ ms\n"},
    {"auto_no_chip", {}, {"--port", "7", "auto", "FW"}, 4, "keine Verbindung zum Chip\n"},
    {"go", {}, {"go"}, 0, "Programm gestartet bei \\$08000000\n"},
    {"go_address", {}, {"go", "20000000"}, 0, "Programm gestartet bei \\$20000000\n"},
    {"go_refused", {}, {"go", "30000000"}, 5, "NAK, Adresse \\(30000000\\) nicht angenommen\n"},
    {"go_no_port", {}, {"--port", "7", "go"}, 4, "keine Verbindung zum Chip\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, CliCommands, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, DeviceByPathReachesTheChipWithoutAPortLink) {
    sims_.push_back(std::make_unique<sim::SimProcess>());
    ASSERT_TRUE(sims_.back()->Start(BRENNWERK_BUILD_DIR "/brennwerk-sim", {"--no-delays"}));
    const CliRun r = Cli({"--device", sims_.back()->PtyPath(), "--port", "9", "info"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Chip ID: 0410"), std::string::npos) << r.out;
    // A serial server's address works the same way.
    sims_.push_back(std::make_unique<sim::SimProcess>());
    ASSERT_TRUE(sims_.back()->Start(BRENNWERK_BUILD_DIR "/brennwerk-sim", {"--rfc2217", "0", "--no-delays"}));
    const CliRun net = Cli({"--device", sims_.back()->PtyPath(), "info"});
    EXPECT_EQ(net.code, 0) << net.err;
    EXPECT_NE(net.out.find("Chip ID: 0410"), std::string::npos) << sims_.back()->PtyPath() << net.out;

    const CliRun missing = Cli({"--device", File("no-such-tty"), "erase"});
    EXPECT_EQ(missing.code, 4);
    EXPECT_EQ(missing.out, "keine Verbindung zum Chip\n");
    EXPECT_NE(missing.err.find("no-such-tty"), std::string::npos) << missing.err;
}

TEST_F(CliTest, PortsListsTheNumbersThatLeadToADevice) {
    StartSim(3);
    // A serial server configured as COM 12: its entry holds the address.
    StartSim(12, {"--rfc2217", "0"});
    const CliRun r = Cli({"ports"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("(^|\n)COM 3    " + (dir_ / "ports" / "COM3").string() + " -> " +
                          sims_[0]->PtyPath() + "\n")))
        << r.out;
    EXPECT_NE(r.out.find("COM 12   " + (dir_ / "ports" / "COM12").string() + " -> " + sims_[1]->PtyPath() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(sims_[1]->PtyPath().rfind("rfc2217://", 0), 0u);
}

// --- usage errors ----------------------------------------------------------------------

TEST_F(CliTest, BadArgumentsAreUsageErrorsThatTouchNothing) {
    const auto image = RandomBytes(0x20000, 3);
    WriteBytes(dir_ / "image.bin", image);
    WriteBytes(dir_ / "fw.bin", RandomBytes(100, 4));
    StartSim(1, {"--flash", File("image.bin"), "--verbose"});
    const std::string fw = File("fw.bin");
    const std::vector<std::vector<std::string>> cases = {
        {"erase", "x"},
        {"erase", "4"},
        {"erase", "-1"},
        {"erase", "1.5"},
        {"erase", "0", "1"},
        {"--port", "0", "erase"},
        {"--port", "abc", "erase"},
        {"--port", "1000", "erase"},
        {"--baud", "fast", "erase"},
        {"--reset", "5", "erase"},
        {"--boot", "-1", "erase"},
        {"--flash", "0x1G", "erase"},
        {"--flash", "123456789", "erase"},
        {"--fleng", "", "blank"},
        {"--pages", "0", "erase"},
        {"--frobnicate", "erase"},
        {"frobnicate"},
        {},
        {"program"},
        {"verify", fw, fw},
        {"auto", fw, "--verify-not"},
        {"read", File("out.bin"), "bis xyz"},
        {"read"},
        {"--ports", "1,1", "auto", fw},
        {"--ports", "1,x", "auto", fw},
        {"--ports", "1", "2", "auto", fw},
        {"--ports", "1,2", "read", File("out.bin")},
        {"--ports", "1", "--port", "1", "auto", fw},
        {"--progress", "fancy", "erase"},
        {"--quiet", "--progress", "bar", "erase"},
        {"terminal", "--seconds", "soon"},
        // Flash start + length past 4 GiB would wrap to address 0.
        {"--flash", "FFFFFF00", "--fleng", "3FF", "program", fw},
        {"--flash", "FFFFFF00", "--fleng", "3FF", "verify", fw},
        {"--flash", "FFFFFF00", "auto", fw},  // with the configured length
        {"--flash", "FFFFFF00", "--fleng", "101", "blank"},
        {"--flash", "FFFFFF00", "--fleng", "3FF", "read", File("out.bin"), "bis 3FF"},
        {"--flash", "80000000", "--fleng", "80000001", "read", File("out.bin")},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += "'" + a + "' ";
        const CliRun r = Cli(args);
        EXPECT_EQ(r.code, 2) << shown << r.out << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_FALSE(r.err.empty()) << shown;
    }
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    StopSims();
    // The simulator saw no host: nothing opened the port, nothing was sent.
    EXPECT_EQ(sims_[0]->Stderr().find("opened"), std::string::npos) << sims_[0]->Stderr();
    EXPECT_EQ(ReadBytes(Dump(1)), image);
}

TEST_F(CliTest, HelpListsCommandsOptionsAndExitCodes) {
    const CliRun r = Cli({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* word : {"info", "erase", "program", "verify", "blank", "read", "auto", "go",
                             "protect", "unprotect", "--retries",
                             "terminal", "ports", "open", "usage: brennwerk-cli", "--device", "--ports", "--quiet", "--no-verify",
                             "Exit codes", "6  verify difference"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST_F(CliTest, MissingConfigurationIsAFileError) {
    StartSim(1, {"--verbose"});
    const CliRun r = Cli({"--cfg", File("none.cfp"), "erase"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("none.cfp fehlerhaft!"), std::string::npos) << r.err;
    StopSims();
    EXPECT_EQ(sims_[0]->Stderr().find("opened"), std::string::npos);
}

// --- the chip families -------------------------------------------------------------------

// A chip of the target list as its family has it (brennwerk-sim --family,
// from the same tables): the command line identifies it and works as its
// family needs, also with a layout of its own given.
TEST_F(CliTest, TheChipsFamilyFromTheSameTables) {
    WriteBytes(dir_ / "zeros.bin", std::vector<uint8_t>(128 * 1024, 0x00));
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        std::vector<std::string> args;
        const char* stdoutPattern;
        const char* stderrPart;
        uint32_t keptBelow;  // bytes of zeros.bin that stay; 0: no check
    };
    const Case cases[] = {
        {"info: an L1 Cat.4's flash size in its register's code", {"--family", "L15x Cat.4"}, {"info"},
         "(.*\n)*Flash-Größe: 384 KiB\n(.*\n)*STM32L15x Cat\\.4 \\(xD\\) .*\n", "", 0},
        {"erase 0 on an L1: no global erase, its pages", {"--family", "L15x Cat.4"}, {"erase", "0"},
         "OK, Chip ist gelöscht, größte Löschzeit: \\d+ ms\n", "Chip-ID 0436: STM32L15x Cat.4 (xD)", 0},
        {"erase 2 above the chip's base: pages 4 to 127", {"--family", "F103xB", "--flash", File("zeros.bin")},
         {"--flash", "08001000", "--fleng", "1F000", "--pages", "124", "erase", "2"},
         "OK, Chip ist gelöscht, größte Löschzeit: \\d+ ms\n", "", 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> simArgs = c.simArgs;
        simArgs.push_back("--no-delays");  // after the family's times
        StartSim(1, simArgs);
        std::vector<std::string> args{"--port", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = Cli(args);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.stdoutPattern))) << "stdout: " << r.out;
        EXPECT_NE(r.err.find(c.stderrPart), std::string::npos) << r.err;
        StopSims();
        if (c.keptBelow) {
            const std::vector<uint8_t> dump = ReadBytes(Dump(1));
            ASSERT_EQ(dump.size(), 128u * 1024);
            EXPECT_TRUE(std::all_of(dump.begin(), dump.begin() + c.keptBelow, [](uint8_t b) { return b == 0; }));
            EXPECT_TRUE(std::all_of(dump.begin() + c.keptBelow, dump.end(), [](uint8_t b) { return b == 0xFF; }));
        }
        sims_.clear();
    }
}

// --- AUTO and the configuration ---------------------------------------------------------

TEST_F(CliTest, AutoFollowsTheConfigurationsVerifySetting) {
    const auto image = RandomBytes(5000, 5);
    WriteBytes(dir_ / "fw.bin", image);
    StartSim(1, {"--verbose"});
    ClearIniRec();
    SetStartupValues();
    IniRec.ComNum = 1;
    IniRec.FlashLen = 0x20000;
    IniRec.iVerify = false;
    ASSERT_TRUE(WriteConfig(File("noverify.cfp")));

    CliRun r = Cli({"--cfg", File("noverify.cfp"), "auto", File("fw.bin")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("programmiert in \\d+ ms\n"))) << r.out;
    // Without verify no Read Memory (0x11) reaches the chip.
    sims_[0]->Stop(SIGTERM);
    EXPECT_EQ(sims_[0]->Stderr().find("command 0x11"), std::string::npos);
    std::vector<uint8_t> dump = ReadBytes(Dump(1));
    dump.resize(image.size());
    EXPECT_EQ(dump, image);

    StartSim(2, {"--verbose"});
    IniRec.ComNum = 2;
    IniRec.iVerify = true;
    ASSERT_TRUE(WriteConfig(File("verify.cfp")));
    r = Cli({"--cfg", File("verify.cfp"), "auto", File("fw.bin")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00001387 in \\d+ ms\n")))
        << r.out;
    sims_[1]->Stop(SIGTERM);
    EXPECT_NE(sims_[1]->Stderr().find("command 0x11"), std::string::npos);
}

// One run, one connection: the chip taken from its ID and the job share the
// synchronisation, so the bootloader never sees a second 0x7F (which it
// would refuse as a command byte) nor a second open of the port.
TEST_F(CliTest, AutoIdentifiesTheChipAndProgramsItOnOneConnection) {
    const auto image = RandomBytes(3000, 9);
    WriteBytes(dir_ / "fw.bin", image);
    StartSim(1, {"--verbose"});
    const CliRun r = Cli({"--port", "1", "--reset", "0", "--boot", "0", "auto", File("fw.bin")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Chip-ID 0410"), std::string::npos) << r.err;
    sims_[0]->Stop(SIGTERM);
    const std::string seen = sims_[0]->Stderr();
    EXPECT_EQ(CountOf(seen, "host opened the port"), 1u) << seen;
    EXPECT_EQ(CountOf(seen, "command 0x02 done"), 1u) << seen;
    EXPECT_EQ(CountOf(seen, "command 0x7F"), 0u) << seen;
    std::vector<uint8_t> dump = ReadBytes(Dump(1));
    dump.resize(image.size());
    EXPECT_EQ(dump, image);
}

// --- verify by checksum -------------------------------------------------------------------

// The CRC as the chip's unit computes it over the image, rounded up to whole
// words with the erased flash's 0xFF.
std::string ImageCrc(std::vector<uint8_t> image) {
    image.resize((image.size() + 3) / 4 * 4, 0xFF);
    return Hex8(sim::CrcUnit(0xFFFFFFFFu, image.data(), image.size()));
}

TEST_F(CliTest, CrcComparesTheChipsChecksumAndReadsBackWhenItCannot) {
    // 3003 bytes: the last word is padded with 0xFF, as the erased flash reads.
    const auto image = RandomBytes(3003, 9);
    auto flipped = image;
    flipped[0x123] ^= 0x10;
    WriteBytes(dir_ / "fw.bin", image);
    WriteBytes(dir_ / "image.bin", image);
    WriteBytes(dir_ / "flipped.bin", flipped);
    const std::string crc = ImageCrc(image);
    const std::string readBack = "vergleiche durch Lesen";
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        std::vector<std::string> args;
        int code;
        std::string stdoutPattern;
        std::string stderrPart;  // empty: no word of reading back
        bool readMemory;         // Read Memory (0x11) reached the chip
    };
    const Case cases[] = {
        {"match", {"--get-checksum", "--flash", File("image.bin")}, {"verify", "--crc"}, 0,
         "\\.\\.ende, verifiziert bis \\$00000BBB per CRC " + crc + "\n", "", false},
        {"flipped byte", {"--get-checksum", "--flash", File("flipped.bin")}, {"verify", "--crc"}, 6,
         "Fehler bei 00000123 ist: " + Hex2(flipped[0x123]) + " soll: " + Hex2(image[0x123]) + "\n",
         "CRC ungleich (Chip " + ImageCrc(flipped) + ", Datei " + crc + "), " + readBack, true},
        {"chip without 0xA1", {"--flash", File("image.bin")}, {"verify", "--crc"}, 0,
         "\\.\\.ende, verifiziert bis \\$00000BBB\n",
         "Bootlader kennt Get Checksum (A1) nicht, " + readBack, true},
        {"command refused",
         {"--get-checksum", "--fault-nack-cmd", "0xA1", "--flash", File("image.bin")},
         {"verify", "--crc"}, 0, "\\.\\.ende, verifiziert bis \\$00000BBB\n",
         "Get Checksum:  NAK auf Checksum-Kommando, " + readBack, true},
        {"without --crc", {"--get-checksum", "--flash", File("image.bin")}, {"verify"}, 0,
         "\\.\\.ende, verifiziert bis \\$00000BBB\n", "", true},
        {"auto", {"--get-checksum"}, {"auto", "--crc"}, 0,
         "programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00000BBB per CRC " + crc + " in \\d+ ms\n",
         "", false},
        {"auto, chip without 0xA1", {}, {"auto", "--crc"}, 0,
         "programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00000BBB in \\d+ ms\n",
         "Bootlader kennt Get Checksum (A1) nicht, " + readBack, true},
        {"auto --no-verify", {"--get-checksum"}, {"auto", "--crc", "--no-verify"}, 0,
         "programmiert in \\d+ ms\n", "", false},
    };
    int com = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> simArgs{"--verbose"};
        simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
        StartSim(com, simArgs);
        std::vector<std::string> args{"--port", std::to_string(com), "--fleng", "20000", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(File("fw.bin"));
        const CliRun r = Cli(args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.stdoutPattern))) << "stdout: " << r.out;
        if (c.stderrPart.empty())
            EXPECT_EQ(r.err.find(readBack), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(c.stderrPart + "\n"), std::string::npos) << r.err;
        sims_.back()->Stop(SIGTERM);
        EXPECT_EQ(sims_.back()->Stderr().find("command 0x11") != std::string::npos, c.readMemory);
        ++com;
    }
}

// `auto` with the sample's ELF file programs what objcopy made of it.
TEST_F(CliTest, AutoProgramsAnElfFileAsItsBinary) {
    StartSim(1);
    const std::string sample = BRENNWERK_SOURCE_DIR "/data/sample/";
    const CliRun r = Cli({"--port", "1", "-q", "auto", "--crc", sample + "blink-f103.elf"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    StopSims();
    std::vector<uint8_t> dump = ReadBytes(Dump(1));
    const std::vector<uint8_t> bin = ReadBytes(sample + "blink-f103.bin");
    ASSERT_EQ(bin.size(), 256u);
    ASSERT_GE(dump.size(), 4096u);
    EXPECT_TRUE(std::equal(bin.begin(), bin.end(), dump.begin()));
    EXPECT_TRUE(std::all_of(dump.begin() + 256, dump.end(), [](uint8_t b) { return b == 0xFF; }));
}

// --- read-out ----------------------------------------------------------------------------

TEST_F(CliTest, ReadTakesTheWindowsEndOffsetRules) {
    const auto image = RandomBytes(0x20000, 6);
    WriteBytes(dir_ / "image.bin", image);
    StartSim(1, {"--flash", File("image.bin")});
    struct Case {
        std::vector<std::string> end;
        size_t bytes;
        const char* last;
    };
    const Case cases[] = {
        {{"bis 000001FF"}, 0x200, "000001FF"},
        {{"1ff"}, 0x200, "000001FF"},
        {{"abis 12"}, 0x13, "00000012"},  // parsing starts at the 4th character
        {{"0"}, 0x20000, "0001FFFF"},     // 0: the configured flash length
        {{"bis 200000"}, 0x20000, "0001FFFF"},
        {{}, 0x20000, "0001FFFF"},        // no END: the whole flash
    };
    for (const Case& c : cases) {
        fs::remove(dir_ / "out.bin");
        std::vector<std::string> args{"--port", "1", "--fleng", "1FFFF", "read", File("out.bin")};
        if (!c.end.empty()) args.push_back(c.end[0]);
        if (c.end.empty()) args[3] = "20000";  // the field shows FlashLen - 1
        const CliRun r = Cli(args);
        const std::string shown = c.end.empty() ? "(none)" : c.end[0];
        EXPECT_EQ(r.code, 0) << shown << r.err;
        EXPECT_TRUE(std::regex_match(
            r.out, std::regex(std::string("gelesen bis \\$") + c.last + ", fertig nach \\d+ ms\\.\n")))
            << shown << ": " << r.out;
        EXPECT_EQ(ReadBytes(dir_ / "out.bin"),
                  std::vector<uint8_t>(image.begin(), image.begin() + std::ptrdiff_t(c.bytes)))
            << shown;
    }
}

TEST_F(CliTest, ReadFailuresKeepTheirClasses) {
    StartSim(1, {"--fault-nack-read", "0x08000200"});
    CliRun r = Cli({"--port", "1", "read", File("out.bin"), "bis 3FF"});
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("00000200 .*\n"))) << r.out;
    EXPECT_EQ(fs::file_size(dir_ / "out.bin"), 0x3FFu);

    r = Cli({"--port", "1", "read", File("no-such-dir/out.bin"), "FF"});
    EXPECT_EQ(r.code, 3) << r.out;
    r = Cli({"--port", "7", "read", File("out.bin"), "FF"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "keine Verbindung.\n");
}

// --- progress ------------------------------------------------------------------------------

TEST_F(CliTest, ProgressUpdatesInPlaceOnATerminalAndStepsIntoAPipe) {
    WriteBytes(dir_ / "fw.bin", RandomBytes(0x10000, 7));
    StartSim(1);
    const CliRun pty = Cli({"--port", "1", "--fleng", "20000", "auto", File("fw.bin")}, true);
    EXPECT_EQ(pty.code, 0) << pty.err;
    EXPECT_NE(pty.err.find("\r"), std::string::npos);
    EXPECT_NE(pty.err.find("\033[K"), std::string::npos);
    EXPECT_NE(pty.err.find("programmiere"), std::string::npos);
    EXPECT_LE(CountOf(pty.err, "\n"), 2u) << pty.err;  // the line is rewritten, not repeated
    // The last thing on the terminal is a cleared line, so results start clean.
    EXPECT_EQ(pty.err.substr(pty.err.size() - 4), "\r\033[K");
    EXPECT_TRUE(std::regex_match(FirstLine(pty.out), std::regex("programmiert in .*")));

    const CliRun pipe = Cli({"--port", "1", "--fleng", "20000", "auto", File("fw.bin")});
    EXPECT_EQ(pipe.code, 0) << pipe.err;
    EXPECT_EQ(pipe.err.find("\r"), std::string::npos);
    EXPECT_EQ(pipe.err.find("\033"), std::string::npos);
    // Every 10 %: 10 lines each for programming and verifying.
    EXPECT_EQ(CountOf(pipe.err, "programmiere "), 10u) << pipe.err;
    EXPECT_EQ(CountOf(pipe.err, "vergleiche "), 10u) << pipe.err;
    EXPECT_NE(pipe.err.find("programmiere 100 %  65536/65536 Bytes"), std::string::npos);

    // A blank check of 512 blocks: a handful of lines, not 512.
    const CliRun blank = Cli({"--port", "1", "--fleng", "20000", "erase"});
    EXPECT_EQ(blank.code, 0);
    const CliRun check = Cli({"--port", "1", "--fleng", "20000", "blank"});
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_LT(CountOf(check.err, "\n"), 20u) << check.err;

    const CliRun quiet = Cli({"--port", "1", "--quiet", "--fleng", "20000", "blank"}, true);
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
}

// --- terminal -----------------------------------------------------------------------------

TEST_F(CliTest, TerminalSendsLinesAndShowsThemWithTheWindowsRules) {
    // The application echoes what it receives, at the terminal's 9600 baud.
    StartSim(1, {"--start", "app", "--app-baud", "9600"});
    std::ofstream(dir_ / "keys.txt", std::ios::binary) << "hello\nab\tc\nx\by\nlast";
    const CliRun r = Cli({"--port", "1", "terminal", "--seconds", "2.5"}, false, File("keys.txt"));
    EXPECT_EQ(r.code, 0) << r.err;
    // LF from a file is sent as CR LF; the echoed CR ends a line, the LF is
    // dropped, TAB pads to 8, BS takes a character back; the unfinished
    // line is shown at the end.
    EXPECT_EQ(r.out, "Terminal 9600 baud\nhello\nab      c\ny\nlast\n");

    const CliRun none = Cli({"--port", "7", "terminal", "--seconds", "0.1"});
    EXPECT_EQ(none.code, 4);
}

// --- several boards at once ------------------------------------------------------------------

TEST_F(CliTest, PortsRunsInParallelAndExitsWithTheWorstResult) {
    const auto image = RandomBytes(0x3000, 8);
    WriteBytes(dir_ / "fw.bin", image);
    StartSim(1);
    StartSim(2, {"--fault-nack-write", "0x08001000"});
    StartSim(3);
    const CliRun r = Cli({"--ports", "1,2,3", "--fleng", "20000", "auto", File("fw.bin")});
    EXPECT_EQ(r.code, 5) << r.out << r.err;
    const std::regex table(
        "Port     Exit  Ergebnis\n"
        "COM 1    0     programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00002FFF in \\d+ ms\n"
        "COM 2    5     Fehler: .*\n"
        "COM 3    0     programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00002FFF in \\d+ ms\n");
    EXPECT_TRUE(std::regex_match(r.out, table)) << r.out;
    // Into a pipe: progress lines named by port.
    EXPECT_NE(r.err.find("COM 1   programmiere"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("COM 3   vergleiche"), std::string::npos) << r.err;
    StopSims();
    for (int com : {1, 3}) {
        std::vector<uint8_t> dump = ReadBytes(Dump(com));
        dump.resize(image.size());
        EXPECT_EQ(dump, image) << "COM " << com;
    }

    // On a terminal: one line per port, redrawn in place.
    StartSim(4);
    StartSim(5);
    const CliRun tty = Cli({"--ports", "4,5,6", "--fleng", "20000", "erase"}, true);
    EXPECT_EQ(tty.code, 4) << tty.out;
    EXPECT_NE(tty.err.find("\033[3A"), std::string::npos);
    EXPECT_TRUE(std::regex_search(tty.out, std::regex("COM 6    4     keine Verbindung zum Chip\n")))
        << tty.out;
}

}  // namespace
