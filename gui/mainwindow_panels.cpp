// The buttons on the right that switch the panels. "Chip Setup",
// "Programmierung" and "Port Setup" give the port back the programming baud
// rate and even parity, which the terminal may have changed; "Terminal-
// Fenster" (mainwindow_terminal.cpp) sets the terminal's own.
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

#include "core/IniSettings.h"
#include "gui/CommandRunner.h"
#include "gui/mainwindow.h"

void TMainForm::ShowPanel(QGroupBox* panel, QPushButton* button) {
    if (CommandRuns()) return;
    button->repaint();
    StopPortWatch();  // the port may open anew; the terminal watches it again once shown
    const bool terminal = panel == TerminalBox;
    // On an open port a changed value re-opens it (on the runner's worker);
    // the port stays open or closed as it is.
    PostLineSettings(terminal ? IniRec.LaberBaud : IniRec.BaudNum, terminal ? 0 : 2);
    if (!terminal) LaberBaudBox->hide();
    for (QGroupBox* other : {MainPanel, ChipSetupPanel, PortSetupPanel, TerminalBox})
        if (other != panel) other->hide();
    panel->show();
    // The timer runs only while the terminal is shown: an idle window with
    // any other panel then sleeps instead of waking 200 times a second.
    if (terminal) {
        LaberBaudBox->show();
        LiBoTimer->start();
    } else {
        LiBoTimer->stop();
    }
}

void TMainForm::ChipSetupButtonClick() { ShowPanel(ChipSetupPanel, ChipSetupButton); }

void TMainForm::ProgButtonClick() { ShowPanel(MainPanel, ProgButton); }
