#pragma once
// What the two servers of the virtual chip (PtyServer, Rfc2217Server) share:
// the real-time clock that drives the model, the loop's wait, the cap on what waits for a
// host, and the --verbose log on stderr.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <poll.h>

#include "sim/ChipModel.h"

namespace sim {

// Microseconds on the monotonic clock.
Micros RealTimeUs();

// The wait of a server's loop. While a LoopWait lives, SIGINT, SIGTERM and
// SIGHUP are held back on this thread except inside Wait: a stop request
// that comes between the loop's check and its wait ends the wait at once
// instead of after its time-out.
class LoopWait {
public:
    LoopWait();
    ~LoopWait();
    LoopWait(const LoopWait&) = delete;
    LoopWait& operator=(const LoopWait&) = delete;
    // ppoll on `fds` (may be none) for at most timeoutUs: the count of
    // ready ones, 0 on time-out, -1 after a signal.
    int Wait(pollfd* fds, size_t n, Micros timeoutUs);

private:
    sigset_t outside_;
};

// Chip bytes waiting for a host that does not read: beyond this they are
// lost, as on a serial line whose far end is not listening.
constexpr size_t kMaxBuffered = 65536;

// Lines "brennwerk-sim: ..." on stderr, only when verbose: the chip's resets
// and commands as they happen, and what the server has to say.
class ServerLog {
public:
    explicit ServerLog(bool verbose) : verbose_(verbose) {}
    bool Verbose() const { return verbose_; }
    // The resets and commands since the last call. A command is reported
    // once the next one has begun: until then it may still be running;
    // `all` once the host has gone, when the last one is over too.
    void Chip(const ChipModel& chip, bool all = false);
    void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    bool verbose_;
    size_t resets_ = 0, commands_ = 0;
};

}  // namespace sim
