// "Terminal" panel: the terminal button, its baud rate, the keys typed into
// the list and the 5 ms timer that shows what the chip's application sends.
#include <QGroupBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include "core/IniSettings.h"
#include "gui/mainwindow.h"

void TMainForm::TerminalButtonClick() {
    TerminalButton->repaint();
    ComPort.SetBaud(IniRec.LaberBaud);
    ComPort.SetParity(0);
    ChipSetupPanel->hide();
    PortSetupPanel->hide();
    MainPanel->hide();
    TerminalBox->show();
    LaberBaudBox->show();
}

void TMainForm::LaberBaudComboChange() {}
void TMainForm::LaberBoxKeyDown(int& /*key*/, Qt::KeyboardModifiers /*shift*/) {}
void TMainForm::LaberBoxKeyPress(int& /*ch*/) {}

void TMainForm::OnLiBoTimer() {
    if (TerminalBox->isHidden()) return;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == LaberBox && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        int key = k->key();
        LaberBoxKeyDown(key, k->modifiers());
        if (key == 0) return true;
        if (!k->text().isEmpty()) {
            int ch = k->text().at(0).unicode();
            LaberBoxKeyPress(ch);
            if (ch == 0) return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
