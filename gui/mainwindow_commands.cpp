// "Programmierung" panel: the two "..." buttons, "Leertest", "alles Löschen",
// "Programmieren", "Verifizieren", "Chip auslesen" and "AUTO". The work is
// done by the core's commands on the command runner's worker, each click
// one job with the window's rules (no retries, every block sent) and the
// chip the window knows (NewJob); these
// handlers read the controls first and start the application when the
// settings ask for it, never after a command the user stopped, nor while a
// stopped one has left the flash half done (KeepsChipInBootloader).
#include <QCheckBox>
#include <QColor>
#include <QPushButton>

#include "core/Commands.h"
#include "core/Go.h"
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
    if (CommandRuns()) return;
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
    if (CommandRuns()) return;
    if (!HexOpenDialog->Execute()) return;
    IniRec.Hexfilename = HexOpenDialog->FileName();
    HexDateiEdit->SetText(IniRec.Hexfilename);  // a change runs HWChanged
    // The command line's `check`: the same test, the same texts.
    const std::string fileName = IniRec.Hexfilename;
    runner_->Run([&](IStatusBar& status) { CheckCommand(status, fileName); });
}

// The application start after a command runs on the worker with the
// command, before the window takes input again.

void TMainForm::LeertestButtonClick() {
    if (CommandRuns()) return;
    TOutcome outcome;
    TJob job = NewJob();
    runner_->Run([&](IStatusBar& status) {
        outcome = BlankCommand(ComPort, status, job);
        // Whatever the check found, unless the user stopped it.
        if (IniRec.Appstart == 1 && MayStartAfter(outcome, false)) ::StartApplication(ComPort);
    });
    NoteCommandEnd(outcome, false);
}

void TMainForm::EraseAllButtonClick() {
    if (CommandRuns()) return;
    const int32_t mode = EraRadio->ItemIndex();
    const int32_t pages = IniRec.PageNum;
    TOutcome outcome;
    TJob job = NewJob();
    runner_->Run([&](IStatusBar& status) { outcome = EraseCommand(ComPort, status, job, mode, pages); });
    NoteCommandEnd(outcome, true);
}

void TMainForm::ProgStartButtonClick() {
    if (CommandRuns()) return;
    const std::string fileName = IniRec.Hexfilename;
    TOutcome outcome;
    TJob job = NewJob();
    runner_->Run([&](IStatusBar& status) {
        outcome = ProgramCommand(ComPort, status, job, fileName);
        if (outcome.Finished && IniRec.Appstart == 1 && MayStartAfter(outcome, true))
            ::StartApplication(ComPort);
    });
    NoteCommandEnd(outcome, true);
}

void TMainForm::VerifyButtonClick() {
    if (CommandRuns()) return;
    const std::string fileName = IniRec.Hexfilename;
    TOutcome outcome;
    TJob job = NewJob();
    runner_->Run([&](IStatusBar& status) {
        outcome = VerifyCommand(ComPort, status, job, fileName);
        if (outcome.Finished && IniRec.Appstart == 1 && MayStartAfter(outcome, false))
            ::StartApplication(ComPort);
    });
    NoteCommandEnd(outcome, false);
}

void TMainForm::AusleseBisEditClick() {
    if (CommandRuns()) return;
    AusleseBisEdit->SetColor(QColor());
}

void TMainForm::AusleseButtonClick() {
    if (CommandRuns()) return;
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
    runner_->Run([&](IStatusBar& status) {
        outcome = ReadOutCommand(ComPort, status, job, v, fileName);
        if (outcome.Finished && IniRec.Appstart == 1 && MayStartAfter(outcome, false))
            ::StartApplication(ComPort);
    });
    NoteCommandEnd(outcome, false);
}

void TMainForm::AutoButtonClick() {
    if (CommandRuns()) return;
    const std::string fileName = IniRec.Hexfilename;
    const int32_t mode = EraRadio->ItemIndex();
    const int32_t pages = IniRec.PageNum;
    // The check box itself decides, not the verify setting read at start-up.
    const bool verify = VerifyCheckBox->isChecked();
    TOutcome outcome;
    TJob job = NewJob();
    runner_->Run([&](IStatusBar& status) {
        outcome = AutoCommand(ComPort, status, job, fileName, mode, pages, verify);
        // Also after a verify difference, which the status then shows.
        if (outcome.Finished && IniRec.Appstart == 1 && MayStartAfter(outcome, true))
            ::StartApplication(ComPort);
    });
    NoteCommandEnd(outcome, true);
}
