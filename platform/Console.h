#pragma once
// What a command-line program needs from the console, in one place so that
// its main() calls it in a line or two.
#include <string>
#include <vector>

namespace platform {

// Console output in UTF-8 (the program's texts are UTF-8), and beeps as the
// console bell instead of the desktop's sound: on Windows a message beep
// from a program without a window can start a desktop session first, which
// takes over a second every time.
void InitConsole();

// The program's arguments in UTF-8. Windows hands main's argv over in the
// ANSI code page, where a file name with characters outside it arrives
// mangled: there the program starts at wmain and passes its UTF-16 argv.
#ifdef _WIN32
std::vector<std::string> Arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> Arguments(int argc, char** argv);
#endif

}  // namespace platform
