#include <io.h>
#include <windows.h>

#include "platform/Files.h"
#include "platform/FileLock.h"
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

namespace {

std::string ErrorText(DWORD err) {
    switch (err) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "kein Platz auf dem Datenträger";
        case ERROR_TOO_MANY_OPEN_FILES: return "zu viele offene Dateien";
        case ERROR_ACCESS_DENIED: return "keine Berechtigung";
        case ERROR_WRITE_PROTECT: return "Datenträger schreibgeschützt";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "Ordner oder Datei fehlt";
        case ERROR_CANT_RESOLVE_FILENAME: return "Schleife aus symbolischen Links";
        case ERROR_FILENAME_EXCED_RANGE: return "Name zu lang";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return "Datei belegt";
        default: return "Systemfehler " + std::to_string(err);
    }
}

void SetReason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
}

}  // namespace

struct FileReplacement::State {
    std::wstring path;
    std::wstring temp;  // empty when writing directly into a device
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;  // the first write error
};

FileReplacement::FileReplacement() = default;

FileReplacement::~FileReplacement() { Discard(); }

bool FileReplacement::Begin(const std::string& name, bool devicesToo, std::string* reason) {
    Discard();
    if (reason) reason->clear();
    if (name.empty()) {
        SetReason(reason, "kein Dateiname");
        return false;
    }
    auto s = std::make_unique<State>();
    // "-": standard output, written directly through a copy of its handle.
    if (devicesToo && name == "-") {
        std::fflush(stdout);
        const HANDLE me = GetCurrentProcess();
        if (!DuplicateHandle(me, GetStdHandle(STD_OUTPUT_HANDLE), me, &s->h, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            SetReason(reason, ErrorText(GetLastError()));
            return false;
        }
        state_ = std::move(s);
        return true;
    }
    s->path = win::Widen(name);
    const DWORD attr = GetFileAttributesW(s->path.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) {
        SetReason(reason, "ist ein Ordner");
        return false;
    }
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DEVICE)) {
        if (!devicesToo) {
            SetReason(reason, "keine reguläre Datei");
            return false;
        }
        s->h = CreateFileW(s->path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (s->h == INVALID_HANDLE_VALUE) {
            SetReason(reason, ErrorText(GetLastError()));
            return false;
        }
        state_ = std::move(s);
        return true;
    }
    // One name per file: a temporary file that a killed run left behind is
    // simply written over.
    s->temp = s->path + L".tmp~";
    s->h = CreateFileW(s->temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s->h == INVALID_HANDLE_VALUE) {
        SetReason(reason, "keine temporäre Datei möglich (" + ErrorText(GetLastError()) + ")");
        return false;
    }
    state_ = std::move(s);
    return true;
}

bool FileReplacement::Write(const void* data, size_t n) {
    if (!state_ || state_->h == INVALID_HANDLE_VALUE || state_->error != 0) return false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const DWORD chunk = n > 0x40000000 ? 0x40000000 : DWORD(n);
        DWORD done = 0;
        if (!WriteFile(state_->h, p, chunk, &done, nullptr) || done == 0) {
            state_->error = GetLastError();
            if (state_->error == 0) state_->error = ERROR_WRITE_FAULT;
            return false;
        }
        p += done;
        n -= done;
    }
    return true;
}

bool FileReplacement::Commit(std::string* reason) {
    if (reason) reason->clear();
    if (!state_ || state_->h == INVALID_HANDLE_VALUE) {
        SetReason(reason, "nicht angelegt");
        return false;
    }
    State& s = *state_;
    DWORD err = s.error;
    if (err == 0 && !s.temp.empty() && !FlushFileBuffers(s.h)) err = GetLastError();
    if (!CloseHandle(s.h) && err == 0) err = GetLastError();
    s.h = INVALID_HANDLE_VALUE;
    if (err != 0) {
        if (!s.temp.empty()) DeleteFileW(s.temp.c_str());
        SetReason(reason, "Schreibfehler (" + ErrorText(err) + ")");
        state_.reset();
        return false;
    }
    if (!s.temp.empty()) {
        // ReplaceFile keeps the old file's attributes and security.
        const bool replaced =
            GetFileAttributesW(s.path.c_str()) != INVALID_FILE_ATTRIBUTES
                ? ReplaceFileW(s.path.c_str(), s.temp.c_str(), nullptr, 0, nullptr, nullptr) != 0
                : MoveFileExW(s.temp.c_str(), s.path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (!replaced) {
            err = GetLastError();
            DeleteFileW(s.temp.c_str());
            SetReason(reason, "Umbenennen fehlgeschlagen (" + ErrorText(err) + ")");
            state_.reset();
            return false;
        }
    }
    state_.reset();
    return true;
}

void FileReplacement::Discard() {
    if (!state_) return;
    if (state_->h != INVALID_HANDLE_VALUE) CloseHandle(state_->h);
    if (!state_->temp.empty()) DeleteFileW(state_->temp.c_str());
    state_.reset();
}

// --- files of several processes ---------------------------------------------------

bool ExclusiveFileLock::Acquire(const std::string& name, std::string* reason) {
    Release();
    const HANDLE h = CreateFileW(win::Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetReason(reason, ErrorText(GetLastError()));
        return false;
    }
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at)) {
        SetReason(reason, ErrorText(GetLastError()));
        CloseHandle(h);
        return false;
    }
    handle_ = intptr_t(h);
    return true;
}

void ExclusiveFileLock::Release() {
    if (handle_ == -1) return;
    CloseHandle(HANDLE(handle_));  // closing drops the lock
    handle_ = -1;
}

namespace {

// The folder part of a name ("." when it has none).
std::wstring FolderOf(const std::wstring& name) {
    const size_t cut = name.find_last_of(L"\\/:");
    if (cut == std::wstring::npos) return L".";
    if (name[cut] == L':') return name.substr(0, cut + 1) + L".";
    return cut == 0 ? name.substr(0, 1) : name.substr(0, cut);
}

}  // namespace

bool CanAppendLines(const std::string& name, std::string* reason) {
    const std::wstring wide = win::Widen(name);
    const DWORD attr = GetFileAttributesW(wide.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES) {
        if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
            SetReason(reason, "ist ein symbolischer Link");
            return false;
        }
        if (attr & FILE_ATTRIBUTE_DIRECTORY) {
            SetReason(reason, "ist ein Ordner");
            return false;
        }
        if (attr & FILE_ATTRIBUTE_DEVICE) {
            SetReason(reason, "keine reguläre Datei");
            return false;
        }
        const HANDLE h = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            SetReason(reason, ErrorText(GetLastError()));
            return false;
        }
        CloseHandle(h);
        return true;
    }
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) {
        SetReason(reason, err == ERROR_PATH_NOT_FOUND ? "Ordner fehlt" : ErrorText(err));
        return false;
    }
    const DWORD dir = GetFileAttributesW(FolderOf(wide).c_str());
    if (dir == INVALID_FILE_ATTRIBUTES) {
        SetReason(reason, "Ordner fehlt");
        return false;
    }
    if (!(dir & FILE_ATTRIBUTE_DIRECTORY)) {
        SetReason(reason, "ein Teil des Pfads ist kein Ordner");
        return false;
    }
    return true;
}

bool AppendLineLocked(const std::string& name, const std::string& line, std::string* reason) {
    // The link itself is opened, never what it leads to, and refused below.
    const HANDLE h = CreateFileW(win::Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        SetReason(reason, ErrorText(GetLastError()));
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        CloseHandle(h);
        SetReason(reason, link ? "ist ein symbolischer Link" : "keine reguläre Datei");
        return false;
    }
    OVERLAPPED at{};
    const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
    LARGE_INTEGER size{};
    const bool sized = GetFileSizeEx(h, &size) != 0;
    bool ok = sized;
    DWORD err = ok ? 0 : GetLastError();
    std::string text;
    if (ok && size.QuadPart > 0) {
        OVERLAPPED lastAt{};
        const uint64_t lastByte = uint64_t(size.QuadPart) - 1;
        lastAt.Offset = DWORD(lastByte);
        lastAt.OffsetHigh = DWORD(lastByte >> 32);
        char last = '\n';
        DWORD got = 0;
        if (ReadFile(h, &last, 1, &got, &lastAt) && got == 1 && last != '\n') text = "\n";
    }
    text += line;
    if (ok) {
        OVERLAPPED endAt{};
        endAt.Offset = DWORD(uint64_t(size.QuadPart));
        endAt.OffsetHigh = DWORD(uint64_t(size.QuadPart) >> 32);
        DWORD done = 0;
        ok = WriteFile(h, text.data(), DWORD(text.size()), &done, &endAt) && done == text.size();
        if (!ok) err = GetLastError() != 0 ? GetLastError() : ERROR_HANDLE_DISK_FULL;
    }
    if (ok && !FlushFileBuffers(h)) {
        ok = false;
        err = GetLastError();
    }
    if (!ok && sized) {
        // No part of a line may stay: the next record would be glued to it.
        if (SetFilePointerEx(h, size, nullptr, FILE_BEGIN) && SetEndOfFile(h)) FlushFileBuffers(h);
    }
    if (locked) UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(h);
    if (!ok) SetReason(reason, "Schreibfehler (" + ErrorText(err) + ")");
    return ok;
}

bool ResolvePath(const std::string& name, std::string& resolved) {
    resolved.clear();
    if (name.empty()) return false;
    const HANDLE h = CreateFileW(win::Widen(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    wchar_t buf[32768];
    const DWORD n = GetFinalPathNameByHandleW(h, buf, DWORD(sizeof buf / sizeof buf[0]), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= sizeof buf / sizeof buf[0]) return false;
    std::wstring path(buf, n);
    // "\\?\C:\..." and "\\?\UNC\server\..." as a user writes them.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        path = L"\\\\" + path.substr(8);
    else if (path.rfind(L"\\\\?\\", 0) == 0)
        path = path.substr(4);
    resolved = win::Narrow(path.data(), path.size());
    return true;
}

bool SeekFile(std::FILE* f, uint64_t offset) {
    return offset <= uint64_t(INT64_MAX) && _fseeki64(f, int64_t(offset), SEEK_SET) == 0;
}

}  // namespace platform
