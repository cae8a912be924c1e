#include "core/Commands.h"

#include <cstdio>
#include <cstring>

#include "core/Algorithmen.h"
#include "core/ChipTables.h"
#include "core/ComPort.h"
#include "core/Connection.h"
#include "core/Cp1252.h"
#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "core/OptionBytes.h"
#include "core/FlashLayout.h"
#include "core/Go.h"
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


// "$08004000 + 16384 Bytes" for the range texts.
std::string RangeText(uint32_t address, uint64_t bytes) { return "$" + Hex8(address) + " + " + Dec(bytes) + " Bytes"; }

// "Flash $08000000 bis $0801FFFF".
std::string FlashText() {
    return "Flash $" + Hex8(IniRec.Flash) + " bis $" + Hex8(uint32_t(IniRec.Flash + IniRec.FlashLen - 1));
}

// [address, address + bytes) inside the flash of IniRec.
bool InsideFlash(uint32_t address, uint64_t bytes) {
    return address >= IniRec.Flash && bytes <= IniRec.FlashLen &&
           uint64_t(address - IniRec.Flash) + bytes <= IniRec.FlashLen;
}

// A raw binary at the job's address: the address must lie in the flash on
// a word (Write Memory writes words), and the file must fit above it. The
// other formats carry their own addresses. False: `refused` says why, as a
// range error when the place does not fit the flash.
bool LoadPlacedBinary(TJob& job, const std::string& fileName, TOutcome& refused) {
    const uint32_t at = *job.BinaryAt;
    if (FileExtension(fileName) != ".bin") {
        refused = Failed(TFailure::Range, "eine Adresse nur für .bin-Dateien: " + fileName + " trägt eigene Adressen");
        return false;
    }
    if (!InsideFlash(at, 1) || at % 4 != 0) {
        refused = Failed(TFailure::Range, "Adresse $" + Hex8(at) + " liegt nicht auf einem Wort im " + FlashText());
        return false;
    }
    std::string result;
    uint64_t bytes = 0;
    if (LoadBinaryAt(fileName, at - IniRec.Flash, result, &bytes)) {
        job.ImageBytes = uint32_t(bytes);
        return true;
    }
    if (!InsideFlash(at, bytes))
        refused = Failed(TFailure::Range, RangeText(at, bytes) + " reicht über das " + FlashText());
    else
        refused = Failed(TFailure::File, result);
    return false;
}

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
// loader's text. A serial number below a placed binary would never be
// written: refused too, before a number is taken.
bool LoadFirmware(IStatusBar& status, TJob& job, const std::string& fileName, TOutcome& refused) {
    status.Show("lese Hexdatei..");
    if (job.BinaryAt && job.Serial.Active && job.Serial.Address < *job.BinaryAt) {
        refused = Failed(TFailure::Range, "Seriennummer bei $" + Hex8(job.Serial.Address) +
                                              " liegt unter der Datei ab $" + Hex8(*job.BinaryAt));
        return false;
    }
    if (job.BinaryAt) return LoadPlacedBinary(job, fileName, refused);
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
    // A binary placed above the flash start keeps what lies below it: only
    // the pages it covers are erased, and it must begin a page, or the
    // erase would take bytes below it along.
    const uint32_t begin = ImageBegin(job);
    const bool pagesOnly = extras.UsedPagesOnly || begin > 0;
    std::vector<uint32_t> pages;
    if (pagesOnly) {
        std::vector<TFlashPage> layout;
        std::string why;
        if (!JobFlashLayout(job, layout, why)) return End(status, Failed(TFailure::Range, why), false);
        if (begin > 0 && !PageStart(layout, begin))
            return End(status,
                       Failed(TFailure::Range, "$" + Hex8(IniRec.Flash + begin) +
                                                   " ist kein Page-Anfang: das Löschen nähme Bytes darunter mit"),
                       false);
        const uint32_t used = UsedImageLength();
        pages = extras.UsedPagesOnly ? UsedPages(layout) : PagesHolding(layout, begin, used > begin ? used - begin : 0);
    }
    status.Show("Hexdatei gelesen,");

    const TOutcome erased = pagesOnly ? ErasePageListChip(port, eraseMode, pages, status, job)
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
    if (extras.GoAfter && done.Ok()) {
        // The bootloader is still synchronised from the job: no reset.
        status.Show("Go $" + Hex8(IniRec.Flash));
        std::string why;
        if (!GoTo(port, IniRec.Flash, why)) return End(status, Failed(TFailure::Chip, done.Text + ", " + why), true);
        done.Text += ", " + StartedText(IniRec.Flash);
        status.SetText(done.Text);
    }
    done.Finished = true;
    return done;
}

namespace {
// Erases `pages` and says which: the erase's own text while it fails, the
// page list after it when it succeeded.
TOutcome ErasePagesSaid(TComPort& port, IStatusBar& status, TJob& job, int32_t mode,
                        const std::vector<uint32_t>& pages) {
    status.SetText("");
    TOutcome erased = ErasePageListChip(port, mode, pages, status, job);
    status.SetText(erased.Text);
    if (!erased.Ok()) return erased;
    erased.Text += ": " + PageListText(pages);
    status.SetText(erased.Text);
    return erased;
}
}  // namespace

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
    if (!JobFlashLayout(job, layout, result)) return end(Failed(TFailure::Range, result));
    const std::vector<uint32_t> pages = UsedPages(layout);
    if (pages.empty()) return end(Failed(TFailure::File, "nichts zu löschen"));
    return ErasePagesSaid(port, status, job, mode, pages);
}

TOutcome EraseRangeCommand(TComPort& port, IStatusBar& status, TJob& job, int32_t mode, uint32_t address,
                           uint32_t length) {
    auto end = [&](TOutcome outcome) {
        status.SetText(outcome.Text);
        return outcome;
    };
    if (length == 0 || !InsideFlash(address, length))
        return end(Failed(TFailure::Range, RangeText(address, length) + " liegt nicht im " + FlashText()));
    std::vector<TFlashPage> layout;
    std::string why;
    if (!JobFlashLayout(job, layout, why)) return end(Failed(TFailure::Range, why));
    const std::vector<uint32_t> pages = PagesHolding(layout, address - IniRec.Flash, length);
    return ErasePagesSaid(port, status, job, mode, pages);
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

std::string OutsideTheChip(const TJob& job, uint32_t address, uint64_t length) {
    const std::string range = RangeText(address, length);
    if (length == 0) return "Länge 0";
    if (length > ImageSize) return range + ": höchstens 2 MiB auf einmal";
    if (!FitsBelow4GiB(address, length)) return range + " reicht über 4 GiB";
    const uint64_t end = uint64_t(address) + length;
    auto overlaps = [&](uint64_t from, uint64_t bytes) { return address < from + bytes && from < end; };
    auto inside = [&](uint64_t from, uint64_t bytes) { return address >= from && end <= from + bytes; };
    if (overlaps(IniRec.Flash, IniRec.FlashLen) && !inside(IniRec.Flash, IniRec.FlashLen))
        return range + " liegt nicht ganz im " + FlashText();
    if (job.Chip.ProductId) {
        if (const TOptionFamily* fam = FindOptionFamily(*job.Chip.ProductId)) {
            if (overlaps(fam->Address, fam->Length) && !inside(fam->Address, fam->Length))
                return range + " liegt nicht ganz in den Optionsbytes $" + Hex8(fam->Address) + " bis $" +
                       Hex8(fam->Address + fam->Length - 1u);
        }
    }
    return {};
}

TOutcome ReadRangeCommand(TComPort& port, IStatusBar& status, TJob& job, uint32_t address, uint32_t length,
                          const std::string& fileName) {
    if (const std::string why = OutsideTheChip(job, address, length); !why.empty())
        return End(status, Failed(TFailure::Range, why), false);
    platform::FileReplacement file;
    if (!file.Begin(fileName, /*devicesToo=*/true))
        return End(status, Failed(TFailure::File, fileName + " kann nicht angelegt werden"), false);
    status.SetText("verbinde..");
    if (!ConnectForJob(port, job)) {
        file.Commit();
        return End(status, Failed(TFailure::Connection, "keine Verbindung."), false);
    }

    ReadBase = address;
    std::memset(ReadBuf, 0xFF, ImageSize);
    const uint32_t started = platform::GetTickCount();
    const TBlockSteps steps{TStage::ReadOut, "lese $", address, length, false, false};
    const std::optional<TOutcome> end = RunBlocks(
        port, status, job, steps,
        [&](uint32_t start, uint32_t n, std::string& error) {
            return ReadMemory(port, address + start, int32_t(n), error);
        },
        [&](uint32_t offset, const std::string& error) {
            // What was read so far is kept: the blocks before the failed one.
            std::string text = Hex8(address + offset) + " " + error;
            const bool written = file.Write(ReadBuf, offset);
            if (!file.Commit() || !written) text += ", " + fileName + " nicht geschrieben";
            return Failed(TFailure::Chip, text, address + offset);
        });
    if (end && end->Failure == TFailure::Stopped) {
        file.Discard();
        return EndStopped(status, *end);
    }
    if (end) return End(status, *end, false);
    const uint32_t took = platform::GetTickCount() - started;
    const bool written = file.Write(ReadBuf, length);
    if (!file.Commit() || !written)
        return End(status, Failed(TFailure::File, "Fehler beim Schreiben von " + fileName), false);
    const uint32_t last = address + (length - 1);
    return EndShown(status,
                    Succeeded("gelesen $" + Hex8(address) + " bis $" + Hex8(last) + ", fertig nach " + Dec(took) +
                                  " ms.",
                              last),
                    true);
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
        RunBlocks(port, status, job, steps, ReadBlock(port), [&](uint32_t offset, const std::string& error) {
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
