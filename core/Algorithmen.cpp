#include "core/Algorithmen.h"

#include <algorithm>
#include <cstring>

#include "core/ChipTables.h"
#include "core/ComPort.h"
#include "core/Connection.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "core/Status.h"
#include "core/TextUtil.h"
#include "platform/Beep.h"

namespace {

bool BlankBlock(uint32_t start, uint32_t n) {
    for (uint32_t k = start; k < start + n; ++k)
        if (ImageBuf[k] != 0xFF) return false;
    return true;
}

}  // namespace

bool RetryBlock(TComPort& port, TJob& job, int32_t& tries) {
    TBlockRules& rules = job.Blocks;
    if (tries >= rules.Retries) return false;
    ++tries;
    ++rules.RetriesUsed;
    // A chip that does not answer fails the block again, which ends it.
    ConnectBootloader(port, job.Lines, nullptr, JobWaits(job));
    return true;
}

std::string StoppedText() { return "abgebrochen"; }
std::string StoppedText(uint32_t at) { return "abgebrochen bei $" + Hex8(at); }

bool FitsBelow4GiB(uint32_t start, uint64_t bytes) { return uint64_t(start) + bytes <= 0x100000000ull; }

std::string Beyond4GiBText(uint32_t start, uint64_t bytes) {
    return "Flash $" + Hex8(start) + " + " + Hex8(uint32_t(bytes > 0xFFFFFFFFull ? 0xFFFFFFFFull : bytes)) +
           " reicht über 4 GiB";
}

uint64_t BlankCheckBytes() {
    const uint64_t limit = std::min<uint64_t>(IniRec.FlashLen, ImageSize);
    return (limit + kBlockSize - 1) / kBlockSize * kBlockSize;
}

TBlockTransfer ReadBlock(TComPort& port) {
    return [&port](uint32_t start, uint32_t n, std::string& error) {
        return ReadMemory(port, IniRec.Flash + start, int32_t(n), error);
    };
}

uint32_t ImageBegin(const TJob& job) {
    if (!job.BinaryAt || *job.BinaryAt < IniRec.Flash) return 0;
    return std::min(*job.BinaryAt - IniRec.Flash, ImageSize);
}

uint32_t UsedImageLength() {
    uint32_t k = ImageSize;
    while (k > 0 && ImageBuf[k - 1] == 0xFF) --k;
    return (k + 3) & ~uint32_t(3);
}

std::optional<TOutcome> RunBlocks(TComPort& port, IStatusBar& status, TJob& job, const TBlockSteps& steps,
                                  const TBlockTransfer& transfer, const TBlockFailed& failed,
                                  const TBlockCheck& check) {
    const TBlockRules& rules = job.Blocks;
    for (uint32_t start = steps.Begin; start < steps.End; start += kBlockSize) {
        const uint32_t at = steps.TextBase + start;
        if (status.StopRequested()) return Failed(TFailure::Stopped, StoppedText(at), at);
        const uint32_t n = steps.WholeBlocks ? kBlockSize : std::min(kBlockSize, steps.End - start);
        status.ShowStep(steps.Label + Hex8(at), steps.Stage, std::min(start + kBlockSize, steps.End) - steps.Begin,
                        steps.End - steps.Begin);
        if (steps.MaySkipBlank && rules.SkipBlankBlocks && BlankBlock(start, n)) continue;
        std::string error;
        bool done = transfer(start, n, error);
        for (int32_t tries = 0; !done && RetryBlock(port, job, tries);) done = transfer(start, n, error);
        if (!done) return failed(start, error);
        if (check)
            if (std::optional<TOutcome> end = check(start, n)) return end;
    }
    return std::nullopt;
}

TOutcome ProgramImage(TComPort& port, IStatusBar& status, TJob& job) {
    const uint32_t L = UsedImageLength();
    const uint32_t begin = ImageBegin(job);
    if (L <= begin) return Failed(TFailure::File, "nichts zu programmieren");
    if (!FitsBelow4GiB(IniRec.Flash, L)) return Failed(TFailure::Range, Beyond4GiBText(IniRec.Flash, L));
    const TBlockSteps steps{TStage::Program, "programmiere $", 0, L, false, true, begin};
    const std::optional<TOutcome> end = RunBlocks(
        port, status, job, steps,
        [&](uint32_t start, uint32_t n, std::string& error) {
            return WriteMemory(port, start, int32_t(n), error);
        },
        [&](uint32_t start, const std::string& error) {
            // The caller shows the result at once; no repaint needed here.
            status.SetText("Fehler: " + error);
            platform::MessageBeep(platform::MB_ICONWARNING);
            return Failed(TFailure::Chip, "Fehler: " + error, start);
        });
    if (end) return *end;
    platform::MessageBeep(platform::MB_OK);
    return Succeeded("..ende, programmiert bis " + Hex8(L - 1), L - 1);
}

TOutcome VerifyImage(TComPort& port, IStatusBar& status, TJob& job) {
    const uint32_t L = UsedImageLength();
    const uint32_t begin = ImageBegin(job);
    if (L <= begin) return Failed(TFailure::File, "nichts zu verifizieren");
    if (!FitsBelow4GiB(IniRec.Flash, L)) return Failed(TFailure::Range, Beyond4GiBText(IniRec.Flash, L));
    ReadBase = IniRec.Flash;
    const TBlockSteps steps{TStage::Verify, "vergleiche $", 0, L, false, true, begin};
    const std::optional<TOutcome> end = RunBlocks(
        port, status, job, steps, ReadBlock(port),
        [&](uint32_t start, const std::string&) {
            status.SetText("Fehler bei $" + Hex8(start));
            return Failed(TFailure::Chip, "Fehler bei $" + Hex8(start), start);
        },
        [&](uint32_t start, uint32_t n) -> std::optional<TOutcome> {
            for (uint32_t j = start; j < start + n; ++j) {
                if (ReadBuf[j] != ImageBuf[j]) {
                    platform::MessageBeep(platform::MB_ICONWARNING);
                    return Failed(TFailure::Mismatch,
                                  "Fehler bei " + Hex8(j) + " ist: " + Hex2(ReadBuf[j]) +
                                      " soll: " + Hex2(ImageBuf[j]),
                                  j);
                }
            }
            return std::nullopt;
        });
    if (end) return *end;
    platform::MessageBeep(platform::MB_OK);
    return Succeeded("..ende, verifiziert bis $" + Hex8(L - 1), L - 1);
}

bool ListsCommand(const std::string& getReply, uint8_t code) {
    // ACK, N, version, the codes, ACK.
    for (size_t i = 3; i + 1 < getReply.size(); ++i)
        if (uint8_t(getReply[i]) == code) return true;
    return false;
}

TOutcome VerifyImageByChecksum(TComPort& port, IStatusBar& status, TJob& job) {
    auto tell = [&](const std::string& text) {
        if (job.CrcNote) job.CrcNote(text);
    };
    const uint32_t L = UsedImageLength();
    const uint32_t begin = ImageBegin(job);
    if (L <= begin) return Failed(TFailure::File, "nichts zu verifizieren");
    if (!FitsBelow4GiB(IniRec.Flash, L)) return Failed(TFailure::Range, Beyond4GiBText(IniRec.Flash, L));
    if (status.StopRequested()) return Failed(TFailure::Stopped, StoppedText(begin), begin);
    std::string reply;
    GetCommands(port, reply);
    if (!ListsCommand(reply, cmd::GetChecksum)) {
        tell("Bootlader kennt Get Checksum (A1) nicht, vergleiche durch Lesen");
    } else {
        status.Show("CRC bis $" + Hex8(L - 1));
        uint32_t chip = 0;
        std::string error;
        const uint32_t image = StmCrc32(kCrcInit, ImageBuf + begin, L - begin);
        if (!GetChecksum(port, IniRec.Flash + begin, L - begin, chip, error)) {
            tell("Get Checksum: " + error + ", vergleiche durch Lesen");
            // The chip may still wait for the rest of a frame it takes
            // differently, or be sending: the read-back starts afresh.
            if (!ConnectBootloader(port, job.Lines, nullptr, JobWaits(job))) {
                status.SetText(kNoConnectionText);
                return Failed(TFailure::Connection, kNoConnectionText);
            }
            DrainInput(port);
        } else if (chip != image) {
            tell("CRC ungleich (Chip " + Hex8(chip) + ", Datei " + Hex8(image) + "), vergleiche durch Lesen");
        } else {
            platform::MessageBeep(platform::MB_OK);
            return Succeeded("..ende, verifiziert bis $" + Hex8(L - 1) + " per CRC " + Hex8(chip), L - 1);
        }
    }
    return VerifyImage(port, status, job);
}

namespace {

// A Get reply as long as its count says, between two ACKs.
bool WholeGetReply(const std::string& reply) {
    return reply.size() >= 4 && uint8_t(reply[0]) == ACK && reply.size() == size_t(uint8_t(reply[1])) + 4 &&
           uint8_t(reply.back()) == ACK;
}

// Connect, ask which erase command the chip knows, lift the protection in
// modes 1 and 3, then `erase` (true: the chip is erased, LastMsg says how;
// false with `stopped` set: the user stopped it between pages). Without
// `readoutUnprotect` only the write protection is lifted. An unprotect
// command that a whole Get reply does not list is left out: the chip has no
// such protection to lift (the H5 has no Readout Unprotect, AN3155 "Get
// command").
template <typename Erase>
TOutcome EraseSequence(TComPort& port, int32_t mode, bool readoutUnprotect, IStatusBar& status,
                       TJob& job, Erase erase) {
    const TChipWaits waits = JobWaits(job);
    // Nothing below has changed the chip until the first command that
    // erases or unprotects: a stop before each of those leaves it as it is.
    // Each step's exchange runs to its end; a stop acts between steps.
    status.Show(status.Text() + " verbinde");
    if (!ConnectForJob(port, job)) return Failed(TFailure::Connection, kNoConnectionText);
    if (status.StopRequested()) return Failed(TFailure::Stopped, StoppedText());
    status.Show("Lese Commands");
    std::string reply;
    GetCommands(port, reply);
    // The bootloader lists one of the two erase commands; should both
    // appear, the last one listed wins.
    bool extended = false;
    for (char c : reply) {
        if (uint8_t(c) == cmd::ExtendedErase) extended = true;
        if (uint8_t(c) == cmd::Erase) extended = false;
    }
    auto lacks = [&](uint8_t code) { return WholeGetReply(reply) && !ListsCommand(reply, code); };

    if (status.StopRequested()) return Failed(TFailure::Stopped, StoppedText());
    if (mode == 1 || mode == 3) {
        if (readoutUnprotect && !lacks(cmd::ReadoutUnprotect)) {
            status.Show("Disable ReadProtect");
            if (!ReadoutUnprotect(port, waits)) return Failed(TFailure::Chip, "Fehler beim Readout Unprotect");
            // A chip may ACK at once and erase afterwards: the attempts
            // cover its erase.
            if (!Resync(port, job, waits.RestartMs)) return Failed(TFailure::Connection, kNoConnectionText);
            // The flash is wiped now, the write protection still set.
            if (status.StopRequested()) return Failed(TFailure::Stopped, StoppedText());
        }
        if (!lacks(cmd::WriteUnprotect)) {
            status.Show("Disable WriteProtect");
            if (!WriteUnprotect(port)) return Failed(TFailure::Chip, LastMsg + "Fehler beim Write Unprotect");
            if (!Resync(port, job)) return Failed(TFailure::Connection, kNoConnectionText);
        }
        if (status.StopRequested()) return Failed(TFailure::Stopped, StoppedText());
    }

    status.Show("Lösche");
    bool stopped = false;
    if (!erase(extended, stopped))
        return Failed(stopped ? TFailure::Stopped : TFailure::Chip, LastMsg);
    return Succeeded("OK, Chip ist gelöscht, " + LastMsg);
}

// `count` page numbers from `first` on, no further than 16 bits can name.
std::vector<uint32_t> PagesFrom(uint32_t first, int32_t count) {
    std::vector<uint32_t> pages;
    for (int64_t k = 0; k < count && first + k < 0x10000; ++k) pages.push_back(first + uint32_t(k));
    return pages;
}

}  // namespace

TOutcome EraseChip(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status, TJob& job) {
    const TChipFamily* family = JobFamily(job);
    const TChipWaits waits = JobWaits(job);
    // L0 and L1 have no global erase (their bootloaders refuse it): the
    // global modes erase their pages.
    const bool noMassErase = family && !family->MassErase;
    const bool global = (mode == 0 || mode == 1) && !noMassErase;
    const bool byPages = mode >= 0 && mode <= 3 && !global;
    // The pages start at the one that holds the flash start: what lies below
    // it (a bootloader of the user's own) stays.
    uint32_t first = 0;
    if (byPages && IniRec.Flash > JobFlashBase(job)) {
        std::vector<TFlashPage> layout;
        std::string why;
        if (!JobFlashLayout(job, layout, why)) return Failed(TFailure::Range, why);
        if (!layout.empty()) first = layout[0].Number;
    }
    const uint32_t perCommand = family ? family->MaxPagesPerErase : 0;
    return EraseSequence(port, mode, true, status, job, [&](bool extended, bool& stopped) {
        if (!byPages) {
            return extended ? ExtendedErase(port, mode, pageCount, status, &stopped, waits)
                            : EraseMemory(port, mode, pageCount, status, waits);
        }
        if (mode == 0 || mode == 1)
            return ErasePageGroups(port, extended, PagesFrom(first, pageCount), perCommand, status, &stopped,
                                   waits);
        if (extended) return ExtendedErase(port, mode, pageCount, status, &stopped, waits, first);
        // Erase (0x43) has no page-by-page mode of its own: it erases the
        // whole chip, unless that would take what lies below the flash
        // start or the chip has no global erase; then it erases the pages.
        if (first == 0 && !noMassErase) return EraseMemory(port, mode, pageCount, status, waits);
        return ErasePageGroups(port, false, PagesFrom(first, pageCount), perCommand, status, &stopped, waits);
    });
}

TOutcome ErasePageListChip(TComPort& port, int32_t mode, const std::vector<uint32_t>& pages,
                           IStatusBar& status, TJob& job) {
    const TChipFamily* family = JobFamily(job);
    const TChipWaits waits = JobWaits(job);
    // Readout Unprotect erases the whole flash, the pages to keep with it.
    return EraseSequence(port, mode, false, status, job, [&](bool extended, bool& stopped) {
        return ErasePageList(port, extended, pages, status, &stopped, waits,
                             family ? family->MaxPagesPerErase : 0);
    });
}

TOutcome BlankCheck(TComPort& port, IStatusBar& status, TJob& job) {
    if (!FitsBelow4GiB(IniRec.Flash, BlankCheckBytes()))
        return Failed(TFailure::Range, Beyond4GiBText(IniRec.Flash, BlankCheckBytes()));
    // Re-opens with the component's current settings; a re-open would drop
    // and raise the lines of a chip that is synchronised already.
    if (!(job.Chip.Synced && port.Opened())) port.Open();
    if (!ConnectForJob(port, job)) {
        platform::MessageBeep(platform::MB_ICONINFORMATION);
        return Failed(TFailure::Connection, "Bootlader reagiert nicht");
    }
    std::string reply;
    GetCommands(port, reply);
    if (reply.empty()) {
        platform::MessageBeep(platform::MB_ICONINFORMATION);
        return Failed(TFailure::Chip, "keine Antwort vom Bootlader");
    }
    status.SetText("Bootlader ok.");

    ReadBase = IniRec.Flash;
    // ReadBuf holds 2 MiB: a larger flash is checked over its first 2 MiB,
    // and the result says so.
    const bool clipped = IniRec.FlashLen > ImageSize;
    const uint32_t limit = clipped ? ImageSize : IniRec.FlashLen;
    std::memset(ReadBuf, 0xFF, ImageSize);

    const TBlockSteps steps{TStage::BlankCheck, "teste $", IniRec.Flash, limit, true, false};
    const std::optional<TOutcome> end = RunBlocks(
        port, status, job, steps, ReadBlock(port),
        [](uint32_t offset, const std::string& error) {
            return Failed(TFailure::Chip, Hex8(offset) + " " + error, offset);
        },
        [](uint32_t offset, uint32_t n) -> std::optional<TOutcome> {
            for (uint32_t k = offset; k < offset + n; ++k) {
                if (ReadBuf[k] != 0xFF) {
                    platform::MessageBeep(platform::MB_ICONINFORMATION);
                    return Failed(TFailure::Mismatch, "Chip nicht leer bei $" + Hex8(k), k);
                }
            }
            return std::nullopt;
        });
    if (end) return *end;
    // Whole blocks: the check ends at the first block boundary at or past the limit.
    const uint32_t offset = (limit + kBlockSize - 1) / kBlockSize * kBlockSize;
    std::string text = "Chip ist leer bis $" + Hex8(offset);
    if (clipped) text += " (nur die ersten 2 MiB geprüft)";
    return Succeeded(text, offset);
}
