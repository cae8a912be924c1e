// "Chip Setup" panel: "Teste Verbindung + Chip".
#include "gui/mainwindow.h"

void TMainForm::TestChipButtonClick() {}
