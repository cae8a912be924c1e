#include <windows.h>

#include "platform/Dll_win.h"
#include "platform/System.h"

namespace platform {
namespace os {

// user32 is loaded at the first beep, not at start: the window has it
// anyway, and the command line (which rings the console bell) starts
// without it, which under Wine saves a good part of its start-up.
void SystemBeep(uint32_t kind) {
    using MessageBeepFn = BOOL(WINAPI*)(UINT);
    static const auto beep = win::LoadFunction<MessageBeepFn>(L"user32.dll", "MessageBeep");
    if (beep != nullptr) beep(kind);
}

}  // namespace os
}  // namespace platform
