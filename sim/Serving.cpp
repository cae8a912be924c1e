#include "sim/Serving.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <pthread.h>

namespace sim {

Micros RealTimeUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Micros(ts.tv_sec) * 1000000u + Micros(ts.tv_nsec) / 1000u;
}

LoopWait::LoopWait() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &held, &outside_);
}

LoopWait::~LoopWait() { pthread_sigmask(SIG_SETMASK, &outside_, nullptr); }

int LoopWait::Wait(pollfd* fds, size_t n, Micros timeoutUs) {
    const timespec ts{time_t(timeoutUs / 1000000), long(timeoutUs % 1000000) * 1000L};
    return ppoll(fds, nfds_t(n), &ts, &outside_);
}

void ServerLog::Chip(const ChipModel& chip, bool all) {
    if (!verbose_) return;
    const auto& resets = chip.Resets();
    for (; resets_ < resets.size(); ++resets_)
        Note("%.3f ms reset (%s) -> %s", resets[resets_].at / 1000.0, resets[resets_].cause.c_str(),
             ModeName(resets[resets_].into));
    const auto& cmds = chip.Commands();
    for (; commands_ + (all ? 0 : 1) < cmds.size(); ++commands_)
        Note("%.3f ms command 0x%02X %s%s%s", cmds[commands_].at / 1000.0, cmds[commands_].code,
             cmds[commands_].completed ? "done" : "refused", cmds[commands_].detail.empty() ? "" : " ",
             cmds[commands_].detail.c_str());
}

void ServerLog::Note(const char* format, ...) {
    if (!verbose_) return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "brennwerk-sim: %s\n", line);
}

}  // namespace sim
