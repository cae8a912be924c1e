// "Programmierung" panel: the two "..." buttons, "Leertest", "alles Löschen",
// "Programmieren", "Verifizieren", "Chip auslesen" and "AUTO".
#include "gui/mainwindow.h"

void TMainForm::KonfigLadeButtonClick() {}
void TMainForm::HexLadeButtonClick() {}
void TMainForm::LeertestButtonClick() {}
void TMainForm::EraseAllButtonClick() {}
void TMainForm::ProgStartButtonClick() {}
void TMainForm::VerifyButtonClick() {}
void TMainForm::AusleseBisEditClick() {}
void TMainForm::AusleseButtonClick() {}
void TMainForm::AutoButtonClick() {}
