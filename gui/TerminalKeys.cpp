#include "gui/TerminalKeys.h"

#include <QList>

namespace {

constexpr int kDel = 0x7F;

// With Ctrl held, a Windows layout types a character for these keys alone.
// Ctrl+Shift gives the last three; the others want Ctrl without Shift.
int CtrlChar(int key, bool shift) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
    if (shift) {
        switch (key) {
            case Qt::Key_At: return 0x00;
            case Qt::Key_AsciiCircum: return 0x1E;
            case Qt::Key_Underscore: return 0x1F;
            default: return -1;
        }
    }
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return 0x0A;  // LF alone, where Enter types CR
        case Qt::Key_Space: return ' ';
        case Qt::Key_Backspace: return kDel;
        case Qt::Key_Escape:
        case Qt::Key_BracketLeft: return 0x1B;
        case Qt::Key_Backslash: return 0x1C;
        case Qt::Key_BracketRight: return 0x1D;
        default: return -1;
    }
}

}  // namespace

std::vector<int> TerminalKeyChars(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    std::vector<int> chars;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    if (ctrl && !alt) {
        const int c = CtrlChar(key, modifiers & Qt::ShiftModifier);
        if (c >= 0) chars.push_back(c);
        return chars;
    }
    // Ctrl+Alt is AltGr on Windows: it types what the layout puts there,
    // never a control character. Without Ctrl no key types DEL (Delete types
    // nothing at all).
    for (char32_t c : text.toUcs4()) {
        if (c == char32_t(kDel) || (ctrl && c < 0x20)) continue;
        chars.push_back(int(c));
    }
    return chars;
}
