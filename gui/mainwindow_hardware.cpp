// "Hardware Setup" panel: "Port Setup", the port list refresh and the four
// line test buttons.
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>
#include <vector>

#include "core/IniSettings.h"
#include "core/Status.h"
#include "core/LoLevel.h"
#include "core/PortScan.h"
#include "core/TextUtil.h"
#include "gui/CommandRunner.h"
#include "gui/VclComboBox.h"
#include "gui/mainwindow.h"

void TMainForm::PortSetupButtonClick() { ShowPanel(PortSetupPanel, PortSetupButton); }

// Rebuilds the list "COM 1" ... "COM 99". With "COM's scannen" ticked only
// the ports that ScanPorts found are listed (the port this program had open
// among them). HWChanged then opens the port that the text names.
void TMainForm::ComAktuButtonClick() {
    if (CommandRuns()) return;
    const std::string kept = PortComboBox->Text();
    PortComboBox->Clear();
    int32_t lastFound = 0;
    if (CbCOMScan->isChecked()) {
        // 99 opens take a while, on serial servers seconds: off the window's
        // thread like every command.
        std::vector<int32_t> found;
        runner_->Run([&](IStatusBar&) { found = ScanPorts(ComPort, 1, 99); });
        for (int32_t n : found) {
            PortComboBox->AddItem("COM " + Dec(n));
            lastFound = n;
        }
    } else {
        for (int32_t n = 1; n <= 99; ++n) PortComboBox->AddItem("COM " + Dec(n));
    }
    if (!kept.empty())
        PortComboBox->SetText(kept);
    else if (lastFound > 0)
        PortComboBox->SetText("COM " + Dec(lastFound));
    // Setting the text from the program raises no change: call it here.
    HWChanged();
}

// The test buttons make their one call: no status, no pulse. On a serial
// server a line change may wait for the server, so it runs on the runner's
// worker, with the wiring as it is now.
namespace {
void PostLine(TCommandRunner& runner, TComPort& port, int32_t code, bool active) {
    runner.Post([&port, code, active] { DriveLine(port, code, active); });
}
}  // namespace

void TMainForm::Reset_ein_ButtonClick() {
    if (!CommandRuns()) PostLine(*runner_, ComPort, IniRec.ResetNum, true);
}
void TMainForm::Reset_aus_ButtonClick() {
    if (!CommandRuns()) PostLine(*runner_, ComPort, IniRec.ResetNum, false);
}
void TMainForm::Bootlader_ButtonClick() {
    if (!CommandRuns()) PostLine(*runner_, ComPort, IniRec.BootNum, true);
}
void TMainForm::Normal_ButtonClick() {
    if (!CommandRuns()) PostLine(*runner_, ComPort, IniRec.BootNum, false);
}
