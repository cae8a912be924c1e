#pragma once
// Several copies of the running program at once, each with its own
// arguments, for jobs that run on many ports in parallel.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ChildCallbacks {
    // A complete line (without its end) that child `index` wrote; `err` for
    // stderr. A last line without an end is delivered at the child's exit.
    std::function<void(size_t index, bool err, const std::string& line)> Line;
    // Child `index` has exited with `code` (-1 when it was killed or could
    // not be started).
    std::function<void(size_t index, int code)> Exited;
    // Called about every 100 ms while children run.
    std::function<void()> Tick;
};

// Starts this program once per argument list (without the program name)
// and returns when all have exited: their exit codes, in order. A stop
// request (platform::StopRequested) is passed on to the children, each
// request once (as SIGTERM); a Ctrl+C at the terminal reaches only this
// process, and the children end when it ends.
std::vector<int> RunSelfInParallel(const std::vector<std::vector<std::string>>& argLists,
                                   const ChildCallbacks& callbacks);

}  // namespace platform
