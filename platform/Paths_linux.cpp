#include <climits>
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

}  // namespace os
}  // namespace platform
