#include <windows.h>

#include "platform/System.h"

namespace platform {
namespace os {

std::string ExecutableDir() {
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    const std::string path(buf, n);
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
}

char PathDelimiter() { return '\\'; }

bool FileExists(const std::string& name) {
    if (name.empty()) return false;
    const DWORD attr = GetFileAttributesA(name.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace os
}  // namespace platform
