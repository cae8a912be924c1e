// "Programmierung" panel: the two "..." buttons, "Leertest", "alles Löschen",
// "Programmieren", "Verifizieren", "Chip auslesen" and "AUTO". The work is
// done by the core's commands on the command runner's worker, each click
// one job with the window's rules (no retries, every block sent) and the
// chip the window knows (NewJob); these
// handlers read the controls first and start the application when the
// settings ask for it, never after a command the user stopped.
#include <QCheckBox>
#include <QColor>
#include <QPushButton>

#include "core/Commands.h"
#include "core/FirmwareCheck.h"
#include "core/IniSettings.h"
#include "core/IniTargets.h"
#include "core/Status.h"
#include "gui/CommandRunner.h"
#include "gui/VclComboBox.h"
#include "gui/VclEdit.h"
#include "gui/VclFileDialog.h"
#include "gui/VclRadioGroup.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"

TJob TMainForm::NewJob() const {
    TJob job;
    job.Facts = &chipTables_;
    // The chip type picked (or selected by the chip test), else the one
    // the settings name.
    int k = ChipTypCombo->ItemIndex();
    if (!TargetLoaded(k)) {
        k = -1;
        for (int i = 0; TargetLoaded(i) && k < 0; ++i)
            if (Targets[i].Name == IniRec.ChipName) k = i;
    }
    if (k >= 0) {
        job.Chip.ProductId = uint16_t(Targets[k].PID);
        job.Chip.Target = k;
    }
    return job;
}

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
    // The command line's `check`: the same test, the same texts.
    const std::string fileName = IniRec.Hexfilename;
    runner_->Run([&](IStatusBar& status) { CheckCommand(status, fileName); });
}

void TMainForm::LeertestButtonClick() {
    TOutcome outcome;
    TJob job = NewJob();
    runner_->Run([&](IStatusBar& status) { outcome = BlankCommand(ComPort, status, job); });
    // Whatever the check found, unless the user stopped it.
    if (outcome.Failure != TFailure::Stopped) StartApplication(IniRec.Appstart == 1);
}

void TMainForm::EraseAllButtonClick() {
    const int32_t mode = EraRadio->ItemIndex();
    const int32_t pages = IniRec.PageNum;
    TJob job = NewJob();
    runner_->Run([&](IStatusBar& status) { EraseCommand(ComPort, status, job, mode, pages); });
}

void TMainForm::ProgStartButtonClick() {
    const std::string fileName = IniRec.Hexfilename;
    TOutcome outcome;
    TJob job = NewJob();
    runner_->Run([&](IStatusBar& status) { outcome = ProgramCommand(ComPort, status, job, fileName); });
    if (outcome.Finished) StartApplication(IniRec.Appstart == 1);
}

void TMainForm::VerifyButtonClick() {
    const std::string fileName = IniRec.Hexfilename;
    TOutcome outcome;
    TJob job = NewJob();
    runner_->Run([&](IStatusBar& status) { outcome = VerifyCommand(ComPort, status, job, fileName); });
    if (outcome.Finished) StartApplication(IniRec.Appstart == 1);
}

void TMainForm::AusleseBisEditClick() { AusleseBisEdit->SetColor(QColor()); }

void TMainForm::AusleseButtonClick() {
    if (!BinSaveDialog->Execute()) return;
    uint64_t number = 0;
    if (!ParseReadoutEnd(AusleseBisEdit->Text(), number)) {
        AusleseBisEdit->SetColor(QColor(255, 0, 0));
        return;
    }
    const uint32_t v = ReadoutEnd(number, IniRec.FlashLen);
    const std::string fileName = BinSaveDialog->FileName();
    TOutcome outcome;
    TJob job = NewJob();
    runner_->Run(
        [&](IStatusBar& status) { outcome = ReadOutCommand(ComPort, status, job, v, fileName); });
    if (outcome.Finished) StartApplication(IniRec.Appstart == 1);
}

void TMainForm::AutoButtonClick() {
    const std::string fileName = IniRec.Hexfilename;
    const int32_t mode = EraRadio->ItemIndex();
    const int32_t pages = IniRec.PageNum;
    // The check box itself decides, not the verify setting read at start-up.
    const bool verify = VerifyCheckBox->isChecked();
    TOutcome outcome;
    TJob job = NewJob();
    runner_->Run([&](IStatusBar& status) {
        outcome = AutoCommand(ComPort, status, job, fileName, mode, pages, verify);
    });
    if (outcome.Finished) StartApplication(IniRec.Appstart == 1);
}
