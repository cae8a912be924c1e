#include "platform/Paths.h"

#include "platform/System.h"

namespace platform {
namespace {
std::string& Override() {
    static std::string dir;
    return dir;
}
}  // namespace

std::string ExecutableDir() { return Override().empty() ? os::ExecutableDir() : Override(); }

void SetExecutableDirForTesting(const std::string& dir) {
    Override() = dir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != os::PathDelimiter())
        Override() += os::PathDelimiter();
}

char PathDelimiter() { return os::PathDelimiter(); }
const char* PathSeparators() { return os::PathSeparators(); }

bool FileExists(const std::string& name) { return os::FileExists(name); }

}  // namespace platform
