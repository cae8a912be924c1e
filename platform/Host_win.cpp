#include "platform/Host.h"

#include <windows.h>

#include "platform/Utf16_win.h"

namespace platform {

std::string HostName() {
    wchar_t name[256];
    DWORD n = DWORD(sizeof name / sizeof name[0]);
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &n)) return {};
    return win::Narrow(name, n);
}

}  // namespace platform
