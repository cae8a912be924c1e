#include "platform/Console.h"
// Before windows.h, whose macros share the names of the beep kinds.
#include "platform/Beep.h"

#include <windows.h>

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

std::vector<std::string> Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(win::Narrow(argv[i], wcslen(argv[i])));
    return args;
}

}  // namespace platform
