#include "platform/Beep.h"

#include "platform/System.h"

namespace platform {
namespace {
BeepHandler& Handler() {
    static BeepHandler handler;
    return handler;
}
}  // namespace

void MessageBeep(uint32_t kind) {
    if (Handler())
        Handler()(kind);
    else
        os::SystemBeep(kind);
}

BeepHandler SetBeepHandler(BeepHandler handler) {
    BeepHandler prev = std::move(Handler());
    Handler() = std::move(handler);
    return prev;
}

}  // namespace platform
