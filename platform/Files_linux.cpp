#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

FileStatus StatusOfErrno(int err) {
    return (err == ENOENT || err == ENOTDIR) ? FileStatus::Missing : FileStatus::Unreadable;
}

void SetReason(std::string* reason, const std::string& what, int err) {
    if (reason) *reason = what + std::strerror(err);
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        done += size_t(w);
    }
    return true;
}

// The file a chain of symbolic links ends in; the name itself when it is no
// link. The end may not exist yet (a link to a file still to be made).
bool FollowLinks(const std::string& name, std::string& target) {
    target = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(target.c_str(), &buf[0], buf.size());
        if (n < 0) return false;
        buf.resize(size_t(n));
        if (!buf.empty() && buf[0] == '/') {
            target = buf;
        } else {
            const size_t slash = target.rfind('/');
            target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + buf;
        }
    }
    errno = ELOOP;
    return false;
}

bool WriteInPlace(const std::string& path, const std::string& bytes, std::string* reason) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        SetReason(reason, "", errno);
        return false;
    }
    bool ok = WriteAll(fd, bytes);
    int err = errno;
    if (ok && fsync(fd) != 0 && errno != EINVAL) {
        ok = false;
        err = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) SetReason(reason, "", err);
    return ok;
}

}  // namespace

std::FILE* OpenFile(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }

std::FILE* OpenRegularFile(const std::string& name, FileStatus& status, uint64_t* size) {
    status = FileStatus::Missing;
    if (name.empty()) return nullptr;
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) {
        status = StatusOfErrno(errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) return nullptr;
    if (!S_ISREG(st.st_mode)) {
        status = FileStatus::NotRegular;
        return nullptr;
    }
    // O_NONBLOCK: should the name have become a pipe since the stat, the open
    // returns at once and the check below refuses it.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        status = StatusOfErrno(errno);
        return nullptr;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        status = FileStatus::NotRegular;
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "rb");
    if (f == nullptr) {
        close(fd);
        status = FileStatus::Unreadable;
        return nullptr;
    }
    if (size) *size = uint64_t(st.st_size);
    status = FileStatus::Ok;
    return f;
}

bool ReplaceFileContents(const std::string& name, const std::string& bytes, std::string* reason) {
    if (reason) reason->clear();
    if (name.empty()) {
        if (reason) *reason = "no file name";
        return false;
    }
    std::string path;
    if (!FollowLinks(name, path)) {
        SetReason(reason, "", errno);
        return false;
    }
    struct stat old {};
    const bool exists = stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        if (reason) *reason = S_ISDIR(old.st_mode) ? "is a folder" : "is not a regular file";
        return false;
    }

    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp;
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {
        temp = dir + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(i) + ".tmp~";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    // A folder that takes no new file (while the file itself is writable):
    // the only way left is to write the file where it is.
    if (fd < 0) return WriteInPlace(path, bytes, reason);

    bool keepsOwner = true;
    if (exists) {
        if ((old.st_uid != geteuid() || old.st_gid != getegid()) && fchown(fd, old.st_uid, old.st_gid) != 0)
            keepsOwner = false;
        // After the owner: a change of owner clears set-id bits.
        (void)fchmod(fd, old.st_mode & 07777);
    }
    bool ok = keepsOwner && WriteAll(fd, bytes) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!keepsOwner) {
        // Renaming would hand someone else's file to us; write it in place.
        unlink(temp.c_str());
        return WriteInPlace(path, bytes, reason);
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        SetReason(reason, "", err);
    }
    return ok;
}

}  // namespace platform
