#include "platform/Console.h"

#include "platform/Beep.h"

namespace platform {

// A Linux terminal takes UTF-8 as it is, and the default beep already is
// the terminal's bell.
void InitConsole() {}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace platform
