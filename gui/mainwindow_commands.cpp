// "Programmierung" panel: the two "..." buttons, "Leertest", "alles Löschen",
// "Programmieren", "Verifizieren", "Chip auslesen" and "AUTO". The work is
// done by the core's commands; these handlers read the controls, repaint
// their button and start the application when the settings ask for it.
#include <QCheckBox>
#include <QColor>
#include <QPushButton>

#include "core/Commands.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "gui/VclEdit.h"
#include "gui/VclFileDialog.h"
#include "gui/VclRadioGroup.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"
#include "platform/Paths.h"

void TMainForm::KonfigLadeButtonClick() {
    if (!KonfigOpenDialog->Execute()) return;
    KonfigDateiEdit->SetText(KonfigOpenDialog->FileName());
    // A file that cannot be opened counts as faulty, like one that cannot
    // be read.
    if (ReadConfig(KonfigDateiEdit->Text())) {
        IniRec.Inifilename = KonfigDateiEdit->Text();
        HexDateiEdit->SetText(IniRec.Hexfilename);  // a change runs HWChanged
        StaBar->SetText(KonfigDateiEdit->Text() + " geladen");
    } else {
        StaBar->SetText(KonfigDateiEdit->Text() + " fehlerhaft!");
    }
}

void TMainForm::HexLadeButtonClick() {
    if (!HexOpenDialog->Execute()) return;
    IniRec.Hexfilename = HexOpenDialog->FileName();
    HexDateiEdit->SetText(IniRec.Hexfilename);  // a change runs HWChanged
    if (platform::FileExists(IniRec.Hexfilename)) {
        std::string result;
        if (LoadImageFile(IniRec.Hexfilename, result, StaBar))
            StaBar->SetText(IniRec.Hexfilename + " " + result);
        else
            StaBar->SetText("Err: " + result);
    } else {
        StaBar->SetText(HexDateiEdit->Text() + " gibt es nicht!");
    }
}

void TMainForm::LeertestButtonClick() {
    LeertestButton->repaint();
    BlankCommand(ComPort, *StaBar);
    StartApplication(IniRec.Appstart == 1);
}

void TMainForm::EraseAllButtonClick() {
    const int32_t mode = EraRadio->ItemIndex();
    const int32_t pages = IniRec.PageNum;
    EraseAllButton->repaint();
    EraseCommand(ComPort, *StaBar, mode, pages);
}

void TMainForm::ProgStartButtonClick() {
    ProgStartButton->repaint();
    if (ProgramCommand(ComPort, *StaBar, IniRec.Hexfilename).Finished)
        StartApplication(IniRec.Appstart == 1);
}

void TMainForm::VerifyButtonClick() {
    VerifyButton->repaint();
    if (VerifyCommand(ComPort, *StaBar, IniRec.Hexfilename).Finished)
        StartApplication(IniRec.Appstart == 1);
}

void TMainForm::AusleseBisEditClick() { AusleseBisEdit->SetColor(QColor()); }

void TMainForm::AusleseButtonClick() {
    AusleseButton->repaint();
    if (!BinSaveDialog->Execute()) return;
    repaint();
    uint64_t number = 0;
    if (!ParseReadoutEnd(AusleseBisEdit->Text(), number)) {
        AusleseBisEdit->SetColor(QColor(255, 0, 0));
        return;
    }
    const uint32_t v = ReadoutEnd(number, IniRec.FlashLen);
    if (ReadOutCommand(ComPort, *StaBar, v, BinSaveDialog->FileName()).Finished)
        StartApplication(IniRec.Appstart == 1);
}

void TMainForm::AutoButtonClick() {
    AutoButton->repaint();
    // The check box itself decides, not the verify setting read at start-up.
    const TCommandOutcome outcome =
        AutoCommand(ComPort, *StaBar, IniRec.Hexfilename, EraRadio->ItemIndex(), IniRec.PageNum,
                    VerifyCheckBox->isChecked());
    if (outcome.Finished) StartApplication(IniRec.Appstart == 1);
}
