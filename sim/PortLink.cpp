#include "sim/PortLink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace sim {
namespace {

constexpr const char* kMark = "# written by brennwerk-sim, process";

// Only a regular file is read, and only its start: whatever another
// program has put in the entry's place cannot hold the simulator up.
std::string ReadText(const std::string& path) {
    std::string text;
    if (platform::ReadRegularFile(path, 4096, text) != platform::FileStatus::Ok) text.clear();
    return text;
}

bool OwnText(const std::string& path) { return ReadText(path).find(kMark) != std::string::npos; }

}  // namespace

bool PortLink::Create(const std::string& dir, int com, const std::string& target, bool asText,
                      std::string& error) {
    std::string folder = dir.empty() ? platform::ExecutableDir() : dir;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    folder += "ports";
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    path_ = folder + "/COM" + std::to_string(com);
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && OwnText(path_))))
        unlink(path_.c_str());
    if (asText) {
        text_ = target + "\n" + kMark + " " + std::to_string(getpid()) + "; removed when it exits\n";
        const std::string tmp = path_ + ".tmp";
        bool ok = false;
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            ok = bool(f << text_) && bool(f.flush());
        }
        if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
            error = "cannot create " + path_ + ": " + std::strerror(errno);
            unlink(tmp.c_str());
            path_.clear();
            return false;
        }
        target_ = target;
        return true;
    }
    if (symlink(target.c_str(), path_.c_str()) != 0) {
        error = "cannot create " + path_ + ": " + std::strerror(errno);
        path_.clear();
        return false;
    }
    target_ = target;
    return true;
}

void PortLink::Remove() {
    if (path_.empty()) return;
    if (!text_.empty()) {
        if (ReadText(path_) == text_) unlink(path_.c_str());
        path_.clear();
        return;
    }
    char buf[4096];
    const ssize_t n = readlink(path_.c_str(), buf, sizeof buf - 1);
    if (n >= 0 && std::string(buf, size_t(n)) == target_) unlink(path_.c_str());
    path_.clear();
}

}  // namespace sim
