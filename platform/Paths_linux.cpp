#include <climits>
#include <sys/stat.h>
#include <unistd.h>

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

bool FileExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace os
}  // namespace platform
