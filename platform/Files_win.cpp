#include <io.h>
#include <windows.h>

#include "platform/Files.h"
#include "platform/Utf16_win.h"

namespace platform {

std::FILE* OpenFile(const std::string& name, const char* mode) {
    return _wfopen(win::Widen(name).c_str(), win::Widen(mode).c_str());
}

std::FILE* OpenRegularFile(const std::string& name, FileStatus& status, uint64_t* size) {
    status = FileStatus::Missing;
    if (name.empty()) return nullptr;
    const DWORD attr = GetFileAttributesW(win::Widen(name).c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    if (attr & FILE_ATTRIBUTE_DEVICE) {
        status = FileStatus::NotRegular;
        return nullptr;
    }
    std::FILE* f = OpenFile(name, "rb");
    if (f == nullptr) {
        status = FileStatus::Unreadable;
        return nullptr;
    }
    HANDLE h = HANDLE(_get_osfhandle(_fileno(f)));
    LARGE_INTEGER len{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &len)) {
        std::fclose(f);
        status = FileStatus::NotRegular;
        return nullptr;
    }
    if (size) *size = uint64_t(len.QuadPart);
    status = FileStatus::Ok;
    return f;
}

bool ReplaceFileContents(const std::string& name, const std::string& bytes, std::string* reason) {
    if (reason) reason->clear();
    if (name.empty()) {
        if (reason) *reason = "no file name";
        return false;
    }
    const std::string temp = name + ".tmp~";
    std::FILE* f = OpenFile(temp, "wb");
    bool inPlace = f == nullptr;
    if (inPlace) f = OpenFile(name, "wb");
    if (f == nullptr) {
        if (reason) *reason = "cannot be created";
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!inPlace) {
        // ReplaceFile keeps the old file's attributes and security.
        if (ok && GetFileAttributesW(win::Widen(name).c_str()) != INVALID_FILE_ATTRIBUTES)
            ok = ReplaceFileW(win::Widen(name).c_str(), win::Widen(temp).c_str(), nullptr, 0, nullptr, nullptr) != 0;
        else if (ok)
            ok = MoveFileExW(win::Widen(temp).c_str(), win::Widen(name).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (!ok) DeleteFileW(win::Widen(temp).c_str());
    }
    if (!ok && reason) *reason = "write failed";
    return ok;
}

}  // namespace platform
