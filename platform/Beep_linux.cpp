#include "platform/Beep.h"

#include <cstdio>
#include <unistd.h>

namespace platform {
namespace {

void DefaultBeep(uint32_t) {
    if (isatty(STDERR_FILENO)) {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
}

BeepHandler& Handler() {
    static BeepHandler handler;
    return handler;
}

}  // namespace

void MessageBeep(uint32_t kind) {
    if (Handler())
        Handler()(kind);
    else
        DefaultBeep(kind);
}

BeepHandler SetBeepHandler(BeepHandler handler) {
    BeepHandler prev = std::move(Handler());
    Handler() = std::move(handler);
    return prev;
}

}  // namespace platform
