#pragma once
// The look of the program and the sound of its beeps.
#include <QFont>
#include <QString>

class QApplication;

// Fusion with a light palette and the program's font, whatever the desktop
// theme is (the window's colours, such as the light green chip line, are
// chosen for a light background).
void ApplyDesktopStyle(QApplication& app);

// The program's sans-serif family: Tahoma where installed, else the closest
// of the usual Linux fonts.
QString UiFontFamily();
// The terminal's fixed-pitch family.
QString FixedFontFamily();
// A font of the given family whose character height is `px` pixels at
// 96 dpi; it scales with the screen like point sizes do.
QFont FontPx(const QString& family, int px);

// MessageBeep rings the desktop's bell from now on.
void InstallDesktopBeep();
