#include <windows.h>
#include <cstdlib>

#include "platform/Paths.h"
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

// ---------------------------------------------------------------------------
// Folders of an installed program

namespace platform {

namespace {
std::string WithDelimiter(std::string dir) {
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    return dir;
}
}  // namespace

std::string UserConfigDir() {
    const char* appData = std::getenv("APPDATA");
    return appData && *appData ? WithDelimiter(appData) + "Brennwerk\\" : std::string();
}

bool DirExists(const std::string& dir) {
    if (dir.empty()) return false;
    const DWORD attr = GetFileAttributesA(dir.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirWritable(const std::string& dir) {
    if (!DirExists(dir)) return false;
    char probe[MAX_PATH];
    if (GetTempFileNameA(WithDelimiter(dir).c_str(), "bw", 0, probe) == 0) return false;
    DeleteFileA(probe);
    return true;
}

bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return false;
    for (size_t pos = dir.find_first_of("\\/", 3); pos != std::string::npos;
         pos = dir.find_first_of("\\/", pos + 1))
        CreateDirectoryA(dir.substr(0, pos).c_str(), nullptr);
    CreateDirectoryA(dir.c_str(), nullptr);
    return DirExists(dir);
}

// Windows grants serial ports to every user; there is no group to join.
std::string DeviceAccessGroup(const std::string&) { return {}; }

}  // namespace platform
