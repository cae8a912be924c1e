// What a production line adds to the window's commands: protection, Go to
// an address, erasing only the pages an image uses, retries of failed
// blocks, and the chip taken over from its product ID when the options do
// not say where its flash lies.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "core/Algorithmen.h"
#include "core/BoardRecord.h"
#include "core/ComPort.h"
#include "core/IniSettings.h"
#include "core/IniTargets.h"
#include "core/ChipRegisters.h"
#include "core/Go.h"
#include "core/Identification.h"
#include "core/Protection.h"
#include "core/Status.h"
#include "core/TextUtil.h"
#include "tools/cli/Cli.h"
#include "tools/cli/Progress.h"

namespace cli {

namespace {

CLI::Validator AddressValidator() {
    return CLI::Validator(
        [](std::string& text) {
            uint32_t v;
            return ParseHex32(text, v) ? std::string()
                                       : "'" + text + "' is not a hex number of 1 to 8 digits";
        },
        "ADDRESS");
}

CLI::Validator SectorsValidator() {
    return CLI::Validator(
        [](std::string& text) {
            std::vector<uint8_t> sectors;
            return text == "all" || ParseSectorList(text, sectors)
                       ? std::string()
                       : "'" + text + "' is neither 'all' nor sectors 0..255 like 0-3,7";
        },
        "SECTORS");
}

bool PageMode(int32_t mode) { return mode == 2 || mode == 3; }

// Commands that address the flash by its start, read or check it to its
// length, or erase it page by page.
bool NeedsChipLayout(const Options& o) {
    const std::string& c = o.command;
    if (c == "program" || c == "verify" || c == "blank" || c == "read" || c == "auto") return true;
    if (c == "go") return !o.goAddress;
    if (c == "erase") return o.usedPagesFile || PageMode(o.eraseMode ? *o.eraseMode : IniRec.Entsperr);
    if (c == "protect") return o.protection == "write" && (!o.sectors || *o.sectors == "all");
    return false;
}

bool LayoutGiven(const Options& o) {
    return o.flash || o.flashLen || (o.cfg && ConfigNamesFlash(*o.cfg));
}

}  // namespace

void AddProductionCommands(CLI::App& app, Options& o) {
    app.add_option("--retries", o.retries,
                   "try a block whose write or read fails again after a new synchronisation, "
                   "up to N times (default 0)")
        ->type_name("N")
        ->check(CLI::Range(0, 100));

    auto* protect = app.add_subcommand(
        "protect", "protect read: Readout Protect (0x82); protect write [SECTORS|all]: Write "
                   "Protect (0x63) of the sectors given (0-3,7) or of all (the default)");
    protect->add_option("WHAT", o.protection, "read or write")
        ->required()
        ->check(CLI::IsMember({"read", "write"}));
    protect->add_option("SECTORS", o.sectors, "write: sector numbers 0..255 (0-3,7) or all")
        ->check(SectorsValidator());
    auto* unprotect = app.add_subcommand(
        "unprotect", "unprotect read: Readout Unprotect (0x92), which erases the flash; "
                     "unprotect write: Write Unprotect (0x73)");
    unprotect->add_option("WHAT", o.protection, "read or write")
        ->required()
        ->check(CLI::IsMember({"read", "write"}));

    auto* go = app.add_subcommand(
        "go", "start the program: the bootloader's Go (0x21) to ADDRESS (hex, default: the "
              "flash start)");
    go->add_option("ADDRESS", o.goAddress, "start address (hex)")->check(AddressValidator());

    if (auto* erase = app.get_subcommand("erase")) {
        erase->add_option("--erase-used-pages", o.usedPagesFile,
                          "erase only the pages that FILE's image uses; the others keep what "
                          "they hold")
            ->type_name("FILE");
    }
    if (auto* autoCmd = app.get_subcommand("auto")) {
        autoCmd->add_flag("--erase-used-pages", o.usedPages,
                          "erase only the pages that the image uses, and write and compare only "
                          "its blocks that hold data; the other pages keep what they hold");
        autoCmd->add_option_function<std::string>(
                   "--protect", [&o](const std::string&) { o.protectRead = true; },
                   "read: lock the chip with Readout Protect once it is programmed and verified")
            ->type_name("read")
            ->check(CLI::IsMember({"read"}));
    }
}

int CheckProductionOptions(const Options& o) {
    if (o.command == "protect" && o.protection == "read" && o.sectors) {
        std::fprintf(stderr, "protect read: takes no sectors\nRun with --help for more information.\n");
        return kExitUsage;
    }
    return -1;
}

namespace {
// The unique ID goes into the board's record when the chip gave it.
void NoteUid(const TChipRegValues& values, TJob& job) {
    if (values.Uid) job.Chip.UniqueId = values.Uid;
}
}  // namespace

void TakeOverChip(TComPort& port, const Options& o, const std::string& chipRegsFile, TJob& job) {
    const bool takeOver = NeedsChipLayout(o) && !LayoutGiven(o);
    // A board's record names the chip it was: identify it for the log too.
    const std::string& c = o.command;
    const bool forLog = o.log && c != "info" && c != "ports" && c != "open" && c != "check" &&
                        c != "terminal";
    if (!takeOver && !forLog) return;
    const TChipIdentity id = IdentifyChip(port, job);
    if (id.HaveId && forLog) {
        const std::vector<TChipRegs> table = LoadChipRegs(chipRegsFile);
        if (const TChipRegs* regs = FindChipRegs(table, id.ProductId))
            NoteUid(ReadChipRegisters(port, *regs), job);
    }
    if (!takeOver) return;
    const std::string line = AdoptIdentifiedChip(id);
    if (o.pages) IniRec.PageNum = *o.pages;
    std::fprintf(stderr, "%s\n", line.c_str());
}

int RunProductionCommand(TComPort& port, ConsoleStatus& status, const Options& o, TJob& job) {
    const std::string& c = o.command;
    TOutcome outcome;
    if (c == "protect" || c == "unprotect") {
        const bool read = o.protection == "read";
        std::vector<uint8_t> sectors;
        if (c == "protect" && !read) {
            if (!o.sectors || *o.sectors == "all")
                sectors = AllSectors();
            else
                ParseSectorList(*o.sectors, sectors);
        }
        const TProtection what = c == "protect" ? (read ? TProtection::ReadOn : TProtection::WriteOn)
                                                : (read ? TProtection::ReadOff : TProtection::WriteOff);
        outcome = ProtectionCommand(port, status, job, what, sectors);
    } else if (c == "go") {
        uint32_t address = IniRec.Flash;
        if (o.goAddress) ParseHex32(*o.goAddress, address);
        outcome = GoCommandAt(port, status, job, address);
    } else if (c == "erase" && o.usedPagesFile) {
        const int32_t mode = o.eraseMode ? *o.eraseMode : IniRec.Entsperr;
        outcome = EraseUsedPagesCommand(port, status, job, mode, *o.usedPagesFile);
    } else {
        return -1;
    }
    PrintResult(status, job, status.Text());
    return ExitCodeOf(outcome.Failure);
}

void PrintChipRegs(TComPort& port, uint16_t productId, const std::string& chipRegsFile, TJob& job) {
    const std::vector<TChipRegs> table = LoadChipRegs(chipRegsFile);
    const TChipRegs* regs = FindChipRegs(table, productId);
    if (!regs) return;
    const TChipRegValues values = ReadChipRegisters(port, *regs);
    for (const std::string& line : values.Lines()) std::printf("%s\n", line.c_str());
    NoteUid(values, job);
}

std::string RetriesText(const TJob& job) {
    if (job.Blocks.Retries <= 0) return {};
    return ", Wiederholungen: " + Dec(job.Blocks.RetriesUsed);
}

}  // namespace cli
