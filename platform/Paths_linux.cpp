#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/System.h"

namespace platform {
namespace os {

std::string ExecutableDir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    const std::string path(buf, size_t(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

char PathDelimiter() { return '/'; }
const char* PathSeparators() { return "/"; }

bool FileExists(const std::string& name) {
    if (name.empty()) return false;
    struct stat st {};
    // A link loop or a dangling link leads to no file: it counts as
    // missing, so that a save goes to a file that can take it.
    return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace os
}  // namespace platform

// ---------------------------------------------------------------------------
// Folders of an installed program

namespace platform {

namespace {
std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}
}  // namespace

std::string UserConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return WithSlash(xdg) + "brennwerk/";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        home = h;
    } else if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
        home = pw->pw_dir;
    }
    return home.empty() ? std::string() : WithSlash(home) + ".config/brennwerk/";
}

bool DirExists(const std::string& dir) {
    struct stat st {};
    return !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirWritable(const std::string& dir) {
    if (!DirExists(dir)) return false;
    std::string probe = WithSlash(dir) + ".brennwerk-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return false;
    std::string path;
    size_t pos = 0;
    while (pos < dir.size()) {
        const size_t next = dir.find('/', pos + 1);
        path = dir.substr(0, next == std::string::npos ? dir.size() : next);
        pos = next == std::string::npos ? dir.size() : next;
        if (path.empty() || path == "/") continue;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return DirExists(dir);
}

std::string DeviceAccessGroup(const std::string& device) {
    struct stat st {};
    if (device.empty() || stat(device.c_str(), &st) != 0) return {};
    const uid_t uid = geteuid();
    if (uid == 0) return {};
    auto grants = [&](mode_t r, mode_t w) { return (st.st_mode & r) && (st.st_mode & w); };
    bool inGroup = getegid() == st.st_gid;
    std::vector<gid_t> groups(size_t(std::max(0, getgroups(0, nullptr))));
    if (!groups.empty()) groups.resize(size_t(std::max(0, getgroups(int(groups.size()), groups.data()))));
    for (gid_t g : groups) inGroup = inGroup || g == st.st_gid;
    // The owner's bits decide for the owner, the group's for its members.
    // The owner's bits alone decide for the owner, the group's for its
    // members; a group helps only someone outside it.
    if (st.st_uid == uid || inGroup) return {};
    if (grants(S_IROTH, S_IWOTH) || !grants(S_IRGRP, S_IWGRP)) return {};
    const group* gr = getgrgid(st.st_gid);
    return gr && gr->gr_name ? gr->gr_name : std::to_string(st.st_gid);
}

namespace {
// A folder only this user may enter: owned by the user, no access for others.
bool PrivateDir(const std::string& dir) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 0077) == 0;
}
}  // namespace

void PrepareRuntimeDir() {
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    if (set && set[0]) return;
    const std::string run = "/run/user/" + std::to_string(geteuid());
    std::string dir;
    if (PrivateDir(run)) {
        dir = run;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        const passwd* pw = getpwuid(geteuid());
        const std::string user = pw && pw->pw_name ? pw->pw_name : std::to_string(geteuid());
        dir = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/runtime-" + user;
        // Someone else's folder of that name is never taken.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (!PrivateDir(dir)) return;
    }
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

}  // namespace platform
