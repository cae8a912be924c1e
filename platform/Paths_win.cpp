#include <windows.h>

#include <cstdlib>
#include <cwctype>
#include <vector>

#include "platform/Dll_win.h"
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

// "C:\..." or "\\server\...": a relative folder would move with the
// current directory.
bool IsAbsolute(const std::wstring& dir) {
    const auto delimiter = [&](size_t i) { return dir.size() > i && (dir[i] == L'\\' || dir[i] == L'/'); };
    const bool drive = dir.size() >= 3 && iswalpha(dir[0]) && dir[1] == L':' && delimiter(2);
    return drive || (delimiter(0) && delimiter(1));
}

// The user's roaming application-data folder as the shell knows it, for a
// process that was started without %APPDATA% (a service, a scheduled
// task). shell32 is loaded only then: it is slow to load and the command
// line never needs it otherwise.
std::wstring RoamingAppDataOfTheShell() {
    // FOLDERID_RoamingAppData (Microsoft, KNOWNFOLDERID constants).
    static const GUID kRoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6,
                                         {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
    using GetFolder = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, wchar_t**);
    using FreeMemory = void(WINAPI*)(void*);
    const auto getFolder = win::LoadFunction<GetFolder>(L"shell32.dll", "SHGetKnownFolderPath");
    const auto freeMemory = win::LoadFunction<FreeMemory>(L"ole32.dll", "CoTaskMemFree");
    if (!getFolder || !freeMemory) return {};
    wchar_t* path = nullptr;
    std::wstring dir;
    if (SUCCEEDED(getFolder(kRoamingAppData, 0, nullptr, &path)) && path) dir = path;
    freeMemory(path);
    return dir;
}
}  // namespace

std::string UserConfigDir() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    std::wstring dir = appData ? appData : L"";
    if (!IsAbsolute(dir)) dir = RoamingAppDataOfTheShell();
    if (!IsAbsolute(dir)) return {};
    return WithDelimiter(win::Narrow(dir.data(), dir.size())) + "Brennwerk\\";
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
