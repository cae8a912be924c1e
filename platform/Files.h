#pragma once
// Files the user names: read only when they are regular files, and written
// so that neither a failed write nor the way the user set the file up (a
// link, its rights, its owner) is lost.
#include <cstdint>
#include <cstdio>
#include <filesystem>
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

// The whole of a regular file, at most maxBytes of it; a longer file is
// TooLarge and `bytes` is then left empty.
FileStatus ReadRegularFile(const std::string& name, uint64_t maxBytes, std::string& bytes);

// Replaces the contents of `name` with `bytes`.
// - A symbolic link stays a link: the file it leads to is written.
// - The new text goes to a temporary file beside that file and is renamed
//   over it, so a failed write leaves the old file whole. The old file's
//   mode (and, when the process may, its owner) carry over.
// - When that folder refuses the temporary file, the file is written in
//   place, provided it can be opened for writing.
// False with a short reason (for a log line) when the file was not written.
bool ReplaceFileContents(const std::string& name, const std::string& bytes, std::string* reason = nullptr);

}  // namespace platform
