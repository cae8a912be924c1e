#include "platform/ChildProcesses.h"

namespace platform {

// Not available on Windows yet: every run reports that it could not start.
std::vector<int> RunSelfInParallel(const std::vector<std::vector<std::string>>& argLists,
                                   const ChildCallbacks& callbacks) {
    for (size_t i = 0; i < argLists.size(); ++i)
        if (callbacks.Exited) callbacks.Exited(i, -1);
    return std::vector<int>(argLists.size(), -1);
}

}  // namespace platform
