#include "core/Protection.h"

#include <algorithm>

#include "core/ChipTables.h"
#include "core/Connection.h"
#include "core/ComPort.h"
#include "core/FlashLayout.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "core/Status.h"
#include "core/TextUtil.h"

namespace {

// Write protection of page-organised chips whose family does not say
// otherwise: the STM32F1's (RM0008, "Write protection").
constexpr uint32_t kProtectionUnit = 4096;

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

std::vector<uint8_t> AllSectors(const TJob& job) {
    const TChipFamily* family = JobFamily(job);
    bool bySector = IniRec.PageTyp == 'S';
    uint32_t size = kProtectionUnit;
    if (family && family->WriteProtectUnit) {
        bySector = *family->WriteProtectUnit == 0;
        if (!bySector) size = *family->WriteProtectUnit;
    }
    std::vector<uint32_t> codes;
    std::vector<TFlashPage> layout;
    std::string why;
    if (bySector && JobFlashLayout(job, layout, why)) {
        codes = PageNumbers(layout);
    } else if (bySector) {
        // No layout to go by: the settings' sector count.
        for (int32_t s = 0; s < std::max<int32_t>(IniRec.PageNum, 1) && s < 256; ++s) codes.push_back(uint32_t(s));
    } else {
        // Units counted from the chip's base: from the one that holds the
        // flash start to the one that holds its last byte.
        const uint32_t base = JobFlashBase(job);
        const uint64_t below = IniRec.Flash >= base ? IniRec.Flash - base : 0;
        const uint64_t last = (below + std::max<uint32_t>(IniRec.FlashLen, 1) - 1) / size;
        for (uint64_t c = below / size; c <= last && codes.size() < 256; ++c) codes.push_back(uint32_t(c));
    }
    std::vector<uint8_t> all;
    for (uint32_t c : codes)
        if (c <= 255 && all.size() < 256) all.push_back(uint8_t(c));
    if (all.empty()) all.push_back(0);
    return all;
}

TOutcome ProtectionCommand(TComPort& port, IStatusBar& status, TJob& job, TProtection what,
                           const std::vector<uint8_t>& sectors) {
    auto end = [&](TOutcome outcome) {
        status.SetText(outcome.Text);
        return outcome;
    };
    const TChipWaits waits = JobWaits(job);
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
            if (!ReadoutUnprotect(port, waits)) return end(Failed(TFailure::Chip, "Fehler beim Readout Unprotect"));
            done = "OK, Ausleseschutz ist aufgehoben, Flash gelöscht";
            break;
        case TProtection::WriteOff:
            status.Show("Disable WriteProtect");
            if (!WriteUnprotect(port))
                return end(Failed(TFailure::Chip, LastMsg + "Fehler beim Write Unprotect"));
            done = "OK, Schreibschutz ist aufgehoben";
            break;
    }
    // The chip restarts to take the new option bytes; after Readout
    // Unprotect perhaps only once it has erased the flash.
    if (!Resync(port, job, what == TProtection::ReadOff ? waits.RestartMs : 0))
        return end(Failed(TFailure::Connection, done.substr(4) + ", danach " + kNoConnectionText));
    // Never "gesetzt" for a flash that still reads, nor "aufgehoben" for one
    // that does not.
    if (what == TProtection::ReadOn && FlashReadable(port))
        return end(Failed(TFailure::Chip, "Fehler beim Readout Protect: Flash bleibt lesbar"));
    if (what == TProtection::ReadOff && !FlashReadable(port))
        return end(Failed(TFailure::Chip, "Fehler beim Readout Unprotect: Flash bleibt gesperrt"));
    return end(Succeeded(done));
}

