#include "platform/Console.h"
// Before windows.h, whose macros share the names of the beep kinds.
#include "platform/Beep.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <io.h>

#include "platform/Utf16_win.h"

namespace platform {
namespace {

void ConsoleBell(uint32_t) {
    if (_isatty(_fileno(stderr))) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

}  // namespace

void InitConsole() {
    SetConsoleOutputCP(CP_UTF8);
    SetBeepHandler(ConsoleBell);
}

std::vector<std::string> Arguments(int argc, char** argv) {
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(win::Narrow(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return args;
}

}  // namespace platform
