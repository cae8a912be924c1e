#include <cstdio>
#include <unistd.h>

#include "platform/System.h"

namespace platform {
namespace os {

// Without a window there is no desktop bell: ring the terminal's, if any.
void SystemBeep(uint32_t) {
    if (isatty(STDERR_FILENO)) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

}  // namespace os
}  // namespace platform
