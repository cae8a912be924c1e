#include <windows.h>

#include "platform/System.h"

namespace platform {
namespace os {
namespace {

class WinClock : public Clock {
public:
    uint32_t TickCount() override { return ::GetTickCount(); }
    void Sleep(uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

Clock& SystemClock() {
    static WinClock clock;
    return clock;
}

}  // namespace os
}  // namespace platform
