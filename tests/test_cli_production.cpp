// brennwerk-cli's production commands end to end against brennwerk-sim on
// pseudo-terminals: the chip taken over when nothing says where its flash
// lies, its unique ID, protect / unprotect and what the chip then refuses,
// go, the erase of the used pages only, and retries of a refused block.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim/Process.h"
#include "tests/support/CliFolder.h"

namespace fs = std::filesystem;

namespace {

using clitest::ReadBytes;
using clitest::Slurp;
using clitest::WriteBytes;

using CliRun = clitest::CliResult;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = uint8_t((k * 7 + seed) % 0xFF);  // never 0xFF
    return v;
}

bool AllAre(const std::vector<uint8_t>& v, size_t from, size_t to, uint8_t b) {
    return std::all_of(v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(to),
                       [b](uint8_t x) { return x == b; });
}

// brennwerk-cli in a folder of its own with the simulators linked there.
class CliProduction : public clitest::CliFolder {
protected:
    CliProduction() : CliFolder("brennwerk-clip-") {}

    // A virtual chip (128 KiB at 0x08000000, 1 KiB pages, PID 0x410) on COM `com`.
    void StartSim(int com, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--dump", Dump(com).string(), "--no-delays", "--verbose"};
        args.insert(args.end(), extra.begin(), extra.end());
        LaunchSim(com, args);
    }
    fs::path Dump(int com) const { return dir_ / ("dump" + std::to_string(com) + ".bin"); }
    // Stops the simulator of `index`, so that its dump is written, and gives its log.
    std::string StopSim(size_t index) {
        sims_[index]->Stop(SIGTERM);
        return sims_[index]->Stderr();
    }

    CliRun Cli(const std::vector<std::string>& args) { return RunCli(args); }
};

bool Matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

const char kTakenOver[] =
    "Chip-ID 0410: STM32F103xB Medium-density, Flash $08000000, 00020000 Bytes, 128 Pages\n";

// --- the chip it talks to ----------------------------------------------------------

TEST_F(CliProduction, TheChipsSizeNotTheConfiguredOne) {
    // A 128 KiB chip; without a size the start-up values would say 256 KiB.
    const auto image = Pattern(0x20000, 3);
    WriteBytes(dir_ / "image.bin", image);
    StartSim(1, {"--flash", File("image.bin"), "--uid", "0123456789ABCDEF00112233"});

    CliRun r = Cli({"--port", "1", "-q", "read", File("out.bin")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Matches(r.out, "gelesen bis \\$0001FFFF, fertig nach \\d+ ms\\.\n")) << r.out;
    EXPECT_EQ(r.err, "");  // -q: the result alone
    EXPECT_EQ(ReadBytes(dir_ / "out.bin"), image);
    // Without -q stderr says which chip was taken over.
    r = Cli({"--port", "1", "--progress", "none", "read", File("out.bin")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, kTakenOver);

    r = Cli({"--port", "1", "-q", "blank"});
    EXPECT_EQ(r.code, 6) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    // info names the chip, its flash size register and its unique ID.
    r = Cli({"--port", "1", "info"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Matches(r.out, "(.*\n)*Chip ID: 0410\nFlash-Größe: 128 KiB\nUID: 0123456789ABCDEF00112233\n"
                               "Len 11: .*\nSTM32F103xB.*\n"))
        << r.out;

    // Given on the command line or in --cfg, the size is taken as given.
    r = Cli({"--port", "1", "-q", "--fleng", "40000", "read", File("out.bin")});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_TRUE(Matches(r.out, "00020000 \\(1F\\) NAK auf Adresse 08020000\n")) << r.out;
    EXPECT_EQ(r.err, "");
    std::ofstream(dir_ / "sized.cfp") << "FLENG   262144\r\nCOM     1\r\n";
    r = Cli({"--cfg", File("sized.cfp"), "-q", "read", File("out.bin")});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_EQ(r.err, "");
    // A configuration without the flash lines says nothing about it.
    std::ofstream(dir_ / "port.cfp") << "COM     1\r\n";
    r = Cli({"--cfg", File("port.cfp"), "--progress", "none", "read", File("out.bin")});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, kTakenOver);

    // A product ID the target list does not know: the settings stay.
    StartSim(2, {"--pid", "0x999"});
    r = Cli({"--port", "2", "--progress", "none", "read", File("out.bin"), "FF"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err,
              "Chip-ID 0999 steht nicht in targets.cfi, es gelten die Einstellungen, Flash $08000000, "
              "00040000 Bytes, 1 Pages\n");
    // No chip: the command's own text, after the settings.
    r = Cli({"--port", "7", "-q", "read", File("out.bin")});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "keine Verbindung.\n");
}

// --- protection ----------------------------------------------------------------------

TEST_F(CliProduction, ProtectionCommandsAndWhatTheChipThenRefuses) {
    WriteBytes(dir_ / "fw.bin", Pattern(0x1800, 5));
    StartSim(1);
    const std::vector<std::string> port{"--port", "1", "-q"};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), port.begin(), port.end());
        return Cli(args);
    };

    CliRun r = run({"protect", "read"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "OK, Ausleseschutz ist gesetzt\n");
    r = run({"read", File("out.bin"), "FF"});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, "00000000 NAK auf Lesekommando \n");
    r = run({"go"});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, "NAK auf Go-Kommando\n");
    r = run({"info"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("UID: nicht lesbar (NAK auf Lesekommando)\n"), std::string::npos) << r.out;

    r = run({"unprotect", "read"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "OK, Ausleseschutz ist aufgehoben, Flash gelöscht\n");
    r = run({"--fleng", "20000", "blank"});
    EXPECT_EQ(r.code, 0) << r.out;

    // Sectors 0 and 1 (4 KiB each): the chip acknowledges writes there and
    // keeps them erased, which verify finds.
    r = run({"protect", "write", "0-1"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "OK, Schreibschutz ist gesetzt für Sektor 0-1\n");
    r = run({"auto", File("fw.bin")});
    EXPECT_EQ(r.code, 6) << r.out;
    EXPECT_TRUE(Matches(r.out, "programmiert in \\d+ ms, Fehler bei 00000000 ist: FF soll: .*\n")) << r.out;
    r = run({"unprotect", "write"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "OK, Schreibschutz ist aufgehoben\n");
    r = run({"auto", File("fw.bin")});
    EXPECT_EQ(r.code, 0) << r.out;

    // All sectors, with the chip's size taken over.
    r = run({"protect", "write"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "OK, Schreibschutz ist gesetzt für Sektor 0-31\n");
    EXPECT_EQ(r.err, "");  // -q

    // AUTO that locks the chip at the end.
    r = run({"unprotect", "write"});
    r = run({"auto", File("fw.bin"), "--protect", "read"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Matches(r.out, "programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$000017FF in \\d+ ms, "
                               "Ausleseschutz gesetzt\n"))
        << r.out;
    r = run({"verify", File("fw.bin")});
    EXPECT_EQ(r.code, 5) << r.out;
    const std::string log = StopSim(0);
    EXPECT_NE(log.find("command 0x82 done"), std::string::npos);

    // A chip that refuses: exit 5; no chip: exit 4; bad arguments: exit 2.
    StartSim(2, {"--fault-nack-cmd", "0x82", "--fault-nack-cmd", "0x63"});
    r = Cli({"--port", "2", "protect", "read"});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, "Fehler beim Readout Protect: NAK\n");
    r = Cli({"--port", "2", "protect", "write", "3"});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, "Fehler beim Write Protect: NAK\n");
    r = Cli({"--port", "7", "unprotect", "write"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "keine Verbindung zum Chip\n");
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"protect"}, {"protect", "all"}, {"protect", "read", "3"},
          {"protect", "write", "256"}, {"protect", "write", "1,1"}, {"unprotect", "write", "3"},
          {"auto", File("fw.bin"), "--protect", "write"}, {"go", "xyz"}, {"go", "123456789"},
          {"--retries", "-1", "program", File("fw.bin")}}) {
        r = Cli(bad);
        EXPECT_EQ(r.code, 2) << bad[0] << " " << (bad.size() > 1 ? bad[1] : "") << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// --- go ------------------------------------------------------------------------------

TEST_F(CliProduction, GoSendsTheBootloadersGo) {
    StartSim(1);
    CliRun r = Cli({"--port", "1", "-q", "go", "30000000"});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, "NAK, Adresse (30000000) nicht angenommen\n");
    EXPECT_EQ(r.err, "");  // an address given: nothing to take over
    r = Cli({"--port", "1", "--progress", "none", "go"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Programm gestartet bei $08000000\n");
    EXPECT_EQ(r.err, kTakenOver);
    const std::string log = StopSim(0);
    EXPECT_NE(log.find("reset (go) -> application"), std::string::npos) << log;
}

// --- erase of the used pages only ------------------------------------------------------

TEST_F(CliProduction, UsedPagesEraseKeepsAPageOutsideTheImage) {
    // The chip: old code in pages 0-7, a calibration page at page 6 and a
    // page at 40. The image: pages 0-5 and 7, nothing in page 6.
    std::vector<uint8_t> flash(0x20000, 0xFF);
    std::fill(flash.begin(), flash.begin() + 0x2000, 0x00);
    std::fill(flash.begin() + 6 * 1024, flash.begin() + 7 * 1024, 0xCA);
    std::fill(flash.begin() + 40 * 1024, flash.begin() + 41 * 1024, 0xCB);
    WriteBytes(dir_ / "flash.bin", flash);
    std::vector<uint8_t> image = Pattern(8 * 1024, 9);
    std::fill(image.begin() + 6 * 1024, image.begin() + 7 * 1024, 0xFF);
    WriteBytes(dir_ / "fw.bin", image);

    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "Extended Erase" : "Erase");
        const int com = extended ? 2 : 1;
        std::vector<std::string> simArgs{"--flash", File("flash.bin")};
        if (extended) simArgs.push_back("--extended-erase");
        StartSim(com, simArgs);
        CliRun r = Cli({"--port", std::to_string(com), "-q", "auto", "--erase-used-pages", File("fw.bin")});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_TRUE(Matches(r.out, "programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00001FFF in \\d+ ms\n"))
            << r.out;
        const std::string log = StopSim(sims_.size() - 1);
        EXPECT_NE(log.find(extended ? "command 0x44 done" : "command 0x43 done"), std::string::npos);
        const std::vector<uint8_t> dump = ReadBytes(Dump(com));
        ASSERT_EQ(dump.size(), flash.size());
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + 6 * 1024, dump.begin()));
        EXPECT_TRUE(AllAre(dump, 6 * 1024, 7 * 1024, 0xCA));  // kept
        EXPECT_TRUE(std::equal(image.begin() + 7 * 1024, image.end(), dump.begin() + 7 * 1024));
        EXPECT_TRUE(AllAre(dump, 40 * 1024, 41 * 1024, 0xCB));  // kept
    }

    // erase alone: the pages the file uses are erased, no more.
    StartSim(3, {"--flash", File("flash.bin")});
    CliRun r = Cli({"--port", "3", "-q", "erase", "--erase-used-pages", File("fw.bin")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "OK, Chip ist gelöscht, 7 Pages gelöscht: 0-5, 7\n");
    StopSim(sims_.size() - 1);
    const std::vector<uint8_t> dump = ReadBytes(Dump(3));
    EXPECT_TRUE(AllAre(dump, 0, 6 * 1024, 0xFF));
    EXPECT_TRUE(AllAre(dump, 6 * 1024, 7 * 1024, 0xCA));
    EXPECT_TRUE(AllAre(dump, 7 * 1024, 8 * 1024, 0xFF));
    EXPECT_TRUE(AllAre(dump, 40 * 1024, 41 * 1024, 0xCB));

    r = Cli({"--port", "3", "-q", "erase", "--erase-used-pages", File("none.bin")});
    EXPECT_EQ(r.code, 3);
    // Pages that the configured layout cannot name.
    r = Cli({"--port", "3", "-q", "--fleng", "20000", "--pages", "3", "erase", "--erase-used-pages",
             File("fw.bin")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "Page-Größe unbekannt: 00020000 Bytes in 3 Pages\n");
}

// --- retries -----------------------------------------------------------------------------

TEST_F(CliProduction, RetriesGetPastABlockRefusedOnce) {
    WriteBytes(dir_ / "fw.bin", Pattern(0x1000, 11));
    const std::vector<std::string> once{"--fault-nack-data", "0x08000400", "--fault-once"};
    StartSim(1, once);
    CliRun r = Cli({"--port", "1", "-q", "program", File("fw.bin")});
    EXPECT_EQ(r.code, 5) << r.out;  // without --retries: as before
    EXPECT_EQ(r.out, "Fehler: 1F NAK bei $00000400\n");

    StartSim(2, once);
    r = Cli({"--port", "2", "-q", "--retries", "2", "auto", File("fw.bin")});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Matches(r.out, "programmiert in \\d+ ms, \\.\\.ende, verifiziert bis \\$00000FFF in \\d+ ms, "
                               "Wiederholungen: 1\n"))
        << r.out;

    // A block refused every time: N retries, then the old failure.
    StartSim(3, {"--fault-nack-read", "0x08000100"});
    r = Cli({"--port", "3", "-q", "--retries", "3", "read", File("out.bin"), "3FF"});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_EQ(r.out, "00000100 (1F) NAK auf Adresse 08000100, Wiederholungen: 3\n");
}

}  // namespace
