#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Utf16_win.h"

// Names are UTF-8 inside the program; every call here takes the wide API.

namespace platform {
namespace os {

std::string ExecutableDir() {
    // Long paths do not fit MAX_PATH: grow until the name is whole.
    std::vector<wchar_t> buf(MAX_PATH);
    DWORD n = 0;
    for (;;) {
        n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return ".\\";
        if (n < buf.size()) break;
        buf.resize(buf.size() * 2);
    }
    const std::string path = win::Narrow(buf.data(), n);
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
}

char PathDelimiter() { return '\\'; }
const char* PathSeparators() { return "\\/:"; }

bool FileExists(const std::string& name) {
    if (name.empty()) return false;
    const std::wstring wide = win::Widen(name);
    const DWORD attr = GetFileAttributesW(wide.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (!(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    // The attributes are the link's own: a link that leads nowhere (a loop,
    // a missing target) counts as missing.
    const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool file = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return file;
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
    const wchar_t* appData = _wgetenv(L"APPDATA");
    return appData && *appData ? WithDelimiter(win::Narrow(appData, wcslen(appData))) + "Brennwerk\\"
                               : std::string();
}

bool DirExists(const std::string& dir) {
    if (dir.empty()) return false;
    const DWORD attr = GetFileAttributesW(win::Widen(dir).c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirWritable(const std::string& dir) {
    if (!DirExists(dir)) return false;
    wchar_t probe[MAX_PATH];
    if (GetTempFileNameW(win::Widen(WithDelimiter(dir)).c_str(), L"bw", 0, probe) == 0) return false;
    DeleteFileW(probe);
    return true;
}

bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return false;
    for (size_t pos = dir.find_first_of("\\/", 3); pos != std::string::npos;
         pos = dir.find_first_of("\\/", pos + 1))
        CreateDirectoryW(win::Widen(dir.substr(0, pos)).c_str(), nullptr);
    CreateDirectoryW(win::Widen(dir).c_str(), nullptr);
    return DirExists(dir);
}

// Windows grants serial ports to every user; there is no group to join.
std::string DeviceAccessGroup(const std::string&) { return {}; }

// Windows has no runtime folder to prepare.
void PrepareRuntimeDir() {}

}  // namespace platform
