#pragma once
// What each OS file of the seam provides; the OS-neutral files build the
// replaceable front (fakes, virtual time) on top of it.
#include <cstdint>
#include <string>

#include "platform/Tick.h"

namespace platform {
namespace os {

Clock& SystemClock();
void SystemBeep(uint32_t kind);
std::string ExecutableDir();
char PathDelimiter();
const char* PathSeparators();
bool FileExists(const std::string& name);

}  // namespace os
}  // namespace platform
