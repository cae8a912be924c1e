#pragma once
// The machine a program runs on, for records that must say which station
// wrote them.
#include <string>

namespace platform {

// The host's name as the OS gives it; empty when it gives none.
std::string HostName();

}  // namespace platform
