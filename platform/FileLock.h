#pragma once
// Files that several processes write at once: a production line runs one
// process per board, and their log lines and serial numbers must not mix.
#include <cstdint>
#include <string>

namespace platform {

// An exclusive lock on a file (made when missing) for as long as the object
// lives; Acquire waits while another process holds it. The lock goes with
// the process, so a killed holder never leaves it taken.
class ExclusiveFileLock {
public:
    ExclusiveFileLock() = default;
    ~ExclusiveFileLock() { Release(); }
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    // False with a short German reason when the file cannot be made or locked.
    bool Acquire(const std::string& name, std::string* reason = nullptr);
    void Release();

private:
    intptr_t handle_ = -1;
};

// Whether AppendLineLocked can add to `name`: an existing regular file this
// process may write, or a new one in an existing folder it may write. A
// symbolic link is refused: a link planted in the log's place must not send
// the records elsewhere. Nothing is made or changed. False with a short
// German reason.
bool CanAppendLines(const std::string& name, std::string* reason = nullptr);

// Appends `line` to `name` (made when missing) with one write at the end of
// the file under an exclusive lock, and syncs it, so that the lines of
// several processes never interleave and a power loss keeps the line whole
// or drops it. A write that fails (a full disk, a file size limit) is cut
// back to the old length, so the file never holds part of a line; a file
// that does not end with a line end (cut by something else) gets one first.
// A symbolic link and anything but a regular file are refused. False with
// a short German reason.
bool AppendLineLocked(const std::string& name, const std::string& line, std::string* reason = nullptr);

}  // namespace platform
