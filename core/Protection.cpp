#include "core/Protection.h"

#include <algorithm>

#include "core/Connection.h"
#include "core/ComPort.h"
#include "core/FlashLayout.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "core/Status.h"
#include "core/TextUtil.h"

namespace {

constexpr uint32_t kProtectionUnit = 4096;  // write protection of page-organised chips

// Whether the bootloader reads the flash now: with read protection on it
// refuses Read Memory (AN3155, section 3.4). A chip that acknowledged the
// protection command yet kept its protection as it was shows here.
bool FlashReadable(TComPort& port) {
    ReadBase = IniRec.Flash;
    std::string error;
    return ReadMemory(port, IniRec.Flash, 4, error);
}

}  // namespace

bool ParseSectorList(const std::string& text, std::vector<uint8_t>& sectors) {
    sectors.clear();
    bool seen[256] = {};
    for (const std::string& part : SplitFields(text, ',')) {
        const std::vector<std::string> ends = SplitFields(part, '-');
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

TOutcome ProtectionCommand(TComPort& port, IStatusBar& status, TJob& job, TProtection what,
                           const std::vector<uint8_t>& sectors) {
    auto end = [&](TOutcome outcome) {
        status.SetText(outcome.Text);
        return outcome;
    };
    status.Show("verbinde..");
    if (!ConnectForJob(port, job)) return end(Failed(TFailure::Connection, kNoConnectionText));
    std::string done;
    switch (what) {
        case TProtection::ReadOn: {
            status.Show("Enable ReadProtect");
            const uint8_t r = ReadoutProtect(port);
            if (r != ACK) return end(Failed(TFailure::Chip, "Fehler beim Readout Protect: " + AnswerWord(r)));
            done = "OK, Ausleseschutz ist gesetzt";
            break;
        }
        case TProtection::WriteOn: {
            status.Show("Enable WriteProtect");
            const uint8_t r = WriteProtect(port, sectors);
            if (r != ACK) return end(Failed(TFailure::Chip, "Fehler beim Write Protect: " + AnswerWord(r)));
            std::vector<uint32_t> list(sectors.begin(), sectors.end());
            std::sort(list.begin(), list.end());
            done = "OK, Schreibschutz ist gesetzt für Sektor " + PageListText(list);
            break;
        }
        case TProtection::ReadOff:
            status.Show("Disable ReadProtect");
            if (!ReadoutUnprotect(port)) return end(Failed(TFailure::Chip, "Fehler beim Readout Unprotect"));
            done = "OK, Ausleseschutz ist aufgehoben, Flash gelöscht";
            break;
        case TProtection::WriteOff:
            status.Show("Disable WriteProtect");
            if (!WriteUnprotect(port))
                return end(Failed(TFailure::Chip, LastMsg + "Fehler beim Write Unprotect"));
            done = "OK, Schreibschutz ist aufgehoben";
            break;
    }
    // The chip restarts to take the new option bytes.
    if (!Resync(port, job))
        return end(Failed(TFailure::Connection, done.substr(4) + ", danach " + kNoConnectionText));
    // Never "gesetzt" for a flash that still reads, nor "aufgehoben" for one
    // that does not.
    if (what == TProtection::ReadOn && FlashReadable(port))
        return end(Failed(TFailure::Chip, "Fehler beim Readout Protect: Flash bleibt lesbar"));
    if (what == TProtection::ReadOff && !FlashReadable(port))
        return end(Failed(TFailure::Chip, "Fehler beim Readout Unprotect: Flash bleibt gesperrt"));
    return end(Succeeded(done));
}

