#include "platform/Paths.h"

#include <windows.h>

namespace platform {
namespace {
std::string& Override() {
    static std::string dir;
    return dir;
}
}  // namespace

std::string ExecutableDir() {
    if (!Override().empty()) return Override();
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    std::string path(buf, n);
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
}

void SetExecutableDirForTesting(const std::string& dir) {
    Override() = dir;
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') Override() += '\\';
}

char PathDelimiter() { return '\\'; }

}  // namespace platform
