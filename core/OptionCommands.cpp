#include "core/OptionCommands.h"

#include <algorithm>
#include <cstring>

#include "core/ComPort.h"
#include "core/Connection.h"
#include "core/IniImage.h"
#include "core/Identification.h"
#include "core/LoLevel.h"
#include "core/Status.h"
#include "core/TextUtil.h"

namespace {

TOutcome End(IStatusBar& status, TOutcome outcome) {
    status.SetText(outcome.Text);
    return outcome;
}

// Connected, with the chip's product ID and its family's block layout; or
// the outcome that says why not.
bool Reach(TComPort& port, IStatusBar& status, TJob& job, const TOptionFamily*& fam, TOutcome& failed) {
    status.Show("verbinde..");
    if (!job.Chip.ProductId) {
        const TChipIdentity id = IdentifyChip(port, job);
        if (!id.Connected) return failed = Failed(TFailure::Connection, kNoConnectionText), false;
        if (!id.HaveId) return failed = Failed(TFailure::Chip, "keine Chip-ID erhalten"), false;
    } else if (!ConnectForJob(port, job)) {
        return failed = Failed(TFailure::Connection, kNoConnectionText), false;
    }
    fam = FindOptionFamily(*job.Chip.ProductId);
    if (fam == nullptr) {
        failed = Failed(TFailure::Range, "Chip-ID " + HexN(*job.Chip.ProductId, 4) +
                                             ": Optionsbytes dieser Chipfamilie sind nicht bekannt");
        return false;
    }
    return true;
}

bool ReadBlock(TComPort& port, IStatusBar& status, const TOptionFamily& fam, std::vector<uint8_t>& block,
               std::string& error) {
    status.Show("lese Optionsbytes $" + Hex8(fam.Address));
    ReadBase = fam.Address;
    if (!ReadMemory(port, fam.Address, int32_t(fam.Length), error)) return false;
    block.assign(ReadBuf, ReadBuf + fam.Length);
    return true;
}

std::string ValueOf(const TOptionFamily& fam, const std::string& name, uint32_t v) {
    for (const TOptionField& f : fam.Fields)
        if (name == f.Name && f.Hex) return "0x" + HexN(v, (f.Width + 3) / 4);
    return Dec(v);
}

}  // namespace

TOutcome OptionsReadCommand(TComPort& port, IStatusBar& status, TJob& job, TOptionReport& report) {
    const TOptionFamily* fam = nullptr;
    TOutcome failed;
    if (!Reach(port, status, job, fam, failed)) return End(status, failed);
    std::vector<uint8_t> block;
    std::string error;
    if (!ReadBlock(port, status, *fam, block, error))
        return End(status, Failed(TFailure::Chip, "Optionsbytes nicht gelesen: " + error));
    if (!DecodeOptionBlock(*job.Chip.ProductId, block, report, error))
        return End(status, Failed(TFailure::Range, error));
    return End(status, Succeeded("Optionsbytes " + report.Family + " bei $" + Hex8(report.Address) +
                                 ", RDP-Stufe " + Dec(report.RdpLevel)));
}

TOutcome OptionsWriteCommand(TComPort& port, IStatusBar& status, TJob& job,
                             const std::vector<std::string>& assignments, bool allowRdpLevel2, const TNote& warn) {
    const TOptionFamily* fam = nullptr;
    TOutcome failed;
    if (!Reach(port, status, job, fam, failed)) return End(status, failed);
    const uint16_t pid = *job.Chip.ProductId;
    std::vector<uint8_t> block;
    std::string error;
    if (!ReadBlock(port, status, *fam, block, error))
        return End(status, Failed(TFailure::Chip, "Optionsbytes nicht gelesen: " + error));
    TOptionEncoding enc;
    if (!EncodeOptionBlock(pid, block, assignments, allowRdpLevel2, enc, error))
        return End(status, Failed(TFailure::Range, error));
    // The bootloader erases and rewrites the whole block and restarts the
    // chip for it: not for nothing.
    if (enc.Changes.empty()) return End(status, Succeeded("Optionsbytes unverändert, nichts geschrieben"));
    for (const std::string& w : enc.Warnings)
        if (warn) warn(w);

    std::string changed;
    for (const TOptionChange& c : enc.Changes)
        changed += (changed.empty() ? "" : ", ") + c.Name + " " + ValueOf(*fam, c.Name, c.From) + " -> " +
                   ValueOf(*fam, c.Name, c.To);
    status.Show("schreibe Optionsbytes $" + Hex8(fam->Address));
    if (!WriteMemoryAt(port, fam->Address, enc.Block.data(), int32_t(enc.Block.size()), error))
        return End(status, Failed(TFailure::Chip, "Fehler beim Schreiben der Optionsbytes: " + error));
    const std::string done = "OK, Optionsbytes geschrieben: " + changed;
    const int level = RdpLevel(pid, enc.Block);
    // Level 2 takes the bootloader away for good: nobody answers any more.
    if (level == 2) return End(status, Succeeded(done + ", RDP-Stufe 2: der Bootlader antwortet nicht mehr"));

    // The chip restarts to load the new option bytes.
    status.Show("warte auf Neustart");
    if (!Resync(port, job))
        return End(status, Failed(TFailure::Connection, done.substr(4) + ", danach " + kNoConnectionText));
    if (level == 1) return End(status, Succeeded(done + ", Ausleseschutz aktiv"));
    std::vector<uint8_t> back;
    if (!ReadBlock(port, status, *fam, back, error))
        return End(status, Failed(TFailure::Chip, done.substr(4) + ", nicht zurückgelesen: " + error));
    const auto diff = std::mismatch(back.begin(), back.end(), enc.Block.begin());
    if (diff.first != back.end()) {
        const uint32_t k = uint32_t(diff.first - back.begin());
        return End(status, Failed(TFailure::Mismatch, done.substr(4) + ", zurückgelesen anders bei $" +
                                                          Hex8(fam->Address + k) + " ist: " + Hex2(back[k]) +
                                                          " soll: " + Hex2(enc.Block[k])));
    }
    return End(status, Succeeded(done));
}
