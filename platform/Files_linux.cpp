#include "platform/Files.h"
#include "platform/FileLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

FileStatus StatusOfErrno(int err) {
    return (err == ENOENT || err == ENOTDIR) ? FileStatus::Missing : FileStatus::Unreadable;
}

bool WriteAll(int fd, const char* bytes, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, bytes + done, n - done);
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

// What went wrong, in the program's language; strerror would answer in
// English (or in whatever the C locale says).
std::string ErrorText(int err) {
    switch (err) {
        case ENOSPC: return "kein Platz auf dem Datenträger";
        case EDQUOT: return "Kontingent des Benutzers erschöpft";
        case EMFILE:
        case ENFILE: return "zu viele offene Dateien";
        case EACCES:
        case EPERM: return "keine Berechtigung";
        case EROFS: return "Dateisystem nur lesbar";
        case ENOENT: return "Ordner oder Datei fehlt";
        case ENOTDIR: return "ein Teil des Pfads ist kein Ordner";
        case ELOOP: return "Schleife aus symbolischen Links";
        case ENAMETOOLONG: return "Name zu lang";
        case EFBIG: return "Datei zu groß";
        case EISDIR: return "ist ein Ordner";
        case EIO: return "Ein-/Ausgabefehler";
        case EBUSY:
        case ETXTBSY: return "Datei belegt";
        case EXDEV: return "anderes Dateisystem";
        default: return "Systemfehler " + std::to_string(err);
    }
}

void SetReason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Temporary files are named ".<file>.<pid>.<n>.tmp~". Those of a process
// that no longer runs were left by a kill (or a crash) and are removed; a
// running process may be saving right now and keeps its own.
void RemoveStaleTemps(const std::string& dir, const std::string& base) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const std::string prefix = "." + base + ".";
    const std::string suffix = ".tmp~";
    while (const dirent* e = readdir(d)) {
        const std::string entry = e->d_name;
        if (entry.size() <= prefix.size() + suffix.size() || entry.rfind(prefix, 0) != 0 ||
            entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string middle =
            entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
        const size_t dot = middle.find('.');
        if (dot == std::string::npos || !AllDigits(middle.substr(0, dot)) ||
            !AllDigits(middle.substr(dot + 1)) || dot > 9)
            continue;
        const pid_t pid = pid_t(std::stol(middle.substr(0, dot)));
        if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = dir + entry;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
    closedir(d);
}

void SyncFolder(const std::string& dir) {
    const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);  // some file systems cannot; the rename stands all the same
    close(fd);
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

struct FileReplacement::State {
    std::string path;  // the file to replace, links followed
    std::string dir;   // its folder, with a trailing slash (empty: the current one)
    std::string temp;  // empty when writing directly into a device or pipe
    int fd = -1;
    int error = 0;  // the first write error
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
    // "-": standard output, written directly through a copy of it (Commit
    // closes the copy, not the program's stdout).
    if (devicesToo && name == "-") {
        std::fflush(stdout);
        s->fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (s->fd < 0) {
            SetReason(reason, ErrorText(errno));
            return false;
        }
        state_ = std::move(s);
        return true;
    }
    // Asked by name first: a link such as /dev/stdout leads through
    // /proc/self/fd to a pipe that only the kernel can follow.
    struct stat named {};
    if (devicesToo && stat(name.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode))
        s->path = name;
    else if (!FollowLinks(name, s->path)) {
        SetReason(reason, ErrorText(errno));
        return false;
    }
    struct stat old {};
    const bool exists = stat(s->path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        SetReason(reason, "ist ein Ordner");
        return false;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        if (!devicesToo) {
            SetReason(reason, "keine reguläre Datei");
            return false;
        }
        // Non-blocking, so that a pipe without reader fails instead of
        // waiting; the writes then block as usual.
        s->fd = open(s->path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (s->fd < 0) {
            SetReason(reason, ErrorText(errno));
            return false;
        }
        const int flags = fcntl(s->fd, F_GETFL);
        if (flags >= 0) (void)fcntl(s->fd, F_SETFL, flags & ~O_NONBLOCK);
        state_ = std::move(s);
        return true;
    }

    const size_t slash = s->path.rfind('/');
    s->dir = slash == std::string::npos ? std::string() : s->path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? s->path : s->path.substr(slash + 1);
    RemoveStaleTemps(s->dir, base);
    for (int i = 0; i < 100 && s->fd < 0; ++i) {
        s->temp = s->dir + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(i) + ".tmp~";
        s->fd = open(s->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (s->fd < 0 && errno != EEXIST) break;
    }
    if (s->fd < 0) {
        SetReason(reason, "keine temporäre Datei möglich (" + ErrorText(errno) + ")");
        return false;
    }
    if (exists) {
        // The file keeps its owner; one that this process cannot give it
        // stays as it is rather than becoming ours.
        if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
            fchown(s->fd, old.st_uid, old.st_gid) != 0) {
            close(s->fd);
            unlink(s->temp.c_str());
            SetReason(reason, "gehört einem anderen Benutzer");
            return false;
        }
        // After the owner: a change of owner clears set-id bits.
        (void)fchmod(s->fd, old.st_mode & 07777);
    }
    state_ = std::move(s);
    return true;
}

bool FileReplacement::Write(const void* data, size_t n) {
    if (!state_ || state_->fd < 0) return false;
    if (state_->error != 0) return false;
    if (n == 0) return true;
    if (!WriteAll(state_->fd, static_cast<const char*>(data), n)) {
        state_->error = errno;
        return false;
    }
    return true;
}

bool FileReplacement::Commit(std::string* reason) {
    if (reason) reason->clear();
    if (!state_ || state_->fd < 0) {
        SetReason(reason, "nicht angelegt");
        return false;
    }
    State& s = *state_;
    int err = s.error;
    // Devices and pipes cannot sync; EINVAL (ENOTTY for some) says just that.
    if (err == 0 && fsync(s.fd) != 0 &&
        !(s.temp.empty() && (errno == EINVAL || errno == EROFS || errno == ENOTTY)))
        err = errno;
    if (close(s.fd) != 0 && err == 0) err = errno;
    s.fd = -1;
    if (err != 0) {
        if (!s.temp.empty()) unlink(s.temp.c_str());
        SetReason(reason, "Schreibfehler (" + ErrorText(err) + ")");
        state_.reset();
        return false;
    }
    if (!s.temp.empty()) {
        if (rename(s.temp.c_str(), s.path.c_str()) != 0) {
            err = errno;
            unlink(s.temp.c_str());
            SetReason(reason, "Umbenennen fehlgeschlagen (" + ErrorText(err) + ")");
            state_.reset();
            return false;
        }
        SyncFolder(s.dir);
    }
    state_.reset();
    return true;
}

void FileReplacement::Discard() {
    if (!state_) return;
    if (state_->fd >= 0) close(state_->fd);
    if (!state_->temp.empty()) unlink(state_->temp.c_str());
    state_.reset();
}

// --- files of several processes ---------------------------------------------------

bool ExclusiveFileLock::Acquire(const std::string& name, std::string* reason) {
    Release();
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        SetReason(reason, ErrorText(errno));
        return false;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        SetReason(reason, ErrorText(errno));
        close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

void ExclusiveFileLock::Release() {
    if (handle_ < 0) return;
    close(int(handle_));  // closing drops the lock
    handle_ = -1;
}

bool CanAppendLines(const std::string& name, std::string* reason) {
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            SetReason(reason, "ist ein symbolischer Link");
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            SetReason(reason, "ist ein Ordner");
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            SetReason(reason, "keine reguläre Datei");
            return false;
        }
        if (access(name.c_str(), W_OK) != 0) {
            SetReason(reason, ErrorText(errno));
            return false;
        }
        return true;
    }
    if (errno != ENOENT) {
        SetReason(reason, ErrorText(errno));
        return false;
    }
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0) {
        SetReason(reason, errno == ENOENT ? "Ordner fehlt" : ErrorText(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetReason(reason, ErrorText(ENOTDIR));
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        SetReason(reason, ErrorText(errno));
        return false;
    }
    return true;
}

bool AppendLineLocked(const std::string& name, const std::string& line, std::string* reason) {
    // O_NOFOLLOW: never through a link; O_NONBLOCK: a pipe put in its place
    // does not hold the open (and is refused below).
    const int fd = open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                        0666);
    if (fd < 0) {
        SetReason(reason, errno == ELOOP ? "ist ein symbolischer Link" : ErrorText(errno));
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        SetReason(reason, "keine reguläre Datei");
        return false;
    }
    // O_APPEND alone keeps one write() whole on a local file system; the
    // lock also covers network file systems, and the length read under it
    // is the one to go back to.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const off_t before = fstat(fd, &st) == 0 ? st.st_size : -1;
    std::string text;
    char last = '\n';
    if (before > 0 && pread(fd, &last, 1, before - 1) == 1 && last != '\n') text = "\n";
    text += line;
    // Past a file size limit the write is to fail with EFBIG, and the line
    // be cut back, rather than SIGXFSZ end the program half-way.
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool swapped = sigaction(SIGXFSZ, &ignore, &saved) == 0;
    bool ok = before >= 0 && WriteAll(fd, text.data(), text.size());
    int err = ok ? 0 : errno;
    if (swapped) sigaction(SIGXFSZ, &saved, nullptr);
    if (ok && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        ok = false;
        err = errno;
    }
    if (!ok && before >= 0) {
        // No part of a line may stay: the next record would be glued to it.
        if (ftruncate(fd, before) == 0) (void)fsync(fd);
    }
    close(fd);
    if (!ok) SetReason(reason, "Schreibfehler (" + ErrorText(err) + ")");
    return ok;
}

bool ResolvePath(const std::string& name, std::string& resolved) {
    resolved.clear();
    if (name.empty()) return false;
    char* path = realpath(name.c_str(), nullptr);
    if (path == nullptr) return false;
    resolved = path;
    std::free(path);
    return true;
}

bool SeekFile(std::FILE* f, uint64_t offset) {
    return fseeko(f, off_t(offset), SEEK_SET) == 0;
}

}  // namespace platform
