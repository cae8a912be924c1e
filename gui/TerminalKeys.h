#pragma once
// The characters a key stands for in the terminal list: those a Windows list
// box receives for it from the keyboard layout. The platform's own text for
// a key is not always that; X, for one, types DEL for Delete, CR for
// Ctrl+Enter, NUL for Ctrl+Space and Ctrl+2, and ESC for Ctrl+3.
#include <QString>
#include <Qt>
#include <vector>

// `key` is the Qt key code, `text` what the platform typed with it; the
// result holds character codes, none for a key that types nothing.
std::vector<int> TerminalKeyChars(int key, Qt::KeyboardModifiers modifiers, const QString& text);
