#pragma once
// Files the user names: read only when they are regular files, and written
// so that neither a failed write nor the way the user set the file up (a
// link, its rights, its owner) is lost.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {

// Names are UTF-8 throughout the program; on Windows they go through the
// wide-character API, so that names with umlauts work there too.

// std::fopen for a UTF-8 name.
std::FILE* OpenFile(const std::string& name, const char* mode);

// A UTF-8 name as a path for std::filesystem and the file streams.
inline std::filesystem::path FilePath(const std::string& name) { return std::filesystem::u8path(name); }

enum class FileStatus {
    Ok,
    Missing,     // no such file, or a folder
    NotRegular,  // a pipe, a device, a socket: never read
    TooLarge,    // more bytes than the caller accepts
    Unreadable,  // a link loop, no permission, a read error
};

// Opens a file for reading when it is a regular file after following links.
// Pipes and devices are refused without being opened for long (opening one
// could block or, for a serial port, move its modem lines). On success the
// caller owns the stream; `size` receives the length the file had when it
// was opened.
std::FILE* OpenRegularFile(const std::string& name, FileStatus& status, uint64_t* size = nullptr);
// Moves a stream to byte `offset` from its start, also past 2 GiB; false
// when the stream cannot seek there.
bool SeekFile(std::FILE* f, uint64_t offset);

// The file that `name` leads to after every symbolic link, as an absolute
// name with no link left in it. False when there is no such file (a
// dangling link, a loop, a missing folder).
bool ResolvePath(const std::string& name, std::string& resolved);

// The whole of a regular file, at most maxBytes of it; a longer file is
// TooLarge and `bytes` is then left empty.
FileStatus ReadRegularFile(const std::string& name, uint64_t maxBytes, std::string& bytes);

// A file that takes the place of `name` only once it is whole: the bytes go
// to a temporary file beside the file that `name` leads to, and Commit
// renames that over it. Until then, and whenever something fails, the old
// file stays byte for byte.
// - A symbolic link stays a link: the file it leads to is replaced.
// - The old file's mode (and, on POSIX, its owner) carry over; a file whose
//   owner cannot be kept is not replaced at all.
// - Temporary files of ours that a killed process left beside the file are
//   removed when the next replacement begins.
// - There is no fallback that writes the file in place: when no temporary
//   file can be made, nothing is written.
// Reasons are short German texts for a status or log line.
class FileReplacement {
public:
    FileReplacement();
    ~FileReplacement();  // discards what was not committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Makes the temporary file. With `devicesToo` an existing device or
    // pipe is written directly (it has no contents to lose); otherwise
    // anything but a regular file is refused.
    bool Begin(const std::string& name, bool devicesToo = false, std::string* reason = nullptr);
    // Appends bytes; a failure is kept and reported by Commit.
    bool Write(const void* data, size_t n);
    // Syncs the data, renames it over the file and syncs the folder.
    bool Commit(std::string* reason = nullptr);
    // Removes the temporary file; the old file stays as it was.
    void Discard();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Replaces the contents of `name` with `bytes` through a FileReplacement;
// only regular files (or a name still to be made) are replaced.
// False with a short German reason (for a log line) when the file was not
// written; the old file is then unchanged.
bool ReplaceFileContents(const std::string& name, const std::string& bytes, std::string* reason = nullptr);

}  // namespace platform
