#include "core/Commands.h"

#include <cstdio>
#include <cstring>

#include "core/Algorithmen.h"
#include "core/ComPort.h"
#include "core/Connection.h"
#include "core/Cp1252.h"
#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "core/FlashLayout.h"
#include "core/Protection.h"
#include "core/SerialNumbers.h"
#include "core/Status.h"
#include "core/TextUtil.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Tick.h"

namespace {

// The last offset ReadBuf can hold.
constexpr uint32_t kLastReadOffset = ImageSize - 1;


// The data bytes of the image just loaded: a binary file is image from its
// first byte to its last; the other loaders count theirs in LoadedBytes.
uint32_t LoadedImageBytes(const std::string& fileName) {
    if (FileExtension(fileName) != ".bin") return uint32_t(LoadedBytes);
    platform::FileStatus status;
    uint64_t size = 0;
    if (std::FILE* f = platform::OpenRegularFile(fileName, status, &size)) std::fclose(f);
    return uint32_t(size);
}

// Load the firmware file, with the status texts of the commands that start
// with it; the job learns the image's size. False: `refused` holds the
// loader's text.
bool LoadFirmware(IStatusBar& status, TJob& job, const std::string& fileName, TOutcome& refused) {
    status.Show("lese Hexdatei..");
    std::string result;
    if (LoadImageFile(fileName, result, &status)) {
        job.ImageBytes = LoadedImageBytes(fileName);
        return true;
    }
    refused = Failed(TFailure::File, result);
    return false;
}

// The command's end: its final text in the status line and the outcome.
TOutcome End(IStatusBar& status, TOutcome outcome, bool finished) {
    status.SetText(outcome.Text);
    outcome.Finished = finished;
    return outcome;
}
TOutcome EndShown(IStatusBar& status, TOutcome outcome, bool finished) {
    status.Show(outcome.Text);
    outcome.Finished = finished;
    return outcome;
}

// A stopped command ends with the operation's "abgebrochen ...", and the
// application is not started.
TOutcome EndStopped(IStatusBar& status, TOutcome outcome) { return End(status, std::move(outcome), false); }

// Verify by reading back, or by CRC first when the job asks for it.
TOutcome Verify(TComPort& port, IStatusBar& status, TJob& job) {
    return job.VerifyByCrc ? VerifyImageByChecksum(port, status, job) : VerifyImage(port, status, job);
}

// A flash start and a length that would wrap past 4 GiB to address 0 are
// refused before anything is sent; the status says why.
bool RefusedPast4GiB(uint64_t bytes, TOutcome& refused) {
    if (FitsBelow4GiB(IniRec.Flash, bytes)) return false;
    refused = Failed(TFailure::Range, Beyond4GiBText(IniRec.Flash, bytes));
    return true;
}

}  // namespace


// --- programming commands -------------------------------------------------------

TOutcome ProgramCommand(TComPort& port, IStatusBar& status, TJob& job, const std::string& fileName) {
    TOutcome refused;
    if (!LoadFirmware(status, job, fileName, refused)) return End(status, refused, false);
    if (const TFailure f = ApplySerialNumbering(status, job.Serial); f != TFailure::None)
        return Failed(f, status.Text());
    if (RefusedPast4GiB(UsedImageLength(), refused)) return End(status, refused, false);
    status.Show("verbinde..");
    if (!ConnectForJob(port, job)) return End(status, Failed(TFailure::Connection, "keine Verbindung."), false);
    status.Show("programmiere..");
    TOutcome programmed = ProgramImage(port, status, job);
    if (programmed.Failure == TFailure::Stopped) return EndStopped(status, programmed);
    // "nichts zu programmieren": the file held no data for the flash, which
    // is the file's fault, not the chip's.
    return EndShown(status, programmed, true);
}

TOutcome VerifyCommand(TComPort& port, IStatusBar& status, TJob& job, const std::string& fileName) {
    TOutcome refused;
    if (!LoadFirmware(status, job, fileName, refused)) return End(status, refused, false);
    if (RefusedPast4GiB(UsedImageLength(), refused)) return End(status, refused, false);
    status.SetText("verbinde..");
    if (!ConnectForJob(port, job)) return End(status, Failed(TFailure::Connection, "keine Verbindung."), false);
    TOutcome verified = Verify(port, status, job);
    if (verified.Failure == TFailure::Stopped) return EndStopped(status, verified);
    return End(status, verified, true);
}

TOutcome EraseCommand(TComPort& port, IStatusBar& status, TJob& job, int32_t mode, int32_t pageCount) {
    status.SetText("");
    return End(status, EraseChip(port, mode, pageCount, status, job), false);
}

TOutcome BlankCommand(TComPort& port, IStatusBar& status, TJob& job) {
    TOutcome refused;
    if (RefusedPast4GiB(BlankCheckBytes(), refused)) return End(status, refused, false);
    TOutcome checked = BlankCheck(port, status, job);
    if (checked.Failure == TFailure::Stopped) return EndStopped(status, checked);
    return End(status, checked, true);
}

TOutcome AutoCommand(TComPort& port, IStatusBar& status, TJob& job, const std::string& fileName,
                     int32_t eraseMode, int32_t pageCount, bool verify, const TAutoExtras& extras) {
    TOutcome refused;
    if (!LoadFirmware(status, job, fileName, refused)) return End(status, refused, false);
    if (const TFailure f = ApplySerialNumbering(status, job.Serial); f != TFailure::None)
        return Failed(f, status.Text());
    // Before the erase: a chip erased for an image that cannot be written
    // would be worse off than before.
    if (RefusedPast4GiB(UsedImageLength(), refused)) return End(status, refused, false);
    std::vector<uint32_t> pages;
    if (extras.UsedPagesOnly) {
        std::vector<TFlashPage> layout;
        std::string why;
        if (!FlashPageLayout(layout, why)) return End(status, Failed(TFailure::Range, why), false);
        pages = UsedPages(layout);
    }
    status.Show("Hexdatei gelesen,");

    const TOutcome erased = extras.UsedPagesOnly ? ErasePageListChip(port, eraseMode, pages, status, job)
                                                 : EraseChip(port, eraseMode, pageCount, status, job);
    if (erased.Failure == TFailure::Stopped) return EndStopped(status, erased);
    // Erased, but not a byte programmed: the stop's text, not the erase's.
    if (erased.Ok() && status.StopRequested())
        return EndStopped(status, Failed(TFailure::Stopped, StoppedText(0), 0));
    if (!erased.Ok()) return End(status, erased, false);
    status.SetText(erased.Text);

    // Blocks of only 0xFF may lie in a page that was kept: leave them alone.
    struct SkipBlank {
        TBlockRules& rules;
        bool saved = rules.SkipBlankBlocks;
        SkipBlank(TBlockRules& r, bool on) : rules(r) { rules.SkipBlankBlocks = saved || on; }
        ~SkipBlank() { rules.SkipBlankBlocks = saved; }
    } skipBlank(job.Blocks, extras.UsedPagesOnly);

    const uint32_t t0 = platform::GetTickCount();
    status.Show("programmiere..");
    const TOutcome programmed = ProgramImage(port, status, job);
    const uint32_t t1 = platform::GetTickCount();
    if (programmed.Failure == TFailure::Stopped) return EndStopped(status, programmed);
    status.Show(programmed.Text);
    if (!programmed.Ok()) return programmed;

    TOutcome done = Succeeded("programmiert in " + Dec(t1 - t0) + " ms", programmed.Position);
    if (verify) {
        const TOutcome verified = Verify(port, status, job);
        const uint32_t t2 = platform::GetTickCount();
        if (verified.Failure == TFailure::Stopped) return EndStopped(status, verified);
        done = verified;
        done.Text = "programmiert in " + Dec(t1 - t0) + " ms, " + verified.Text + " in " +
                    Dec(t2 - t1) + " ms";
    }
    status.SetText(done.Text);
    if (extras.ProtectRead && done.Ok()) {
        // Locked only once the chip holds the image: a bad board stays open.
        const TOutcome locked = ProtectionCommand(port, status, job, TProtection::ReadOn);
        if (!locked.Ok()) return End(status, Failed(locked.Failure, done.Text + ", " + locked.Text), true);
        done.Text += ", Ausleseschutz gesetzt";
        status.SetText(done.Text);
    }
    done.Finished = true;
    return done;
}

TOutcome EraseUsedPagesCommand(TComPort& port, IStatusBar& status, TJob& job, int32_t mode,
                               const std::string& fileName) {
    auto end = [&](TOutcome outcome) {
        status.SetText(outcome.Text);
        return outcome;
    };
    status.Show("lese Hexdatei..");
    std::string result;
    if (!LoadImageFile(fileName, result, &status)) return end(Failed(TFailure::File, result));
    std::vector<TFlashPage> layout;
    if (!FlashPageLayout(layout, result)) return end(Failed(TFailure::Range, result));
    const std::vector<uint32_t> pages = UsedPages(layout);
    if (pages.empty()) return end(Failed(TFailure::File, "nichts zu löschen"));
    status.SetText("");
    TOutcome erased = ErasePageListChip(port, mode, pages, status, job);
    status.SetText(erased.Text);
    if (!erased.Ok()) return erased;
    erased.Text += ": " + PageListText(pages);
    return end(erased);
}

// --- read-out ----------------------------------------------------------------------

bool ParseReadoutEnd(const std::string& text, uint64_t& number) {
    // The 4th character of the 8-bit text, not the 4th byte of its UTF-8:
    // in "ä bis 12" that is the 'i', and the 'b' before it is no digit.
    std::string upper = Utf8ToCp1252(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // The field normally reads "bis " + digits: with "BIS" anywhere in the
    // text, parsing starts at its 4th character.
    const size_t start = upper.find("BIS") != std::string::npos ? 3 : 0;
    uint64_t value = 0;
    bool any = false;
    for (size_t i = start; i < upper.size(); ++i) {
        const int digit = HexDigitValue(upper[i]);
        if (digit < 0) continue;
        if (value > (UINT64_MAX >> 4)) return false;  // more than 64 bits
        value = (value << 4) | uint64_t(digit);
        any = true;
    }
    if (!any) return false;
    number = value;
    return true;
}

uint32_t ReadoutEnd(uint64_t number, uint32_t flashLen) {
    if (number == 0 || number > kLastReadOffset) return flashLen;
    return uint32_t(number);
}

TOutcome ReadOutCommand(TComPort& port, IStatusBar& status, TJob& job, uint32_t v,
                        const std::string& fileName) {
    // ReadBuf holds 2 MiB; an end beyond it (a flash length of 2 MiB or more
    // from the chip test or a configuration) is read up to ReadBuf's end.
    const bool clipped = v > kLastReadOffset;
    if (clipped) v = kLastReadOffset;

    // The blocks read reach up to 255 bytes beyond v.
    TOutcome refused;
    if (RefusedPast4GiB((uint64_t(v) / kBlockSize + 1) * kBlockSize, refused)) return End(status, refused, false);

    // Nothing read from the chip is no reason to lose a file that was there:
    // without a connection, or when the very first block fails, an existing
    // file keeps what it holds; a new name gets what it always got.
    const bool existed = platform::FileExists(fileName);
    platform::FileReplacement file;
    if (!file.Begin(fileName, /*devicesToo=*/true))
        return End(status, Failed(TFailure::File, fileName + " kann nicht angelegt werden"), false);
    status.SetText("verbinde..");
    if (!ConnectForJob(port, job)) {
        // For a new name the empty file is this outcome's content.
        if (existed)
            file.Discard();
        else
            file.Commit();
        return End(status, Failed(TFailure::Connection, "keine Verbindung."), false);
    }

    ReadBase = IniRec.Flash;
    std::memset(ReadBuf, 0xFF, ImageSize);
    const uint32_t started = platform::GetTickCount();
    const TBlockSteps steps{TStage::ReadOut, "lese $", ReadBase, v + 1, true, false};
    const std::optional<TOutcome> end =
        RunBlocks(port, status, job.Blocks, steps, ReadBlock(port), [&](uint32_t offset, const std::string& error) {
            std::string text = Hex8(offset) + " " + error;
            if (offset == 0 && existed) {
                file.Discard();
                return Failed(TFailure::Chip, text, offset);
            }
            // What was read so far is kept; the blocks not read hold 0xFF.
            const bool written = file.Write(ReadBuf, v);
            if (!file.Commit() || !written) text += ", " + fileName + " nicht geschrieben";
            return Failed(TFailure::Chip, text, offset);
        });
    if (end && end->Failure == TFailure::Stopped) {
        // A stopped read-out replaces nothing: the file keeps what it held.
        file.Discard();
        return EndStopped(status, *end);
    }
    if (end) return End(status, *end, false);
    const uint32_t took = platform::GetTickCount() - started;
    const bool written = file.Write(ReadBuf, size_t(v) + 1);
    if (!file.Commit() || !written) {
        // Never a success text for a file that does not hold the flash.
        return End(status, Failed(TFailure::File, "Fehler beim Schreiben von " + fileName), false);
    }
    std::string text = "gelesen bis $" + Hex8(v) + ", fertig nach " + Dec(took) + " ms.";
    if (clipped) text += " (nur die ersten 2 MiB gelesen)";
    return EndShown(status, Succeeded(text, v), true);
}
