#include "core/Identification.h"

#include "core/Algorithmen.h"
#include "core/ChipRegisters.h"
#include "core/ChipTables.h"
#include "core/ComPort.h"
#include "core/Connection.h"
#include "core/IniSettings.h"
#include "core/IniTargets.h"
#include "core/LoLevel.h"
#include "core/Status.h"
#include "core/TextUtil.h"
#include "platform/Tick.h"

namespace {

// The chip test waits this long after the synchronisation before it asks.
constexpr uint32_t kChipSettleMs = 500;

// The bytes from..to-1 as hex, each followed by a blank.
std::string SpacedHex(const std::string& bytes, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to && i < bytes.size(); ++i) s += Hex2(uint8_t(bytes[i])) + " ";
    return s;
}

}  // namespace

std::string CommandName(uint8_t code) {
    switch (code) {
        case cmd::Get: return "00 Get Commands";
        case cmd::GetVersion: return "01 Get Laderversion";
        case cmd::GetId: return "02 Get Chip ID";
        case cmd::ReadMemory: return "11 Read Memory";
        case cmd::Go: return "21 Go Command";
        case cmd::WriteMemory: return "31 Write Memory";
        case cmd::Erase: return "43 Simple Erase Memory";
        case cmd::ExtendedErase: return "44 Extended Erase Memory";
        case cmd::WriteProtect: return "63 Write Protect";
        case cmd::WriteUnprotect: return "73 Disable Write Protect";
        case cmd::ReadoutProtect: return "82 Enable Read Protect";
        case cmd::ReadoutUnprotect: return "92 Disable Read Protect";
        default: return Hex2(code) + " etc";
    }
}

TChipReport DecodeChipReplies(const std::string& get, const std::string& version,
                              const std::string& id) {
    TChipReport rep;
    if (get.empty()) {
        rep.Failure = TFailure::Chip;
        rep.Status = "keine gültige Antwort vom Bootlader";
        return rep;
    }
    if (uint8_t(get[0]) != ACK) {
        rep.Failure = TFailure::Chip;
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
                                                : SpacedHex(version, 1, version.size() - 1);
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

TChipReport QueryChip(TComPort& port, IStatusBar& status, const TLinePlan& lines, const TChipWaits& waits) {
    // Asked to stop, the test ends between two of its steps; the chip stays
    // in its bootloader and nothing of the test is shown.
    auto stopped = [&status](TChipReport& rep) {
        if (!status.StopRequested()) return false;
        rep = TChipReport();
        rep.Failure = TFailure::Stopped;
        rep.Status = StoppedText();
        return true;
    };
    TChipReport rep;
    port.Open();
    status.Show("warte..");
    if (!ConnectBootloader(port, lines, nullptr, waits)) {
        rep.Failure = TFailure::Connection;
        rep.Status = "Bootlader reagiert nicht " + LastMsg;
        return rep;
    }
    status.Show(LastMsg);
    if (stopped(rep)) return rep;
    platform::Sleep(kChipSettleMs);
    if (stopped(rep)) return rep;

    std::string get, version, id;
    GetCommands(port, get);
    rep = DecodeChipReplies(get, version, id);
    if (!rep.Completed || stopped(rep)) return rep;
    GetVersion(port, version);
    if (stopped(rep)) return rep;
    GetChipId(port, id);
    return DecodeChipReplies(get, version, id);
}

int PickTargetForChip(TComPort& port, const TChipTables* facts, uint16_t productId) {
    int sharing = 0;
    for (int k = 0; TargetLoaded(k); ++k)
        if (Targets[k].PID == productId) ++sharing;
    // One entry (or none): nothing to choose, nothing to read.
    if (sharing < 2 || !facts) return FindTargetByPid(productId);
    uint32_t bytes = 0;
    const TChipFamily* family = FindChipFamily(facts->Families, productId);
    if (const TChipRegs* regs = FindChipRegs(facts->Regs, productId))
        if (!ReadFlashSize(port, *regs, family ? family->FlashSize : TFlashSizeCode::KiB, bytes)) bytes = 0;
    return PickTarget(Targets, LoadedTargets(), productId, bytes);
}

TChipIdentity IdentifyChip(TComPort& port, TJob& job, bool bySize) {
    TChipIdentity id;
    if (!ConnectForJob(port, job)) return id;
    id.Connected = true;
    std::string reply;
    GetChipId(port, reply);
    if (reply.size() >= 4 && uint8_t(reply[0]) == ACK) {
        id.HaveId = true;
        id.ProductId = uint16_t(uint8_t(reply[2]) * 256 + uint8_t(reply[3]));
        id.Target = bySize ? PickTargetForChip(port, job.Facts, id.ProductId) : FindTargetByPid(id.ProductId);
        job.Chip.ProductId = id.ProductId;
        job.Chip.Target = id.Target;
        // It answered a command, so it waits for the next one.
        job.Chip.Synced = true;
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

