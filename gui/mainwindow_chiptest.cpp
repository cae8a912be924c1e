// "Chip Setup" panel: "Teste Verbindung + Chip" asks the bootloader who it
// is, lists the answers and selects the chip type whose product ID matches.
#include <QListWidget>
#include <QPushButton>

#include "core/IniTargets.h"
#include "core/Identification.h"
#include "core/Status.h"
#include "gui/CommandRunner.h"
#include "gui/VclComboBox.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"
#include "platform/Beep.h"

void TMainForm::TestChipButtonClick() {
    if (CommandRuns()) return;
    LiBox->clear();
    ChipTypCombo->SetText("suche..");

    TChipReport report;
    int k = -1;
    runner_->Run([&](IStatusBar& status) {
        // Any chip of the lists may be on the port.
        report = QueryChip(ComPort, status, TLinePlan(), WaitsFor(&chipTables_, nullptr));
        // Where several chip types share the product ID, the chip's flash
        // size register says which it is.
        if (report.Completed && report.HaveId && !status.StopRequested())
            k = PickTargetForChip(ComPort, &chipTables_, report.ProductId);
    });
    // Stopped (Esc, or the window closed), the chip stays in its bootloader.
    if (report.Failure == TFailure::Stopped) NoteCommandEnd(Failed(TFailure::Stopped, report.Status), false);
    if (!report.Completed) {
        StaBar->SetText(report.Status);
        return;
    }
    for (const std::string& line : report.Lines) LiBox->addItem(QString::fromStdString(line));
    StaBar->SetText(report.Status);

    if (k < 0) return;  // the combo box keeps "suche..", no beep
    // Selecting from the program raises no change: HWChanged does not run,
    // the port stays as it is.
    ChipTypCombo->SetItemIndex(k);
    TakeTargetFromChipTest(k);
    ShowChipInfo();
    platform::MessageBeep(platform::MB_OK);
}
