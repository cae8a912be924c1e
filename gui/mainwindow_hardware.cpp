// "Hardware Setup" panel: "Port Setup", the port list refresh and the four
// line test buttons.
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

#include "core/IniSettings.h"
#include "core/Status.h"
#include "core/LoLevel.h"
#include "core/TextUtil.h"
#include "gui/CommandRunner.h"
#include "gui/VclComboBox.h"
#include "gui/mainwindow.h"

void TMainForm::PortSetupButtonClick() {
    PortSetupButton->repaint();
    // Undoes the terminal's baud rate and its missing parity.
    ComPort.SetBaud(IniRec.BaudNum);
    ComPort.SetParity(2);
    LaberBaudBox->hide();
    MainPanel->hide();
    ChipSetupPanel->hide();
    TerminalBox->hide();
    PortSetupPanel->show();
}

// Rebuilds the list "COM 1" ... "COM 99". With "COM's scannen" ticked only
// the ports that open are listed; the port this program had open is closed
// by the first probe and found like any other. HWChanged then opens the
// port that the text names.
void TMainForm::ComAktuButtonClick() {
    ComAktuButton->repaint();
    const std::string kept = PortComboBox->Text();
    PortComboBox->Clear();
    const bool scan = CbCOMScan->isChecked();
    int32_t lastFound = 0;
    for (int32_t n = 1; n <= 99; ++n) {
        const std::string name = "COM " + Dec(n);
        if (!scan) {
            PortComboBox->AddItem(name);
            continue;
        }
        ComPort.SetPort(n);
        ComPort.Open();
        if (ComPort.Opened()) {
            PortComboBox->AddItem(name);
            lastFound = n;
            ComPort.Close();
        }
    }
    if (!kept.empty())
        PortComboBox->SetText(kept);
    else if (lastFound > 0)
        PortComboBox->SetText("COM " + Dec(lastFound));
    // Setting the text from the program raises no change: call it here.
    HWChanged();
}

// The test buttons make their one call: no status, no pulse. On a serial
// server a line change is a round trip, so it runs like any command.
void TMainForm::Reset_ein_ButtonClick() {
    runner_->Run([this](IStatusBar&) { SetResetLine(ComPort, true); });
}
void TMainForm::Reset_aus_ButtonClick() {
    runner_->Run([this](IStatusBar&) { SetResetLine(ComPort, false); });
}
void TMainForm::Bootlader_ButtonClick() {
    runner_->Run([this](IStatusBar&) { SetBootLine(ComPort, true); });
}
void TMainForm::Normal_ButtonClick() {
    runner_->Run([this](IStatusBar&) { SetBootLine(ComPort, false); });
}
