// "Hardware Setup" panel: "Port Setup", the port list refresh and the four
// line test buttons.
#include <QGroupBox>
#include <QPushButton>

#include "core/IniSettings.h"
#include "gui/mainwindow.h"

void TMainForm::PortSetupButtonClick() {
    PortSetupButton->repaint();
    ComPort.SetBaud(IniRec.BaudNum);
    ComPort.SetParity(2);
    LaberBaudBox->hide();
    MainPanel->hide();
    ChipSetupPanel->hide();
    TerminalBox->hide();
    PortSetupPanel->show();
}

void TMainForm::ComAktuButtonClick() {}
void TMainForm::Reset_ein_ButtonClick() {}
void TMainForm::Reset_aus_ButtonClick() {}
void TMainForm::Bootlader_ButtonClick() {}
void TMainForm::Normal_ButtonClick() {}
