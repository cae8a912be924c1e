#include "core/Production.h"

#include <algorithm>
#include <cstring>

#include "core/Algorithmen.h"
#include "core/ComPort.h"
#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/IniTargets.h"
#include "core/LoLevel.h"
#include "core/Status.h"
#include "core/TextUtil.h"
#include "platform/Files.h"

namespace {

constexpr uint32_t kProtectionUnit = 4096;  // write protection of page-organised chips
constexpr uint64_t kMaxTableBytes = uint64_t(1) << 20;

void Show(IStatusBar& status, const std::string& text) {
    status.SetText(text);
    status.Repaint();
}

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool HexField(const std::string& text, uint32_t& value) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    if (first == std::string::npos || last - first + 1 > 8) return false;
    uint32_t v = 0;
    for (size_t i = first; i <= last; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        v = (v << 4) | uint32_t(d);
    }
    value = v;
    return true;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Reads `count` bytes from `address` into `out`. ReadBuf takes them; the
// read-out base is put back afterwards.
bool ReadBytes(TComPort& port, uint32_t address, int32_t count, std::string& out, std::string& error) {
    const uint32_t savedBase = ReadBase;
    ReadBase = address;
    const bool ok = ReadMemory(port, address, count, error);
    if (ok) out.append(reinterpret_cast<const char*>(ReadBuf), size_t(count));
    ReadBase = savedBase;
    return ok;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string Why(uint8_t r) {
    if (r == NACK) return "NAK";
    return r == 0 ? "keine Antwort" : "Antwort " + Hex2(r);
}

}  // namespace

// --- the chip it talks to ------------------------------------------------------

bool ConfigNamesFlash(const std::string& fileName) {
    std::string bytes;
    if (platform::ReadRegularFile(fileName, kMaxConfigBytes, bytes) != platform::FileStatus::Ok)
        return false;
    for (const std::string& line : Lines(bytes))
        if (line.rfind("FLASH ", 0) == 0 || line.rfind("FLENG ", 0) == 0) return true;
    return false;
}

TChipIdentity IdentifyChip(TComPort& port) {
    TChipIdentity id;
    if (!ConnectBootloader(port)) return id;
    id.Connected = true;
    std::string reply;
    GetChipId(port, reply);
    if (reply.size() >= 4 && uint8_t(reply[0]) == ACK) {
        id.HaveId = true;
        id.ProductId = uint16_t(uint8_t(reply[2]) * 256 + uint8_t(reply[3]));
        id.Target = FindTargetByPid(id.ProductId);
    }
    return id;
}

std::string AdoptIdentifiedChip(const TChipIdentity& id) {
    std::string text;
    if (!id.Connected)
        text = "Chip nicht erkannt (keine Verbindung), es gelten die Einstellungen";
    else if (!id.HaveId)
        text = "Chip nicht erkannt (keine Chip-ID), es gelten die Einstellungen";
    else if (id.Target < 0)
        text = "Chip-ID " + HexN(id.ProductId, 4) + " steht nicht in targets.cfi, es gelten die Einstellungen";
    else {
        TakeTargetFromChipTest(id.Target);
        text = "Chip-ID " + HexN(id.ProductId, 4) + ": " + IniRec.ChipName;
    }
    text += ", Flash $" + Hex8(IniRec.Flash) + ", " + Hex8(IniRec.FlashLen) + " Bytes, " +
            Dec(IniRec.PageNum) + (IniRec.PageTyp == 'S' ? " Sektoren" : " Pages");
    return text;
}

// --- the chip's registers ---------------------------------------------------------

std::vector<TChipRegs> ParseChipRegs(const std::string& text) {
    std::vector<TChipRegs> table;
    for (const std::string& line : Lines(text)) {
        if (line.empty() || line[0] == ';') continue;
        const std::vector<std::string> f = Split(line, ';');
        if (f.size() < 3) continue;
        TChipRegs r;
        if (!HexField(f[0], r.Pid) || !HexField(f[1], r.FlashSizeAddr)) continue;
        bool ok = true;
        for (const std::string& a : Split(f[2], ',')) {
            uint32_t v = 0;
            ok = ok && HexField(a, v);
            r.UidAddrs.push_back(v);
        }
        if (!ok || (r.UidAddrs.size() != 1 && r.UidAddrs.size() != 3)) continue;
        table.push_back(r);
    }
    return table;
}

std::vector<TChipRegs> LoadChipRegs(const std::string& fileName) {
    std::string bytes;
    if (fileName.empty() ||
        platform::ReadRegularFile(fileName, kMaxTableBytes, bytes) != platform::FileStatus::Ok)
        return {};
    return ParseChipRegs(bytes);
}

const TChipRegs* FindChipRegs(const std::vector<TChipRegs>& table, uint32_t pid) {
    for (const TChipRegs& r : table)
        if (r.Pid == pid) return &r;
    return nullptr;
}

std::vector<std::string> ReadChipRegLines(TComPort& port, const TChipRegs& regs) {
    std::vector<std::string> lines;
    std::string bytes, error;
    if (ReadBytes(port, regs.FlashSizeAddr, 2, bytes, error))
        lines.push_back("Flash-Größe: " + Dec(uint8_t(bytes[0]) | (uint8_t(bytes[1]) << 8)) + " KiB");
    else
        lines.push_back("Flash-Größe: nicht lesbar (" + Trimmed(error) + ")");

    bytes.clear();
    bool ok = true;
    if (regs.UidAddrs.size() == 1) {
        ok = ReadBytes(port, regs.UidAddrs[0], 12, bytes, error);
    } else {
        for (uint32_t a : regs.UidAddrs) ok = ok && ReadBytes(port, a, 4, bytes, error);
    }
    if (ok) {
        std::string uid;
        for (char c : bytes) uid += Hex2(uint8_t(c));
        lines.push_back("UID: " + uid);
    } else {
        lines.push_back("UID: nicht lesbar (" + Trimmed(error) + ")");
    }
    return lines;
}

// --- protection -----------------------------------------------------------------

bool ParseSectorList(const std::string& text, std::vector<uint8_t>& sectors) {
    sectors.clear();
    bool seen[256] = {};
    for (const std::string& part : Split(text, ',')) {
        const std::vector<std::string> ends = Split(part, '-');
        if (ends.size() > 2) return false;
        uint32_t lo = 0, hi = 0;
        for (size_t i = 0; i < ends.size(); ++i) {
            const std::string& e = ends[i];
            if (e.empty() || e.size() > 3 || e.find_first_not_of("0123456789") != std::string::npos)
                return false;
            (i == 0 ? lo : hi) = uint32_t(std::stoul(e));
        }
        if (ends.size() == 1) hi = lo;
        if (lo > hi || hi > 255) return false;
        for (uint32_t s = lo; s <= hi; ++s) {
            if (seen[s]) return false;
            seen[s] = true;
            sectors.push_back(uint8_t(s));
        }
    }
    return !sectors.empty();
}

std::vector<uint8_t> AllSectors() {
    uint32_t n = IniRec.PageTyp == 'S' ? uint32_t(std::max<int32_t>(IniRec.PageNum, 1))
                                       : (IniRec.FlashLen + kProtectionUnit - 1) / kProtectionUnit;
    n = std::clamp<uint32_t>(n, 1, 256);
    std::vector<uint8_t> all;
    for (uint32_t s = 0; s < n; ++s) all.push_back(uint8_t(s));
    return all;
}

TOutcome ProtectionCommand(TComPort& port, IStatusBar& status, TProtection what,
                           const std::vector<uint8_t>& sectors) {
    auto end = [&](TOutcome outcome) {
        status.SetText(outcome.Text);
        return outcome;
    };
    Show(status, "verbinde..");
    if (!ConnectBootloader(port)) return end(Failed(TFailure::Connection, kNoConnectionText));
    std::string done;
    switch (what) {
        case TProtection::ReadOn: {
            Show(status, "Enable ReadProtect");
            const uint8_t r = ReadoutProtect(port);
            if (r != ACK) return end(Failed(TFailure::Chip, "Fehler beim Readout Protect: " + Why(r)));
            done = "OK, Ausleseschutz ist gesetzt";
            break;
        }
        case TProtection::WriteOn: {
            Show(status, "Enable WriteProtect");
            const uint8_t r = WriteProtect(port, sectors);
            if (r != ACK) return end(Failed(TFailure::Chip, "Fehler beim Write Protect: " + Why(r)));
            std::vector<uint32_t> list(sectors.begin(), sectors.end());
            std::sort(list.begin(), list.end());
            done = "OK, Schreibschutz ist gesetzt für Sektor " + PageListText(list);
            break;
        }
        case TProtection::ReadOff:
            Show(status, "Disable ReadProtect");
            if (!ReadoutUnprotect(port)) return end(Failed(TFailure::Chip, "Fehler beim Readout Unprotect"));
            done = "OK, Ausleseschutz ist aufgehoben, Flash gelöscht";
            break;
        case TProtection::WriteOff:
            Show(status, "Disable WriteProtect");
            if (!WriteUnprotect(port))
                return end(Failed(TFailure::Chip, LastMsg + "Fehler beim Write Unprotect"));
            done = "OK, Schreibschutz ist aufgehoben";
            break;
    }
    // The chip restarts to take the new option bytes.
    if (!Resync(port))
        return end(Failed(TFailure::Connection, done.substr(4) + ", danach " + kNoConnectionText));
    return end(Succeeded(done));
}

// --- Go ------------------------------------------------------------------------------

TOutcome GoCommandAt(TComPort& port, IStatusBar& status, uint32_t address) {
    auto end = [&](TOutcome outcome) {
        status.SetText(outcome.Text);
        return outcome;
    };
    Show(status, "verbinde..");
    if (!ConnectBootloader(port)) return end(Failed(TFailure::Connection, kNoConnectionText));
    Show(status, "Go $" + Hex8(address));
    int stage = 0;
    const uint8_t r = GoCommand(port, address, stage);
    if (r != ACK) {
        return end(Failed(TFailure::Chip, stage == 1 ? Why(r) + " auf Go-Kommando"
                                                     : Why(r) + ", Adresse (" + Hex8(address) +
                                                           ") nicht angenommen"));
    }
    SetBootLine(port, false);
    return end(Succeeded("Programm gestartet bei $" + Hex8(address), address));
}

// --- the pages an image uses ------------------------------------------------------------

bool FlashPageLayout(std::vector<TFlashPage>& pages, std::string& why) {
    pages.clear();
    const uint32_t len = IniRec.FlashLen;
    const int32_t n = IniRec.PageNum;
    if (IniRec.PageTyp == 'S') {
        // 4 x 1/8, 1/2, then n - 5 whole sectors: n - 4 whole sectors in all.
        if (n >= 5 && len % uint32_t(n - 4) == 0 && (len / uint32_t(n - 4)) % 8 == 0) {
            const uint32_t whole = len / uint32_t(n - 4);
            uint32_t at = 0;
            for (int32_t k = 0; k < n; ++k) {
                const uint32_t size = k < 4 ? whole / 8 : k == 4 ? whole / 2 : whole;
                pages.push_back({at, size});
                at += size;
            }
            return true;
        }
        why = "Sektoraufteilung unbekannt: " + Hex8(len) + " Bytes in " + Dec(n) + " Sektoren";
        return false;
    }
    if (n > 0 && len > 0 && len % uint32_t(n) == 0) {
        const uint32_t size = len / uint32_t(n);
        for (int32_t k = 0; k < n; ++k) pages.push_back({uint32_t(k) * size, size});
        return true;
    }
    why = "Page-Größe unbekannt: " + Hex8(len) + " Bytes in " + Dec(n) + " Pages";
    return false;
}

std::vector<uint32_t> UsedPages(const std::vector<TFlashPage>& layout) {
    std::vector<uint32_t> used;
    for (uint32_t k = 0; k < layout.size(); ++k) {
        const uint64_t from = layout[k].Offset;
        const uint64_t to = std::min<uint64_t>(from + layout[k].Size, ImageSize);
        for (uint64_t i = from; i < to; ++i) {
            if (ImageBuf[i] != 0xFF) {
                used.push_back(k);
                break;
            }
        }
    }
    return used;
}

std::string PageListText(const std::vector<uint32_t>& pages) {
    std::string text;
    for (size_t i = 0; i < pages.size();) {
        size_t j = i;
        while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += Dec(pages[i]);
        if (j > i) text += "-" + Dec(pages[j]);
        i = j + 1;
    }
    return text;
}

TOutcome EraseUsedPagesCommand(TComPort& port, IStatusBar& status, int32_t mode,
                               const std::string& fileName) {
    auto end = [&](TOutcome outcome) {
        status.SetText(outcome.Text);
        return outcome;
    };
    Show(status, "lese Hexdatei..");
    std::string result;
    if (!LoadImageFile(fileName, result, &status)) return end(Failed(TFailure::File, result));
    std::vector<TFlashPage> layout;
    if (!FlashPageLayout(layout, result)) return end(Failed(TFailure::Range, result));
    const std::vector<uint32_t> pages = UsedPages(layout);
    if (pages.empty()) return end(Failed(TFailure::File, "nichts zu löschen"));
    status.SetText("");
    TOutcome erased = ErasePageListChip(port, mode, pages, status);
    status.SetText(erased.Text);
    if (!erased.Ok()) return erased;
    erased.Text += ": " + PageListText(pages);
    return end(erased);
}
