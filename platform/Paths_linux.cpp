#include "platform/Paths.h"

#include <climits>
#include <unistd.h>

namespace platform {
namespace {
std::string& Override() {
    static std::string dir;
    return dir;
}
}  // namespace

std::string ExecutableDir() {
    if (!Override().empty()) return Override();
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string path(buf, size_t(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

void SetExecutableDirForTesting(const std::string& dir) {
    Override() = dir;
    if (!dir.empty() && dir.back() != '/') Override() += '/';
}

char PathDelimiter() { return '/'; }

}  // namespace platform
