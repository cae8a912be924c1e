// The buttons "Chip Setup" and "Programmierung": each shows its panel and
// gives the port back the programming baud rate and even parity, which the
// terminal may have changed.
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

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
    LiBoTimer->stop();  // its ticks have nothing to do until the terminal is back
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
    LiBoTimer->stop();  // its ticks have nothing to do until the terminal is back
    MainPanel->show();
}
