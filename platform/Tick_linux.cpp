/*
 * Supplies the Linux system clock from CLOCK_MONOTONIC, which setting the date does not move.
 */
#include <cerrno>
#include <ctime>

#include "platform/System.h"

namespace platform {
namespace os {
namespace {

class MonotonicClock : public Clock {
public:
    uint32_t TickCount() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
        return uint32_t(ms);  // wraps like the 32-bit counter it stands for
    }
    void Sleep(uint32_t ms) override {
        timespec req{time_t(ms / 1000), long(ms % 1000) * 1000000L};
        // An interrupted nanosleep writes the time left into req, so the next round sleeps just
        // the rest and signals do not lengthen the wait.
        while (nanosleep(&req, &req) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace

Clock& SystemClock() {
    static MonotonicClock clock;
    return clock;
}

}  // namespace os
}  // namespace platform
