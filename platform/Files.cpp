// The OS-neutral part of reading and writing files: the size limit and the
// read loop over a stream that OpenRegularFile of each OS has checked, and
// a whole file replaced through each OS's FileReplacement.
#include "platform/Files.h"

namespace platform {

FileStatus ReadRegularFile(const std::string& name, uint64_t maxBytes, std::string& bytes) {
    bytes.clear();
    FileStatus status;
    uint64_t size = 0;
    std::FILE* f = OpenRegularFile(name, status, &size);
    if (f == nullptr) return status;
    if (size > maxBytes) {
        std::fclose(f);
        return FileStatus::TooLarge;
    }
    // The length is only a hint (a file may grow, /proc files report 0):
    // read until the end, but never more than one byte past the limit.
    char buf[8192];
    status = FileStatus::Ok;
    for (;;) {
        const uint64_t room = maxBytes + 1 - bytes.size();
        const size_t want = room < sizeof buf ? size_t(room) : sizeof buf;
        const size_t n = std::fread(buf, 1, want, f);
        bytes.append(buf, n);
        if (bytes.size() > maxBytes) {
            status = FileStatus::TooLarge;
            break;
        }
        if (n < want) {
            if (std::ferror(f)) status = FileStatus::Unreadable;
            break;
        }
    }
    std::fclose(f);
    if (status != FileStatus::Ok) bytes.clear();
    return status;
}

bool ReplaceFileContents(const std::string& name, const std::string& bytes, std::string* reason) {
    FileReplacement file;
    if (!file.Begin(name, false, reason)) return false;
    file.Write(bytes.data(), bytes.size());
    return file.Commit(reason);
}

}  // namespace platform
