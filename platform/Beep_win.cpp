#include <windows.h>

#include "platform/System.h"

namespace platform {
namespace os {

// user32 is loaded at the first beep, not at start: the window has it
// anyway, and the command line (which rings the console bell) starts
// without it, which under Wine saves a good part of its start-up.
void SystemBeep(uint32_t kind) {
    using MessageBeepFn = BOOL(WINAPI*)(UINT);
    static const MessageBeepFn beep = [] {
        HMODULE user32 = LoadLibraryW(L"user32.dll");
        return user32 == nullptr ? nullptr
                                 : reinterpret_cast<MessageBeepFn>(reinterpret_cast<void*>(
                                       GetProcAddress(user32, "MessageBeep")));
    }();
    if (beep != nullptr) beep(kind);
}

}  // namespace os
}  // namespace platform
