#include "core/Go.h"

#include "core/Connection.h"
#include "core/ComPort.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "core/Status.h"
#include "core/TextUtil.h"
#include "platform/Tick.h"

namespace {

constexpr uint32_t kAppResetMs = 20;

}  // namespace

void StartApplication(TComPort& port) { StartApplication(port, IniRec.ResetNum, IniRec.BootNum); }

void StartApplication(TComPort& port, const TLinePlan& lines) {
    if (lines.Leave) {
        RunLineSequence(port, *lines.Leave);
        return;
    }
    StartApplication(port);
}

void StartApplication(TComPort& port, int32_t resetNum, int32_t bootNum) {
    DriveLine(port, resetNum, true);
    DriveLine(port, bootNum, false);
    platform::DelayMs(kAppResetMs);
    DriveLine(port, resetNum, false);
}

bool GoTo(TComPort& port, uint32_t address, std::string& why) {
    int stage = 0;
    const uint8_t r = GoCommand(port, address, stage);
    if (r != ACK) {
        why = stage == 1 ? AnswerWord(r) + " auf Go-Kommando"
                         : AnswerWord(r) + ", Adresse (" + Hex8(address) + ") nicht angenommen";
        return false;
    }
    // The next reset starts the application as well.
    SetBootLine(port, false);
    return true;
}

std::string StartedText(uint32_t address) { return "Programm gestartet bei $" + Hex8(address); }

TOutcome GoCommandAt(TComPort& port, IStatusBar& status, TJob& job, uint32_t address) {
    auto end = [&](TOutcome outcome) {
        status.SetText(outcome.Text);
        return outcome;
    };
    status.Show("verbinde..");
    if (!ConnectForJob(port, job)) return end(Failed(TFailure::Connection, kNoConnectionText));
    status.Show("Go $" + Hex8(address));
    std::string why;
    if (!GoTo(port, address, why)) return end(Failed(TFailure::Chip, why));
    return end(Succeeded(StartedText(address), address));
}
