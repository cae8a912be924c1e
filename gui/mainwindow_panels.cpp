// The buttons "Chip Setup" and "Programmierung": each shows its panel and
// gives the port back the programming baud rate and even parity, which the
// terminal may have changed.
#include <QGroupBox>
#include <QPushButton>

#include "core/IniSettings.h"
#include "gui/mainwindow.h"

void TMainForm::ChipSetupButtonClick() {
    ChipSetupButton->repaint();
    ComPort.SetBaud(IniRec.BaudNum);
    ComPort.SetParity(2);
    LaberBaudBox->hide();
    MainPanel->hide();
    PortSetupPanel->hide();
    TerminalBox->hide();
    ChipSetupPanel->show();
}

void TMainForm::ProgButtonClick() {
    ProgButton->repaint();
    ComPort.SetBaud(IniRec.BaudNum);
    ComPort.SetParity(2);
    LaberBaudBox->hide();
    ChipSetupPanel->hide();
    PortSetupPanel->hide();
    TerminalBox->hide();
    MainPanel->show();
}
