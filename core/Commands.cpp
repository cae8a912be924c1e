#include "core/Commands.h"

#include <cstring>

#include "core/Algorithmen.h"
#include "core/BoardRecord.h"
#include "core/ComPort.h"
#include "core/Cp1252.h"
#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/IniTargets.h"
#include "core/LoLevel.h"
#include "core/Production.h"
#include "core/SerialNumbers.h"
#include "core/Status.h"
#include "core/TextUtil.h"
#include "platform/Files.h"
#include "platform/Tick.h"

namespace {

constexpr uint32_t kBlock = 256;
constexpr uint32_t kChipSettleMs = 500;
constexpr uint32_t kAppResetMs = 20;
// The last offset ReadBuf can hold.
constexpr uint32_t kLastReadOffset = ImageSize - 1;

void Show(IStatusBar& status, const std::string& text) {
    status.SetText(text);
    status.Repaint();
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// "nichts zu programmieren" / "nichts zu verifizieren": the file held no
// data for the flash, which is the file's fault, not the chip's.
bool NothingToDo(const std::string& result) { return result.rfind("nichts zu ", 0) == 0; }

TFailure EraseFailure(const std::string& result) {
    if (Contains(result, "OK,")) return TFailure::None;
    return result == "keine Verbindung zum Chip" ? TFailure::Connection : TFailure::Chip;
}

TFailure ProgramFailure(const std::string& result) {
    if (Contains(result, "..ende,")) return TFailure::None;
    return NothingToDo(result) ? TFailure::File : TFailure::Chip;
}

// A difference reads "Fehler bei <offset> ist: .. soll: ..", a failed read
// "Fehler bei $<offset>".
TFailure VerifyFailure(const std::string& result) {
    if (Contains(result, "..ende,")) return TFailure::None;
    if (NothingToDo(result)) return TFailure::File;
    return Contains(result, " ist: ") ? TFailure::Mismatch : TFailure::Chip;
}

std::string HexBytes(const std::string& bytes, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to && i < bytes.size(); ++i) s += Hex2(uint8_t(bytes[i])) + " ";
    return s;
}

// Load the firmware file, with the status texts of the commands that start
// with it. False: the status holds the loader's text.
bool LoadFirmware(IStatusBar& status, const std::string& fileName) {
    Show(status, "lese Hexdatei..");
    std::string result;
    if (!LoadImageFile(fileName, result, &status)) {
        status.SetText(result);
        return false;
    }
    return true;
}

// Ends a command that an operation stopped on the user's request: its
// "abgebrochen ..." is the final text, and the application is not started.
TCommandOutcome EndStopped(IStatusBar& status, const std::string& result) {
    status.SetText(result);
    return {TFailure::Stopped, false};
}

// A flash start and a length that would wrap past 4 GiB to address 0 are
// refused before anything is sent; the status says why.
bool RefusedPast4GiB(IStatusBar& status, uint64_t bytes) {
    if (FitsBelow4GiB(IniRec.Flash, bytes)) return false;
    status.SetText(Beyond4GiBText(IniRec.Flash, bytes));
    return true;
}

}  // namespace

void StartApplication(TComPort& port) {
    SetResetLine(port, true);
    SetBootLine(port, false);
    platform::DelayMs(kAppResetMs);
    SetResetLine(port, false);
}

// --- chip identification -----------------------------------------------------

std::string CommandName(uint8_t code) {
    switch (code) {
        case 0x00: return "00 Get Commands";
        case 0x01: return "01 Get Laderversion";
        case 0x02: return "02 Get Chip ID";
        case 0x11: return "11 Read Memory";
        case 0x21: return "21 Go Command";
        case 0x31: return "31 Write Memory";
        case 0x43: return "43 Simple Erase Memory";
        case 0x44: return "44 Extended Erase Memory";
        case 0x63: return "63 Write Protect";
        case 0x73: return "73 Disable Write Protect";
        case 0x82: return "82 Enable Read Protect";
        case 0x92: return "92 Disable Read Protect";
        default: return Hex2(code) + " etc";
    }
}

TChipReport DecodeChipReplies(const std::string& get, const std::string& version,
                              const std::string& id) {
    TChipReport rep;
    if (get.empty()) {
        rep.Status = "keine gültige Antwort vom Bootlader";
        return rep;
    }
    if (uint8_t(get[0]) != ACK) {
        rep.Status = "kein Ack vom Bootlader";
        return rep;
    }
    rep.Completed = true;
    std::string& s = rep.Status;
    if (get.size() == 1) {
        // An ACK and nothing after it: no length, no bytes, no closing ACK.
        s = "Len ?: ?";
    } else {
        s = "Len " + Dec(uint8_t(get[1])) + ": ";
        for (size_t i = 2; i + 1 < get.size(); ++i) {
            const uint8_t b = uint8_t(get[i]);
            s += Hex2(b) + " ";
            if (i == 2)
                rep.Lines.push_back("Bootlader Version " + Dec(b >> 4) + "." + Dec(b & 0x0F));
            else
                rep.Lines.push_back(CommandName(b));
        }
        const uint8_t last = uint8_t(get.back());
        s += last == ACK ? std::string(" ack ") : "?" + Hex2(last);
    }

    const std::string opts = version.size() < 3 ? std::string()
                                                : HexBytes(version, 1, version.size() - 1);
    s += opts;
    rep.Lines.push_back("Opts:" + opts);

    if (id.size() >= 4) {
        rep.HaveId = true;
        rep.ProductId = uint16_t(uint8_t(id[2]) * 256 + uint8_t(id[3]));
        rep.Lines.push_back("Chip ID: " + HexN(rep.ProductId, 4));
    } else {
        // Refused or cut short: there is no ID to look up.
        rep.Lines.push_back("Chip ID: keine erhalten");
    }
    return rep;
}

TChipReport QueryChip(TComPort& port, IStatusBar& status) {
    port.Open();
    Show(status, "warte..");
    if (!ConnectBootloader(port)) {
        TChipReport rep;
        rep.Status = "Bootlader reagiert nicht " + LastMsg;
        return rep;
    }
    Show(status, LastMsg);
    platform::Sleep(kChipSettleMs);

    std::string get, version, id;
    GetCommands(port, get);
    TChipReport rep = DecodeChipReplies(get, version, id);
    if (!rep.Completed) return rep;
    GetVersion(port, version);
    GetChipId(port, id);
    rep = DecodeChipReplies(get, version, id);
    if (rep.HaveId) {
        ChipFacts.ProductId = rep.ProductId;
        const int k = FindTargetByPid(rep.ProductId);
        ChipFacts.TargetName = k >= 0 ? Targets[k].Name : std::string();
    }
    return rep;
}

int FindTargetByPid(uint32_t productId) {
    for (int k = 0; k < TargetCount && k < TargetTableSize; ++k)
        if (Targets[k].PID == productId) return k;
    return -1;
}

void TakeTargetFromChipTest(int k) {
    if (k < 0 || k >= TargetTableSize) return;
    const TTargetRec& t = Targets[k];
    IniRec.ChipName = t.Name;
    IniRec.Flash = t.Flash;
    IniRec.FlashLen = t.FlEnde + 1 - t.Flash;  // the byte count
    IniRec.PageNum = t.PageNum;
    IniRec.PageTyp = t.PageTyp;
}

// --- programming commands -------------------------------------------------------

TCommandOutcome ProgramCommand(TComPort& port, IStatusBar& status, const std::string& fileName) {
    if (!LoadFirmware(status, fileName)) return {TFailure::File, false};
    if (const TFailure f = ApplySerialNumbering(status); f != TFailure::None) return {f, false};
    if (RefusedPast4GiB(status, UsedImageLength())) return {TFailure::Range, false};
    Show(status, "verbinde..");
    if (!ConnectBootloader(port)) {
        status.SetText("keine Verbindung.");
        return {TFailure::Connection, false};
    }
    Show(status, "programmiere..");
    std::string result;
    ProgramImage(port, status, result);
    if (IsStopped(result)) return EndStopped(status, result);
    Show(status, result);
    return {ProgramFailure(result), true};
}

TCommandOutcome VerifyCommand(TComPort& port, IStatusBar& status, const std::string& fileName,
                              bool byChecksum, const TNote& note) {
    if (!LoadFirmware(status, fileName)) return {TFailure::File, false};
    if (RefusedPast4GiB(status, UsedImageLength())) return {TFailure::Range, false};
    status.SetText("verbinde..");
    if (!ConnectBootloader(port)) {
        status.SetText("keine Verbindung.");
        return {TFailure::Connection, false};
    }
    std::string result;
    if (byChecksum)
        VerifyImageByChecksum(port, status, result, note);
    else
        VerifyImage(port, status, result);
    if (IsStopped(result)) return EndStopped(status, result);
    status.SetText(result);
    return {VerifyFailure(result), true};
}

TCommandOutcome EraseCommand(TComPort& port, IStatusBar& status, int32_t mode, int32_t pageCount) {
    status.SetText("");
    std::string result;
    EraseChip(port, mode, pageCount, status, result);
    if (IsStopped(result)) return EndStopped(status, result);
    status.SetText(result);
    return {EraseFailure(result), false};
}

TCommandOutcome BlankCommand(TComPort& port, IStatusBar& status) {
    if (RefusedPast4GiB(status, BlankCheckBytes())) return {TFailure::Range, false};
    std::string result;
    BlankCheck(port, status, result);
    if (IsStopped(result)) return EndStopped(status, result);
    status.SetText(result);
    TFailure failure = TFailure::Chip;
    if (result.rfind("Chip ist leer", 0) == 0)
        failure = TFailure::None;
    else if (result.rfind("Chip nicht leer", 0) == 0)
        failure = TFailure::Mismatch;
    else if (result == "Bootlader reagiert nicht")
        failure = TFailure::Connection;
    return {failure, true};
}

TCommandOutcome AutoCommand(TComPort& port, IStatusBar& status, const std::string& fileName,
                            int32_t eraseMode, int32_t pageCount, bool verify,
                            bool byChecksum, const TNote& note, const TAutoExtras& extras) {
    if (!LoadFirmware(status, fileName)) return {TFailure::File, false};
    if (const TFailure f = ApplySerialNumbering(status); f != TFailure::None) return {f, false};
    // Before the erase: a chip erased for an image that cannot be written
    // would be worse off than before.
    if (RefusedPast4GiB(status, UsedImageLength())) return {TFailure::Range, false};
    std::vector<uint32_t> pages;
    if (extras.UsedPagesOnly) {
        std::vector<TFlashPage> layout;
        std::string why;
        if (!FlashPageLayout(layout, why)) {
            status.SetText(why);
            return {TFailure::Range, false};
        }
        pages = UsedPages(layout);
    }
    Show(status, "Hexdatei gelesen,");

    std::string result;
    if (extras.UsedPagesOnly)
        ErasePageListChip(port, eraseMode, pages, status, result);
    else
        EraseChip(port, eraseMode, pageCount, status, result);
    if (IsStopped(result)) return EndStopped(status, result);
    // Erased, but not a byte programmed: the stop's text, not the erase's.
    if (Contains(result, "OK,") && status.StopRequested()) return EndStopped(status, StoppedText(0));
    status.SetText(result);
    if (!Contains(result, "OK,")) return {EraseFailure(result), false};

    // Blocks of only 0xFF may lie in a page that was kept: leave them alone.
    struct SkipBlank {
        bool saved = BlockRules.SkipBlankBlocks;
        explicit SkipBlank(bool on) { BlockRules.SkipBlankBlocks = saved || on; }
        ~SkipBlank() { BlockRules.SkipBlankBlocks = saved; }
    } skipBlank(extras.UsedPagesOnly);

    const uint32_t t0 = platform::GetTickCount();
    Show(status, "programmiere..");
    ProgramImage(port, status, result);
    const uint32_t t1 = platform::GetTickCount();
    if (IsStopped(result)) return EndStopped(status, result);
    Show(status, result);
    if (!Contains(result, "..ende,")) return {ProgramFailure(result), false};

    TFailure failure = TFailure::None;
    if (verify) {
        if (byChecksum)
            VerifyImageByChecksum(port, status, result, note);
        else
            VerifyImage(port, status, result);
        const uint32_t t2 = platform::GetTickCount();
        if (IsStopped(result)) return EndStopped(status, result);
        status.SetText("programmiert in " + Dec(t1 - t0) + " ms, " + result + " in " +
                       Dec(t2 - t1) + " ms");
        failure = VerifyFailure(result);
    } else {
        status.SetText("programmiert in " + Dec(t1 - t0) + " ms");
    }
    if (extras.ProtectRead && failure == TFailure::None) {
        // Locked only once the chip holds the image: a bad board stays open.
        const std::string programmed = status.Text();
        const TCommandOutcome locked = ProtectionCommand(port, status, TProtection::ReadOn);
        if (locked.Failure != TFailure::None) {
            status.SetText(programmed + ", " + status.Text());
            return {locked.Failure, true};
        }
        status.SetText(programmed + ", Ausleseschutz gesetzt");
    }
    return {failure, true};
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
        const char c = upper[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            continue;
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

TCommandOutcome ReadOutCommand(TComPort& port, IStatusBar& status, uint32_t v,
                               const std::string& fileName) {
    // ReadBuf holds 2 MiB; an end beyond it (a flash length of 2 MiB or more
    // from the chip test or a configuration) is read up to ReadBuf's end.
    const bool clipped = v > kLastReadOffset;
    if (clipped) v = kLastReadOffset;

    // The blocks read reach up to 255 bytes beyond v.
    if (RefusedPast4GiB(status, (uint64_t(v) / kBlock + 1) * kBlock)) return {TFailure::Range, false};

    platform::FileReplacement file;
    if (!file.Begin(fileName, /*devicesToo=*/true)) {
        status.SetText(fileName + " kann nicht angelegt werden");
        return {TFailure::File, false};
    }
    status.SetText("verbinde..");
    if (!ConnectBootloader(port)) {
        status.SetText("keine Verbindung.");
        // The empty file is this outcome's content.
        file.Commit();
        return {TFailure::Connection, false};
    }

    ReadBase = IniRec.Flash;
    std::memset(ReadBuf, 0xFF, ImageSize);
    const uint32_t started = platform::GetTickCount();
    for (uint32_t offset = 0; offset <= v; offset += kBlock) {
        // A stopped read-out replaces nothing: the file keeps what it held.
        if (status.StopRequested()) {
            file.Discard();
            return EndStopped(status, StoppedText(ReadBase + offset));
        }
        status.ShowStep("lese $" + Hex8(ReadBase + offset), TStage::ReadOut,
                        std::min<uint64_t>(uint64_t(offset) + kBlock, uint64_t(v) + 1), uint64_t(v) + 1);
        std::string error;
        bool read = ReadMemory(port, ReadBase + offset, int32_t(kBlock), error);
        for (int32_t tries = 0; !read && RetryBlock(port, tries);)
            read = ReadMemory(port, ReadBase + offset, int32_t(kBlock), error);
        if (!read) {
            // What was read so far is kept; the blocks not read hold 0xFF.
            std::string text = Hex8(offset) + " " + error;
            const bool written = file.Write(ReadBuf, v);
            if (!file.Commit() || !written) text += ", " + fileName + " nicht geschrieben";
            status.SetText(text);
            return {TFailure::Chip, false};
        }
    }
    const uint32_t took = platform::GetTickCount() - started;
    const bool written = file.Write(ReadBuf, size_t(v) + 1);
    if (!file.Commit() || !written) {
        // Never a success text for a file that does not hold the flash.
        status.SetText("Fehler beim Schreiben von " + fileName);
        return {TFailure::File, false};
    }
    std::string text = "gelesen bis $" + Hex8(v) + ", fertig nach " + Dec(took) + " ms.";
    if (clipped) text += " (nur die ersten 2 MiB gelesen)";
    Show(status, text);
    return {TFailure::None, true};
}
