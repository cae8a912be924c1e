#include "platform/Files.h"

namespace platform {

std::FILE* OpenFile(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }

}  // namespace platform
