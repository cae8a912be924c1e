#include "core/Connection.h"

#include "core/ComPort.h"
#include "core/LoLevel.h"

namespace {
constexpr int kResyncAttempts = 4;
}  // namespace

bool ConnectForJob(TComPort& port, TJob& job) {
    const bool synced = job.Chip.Synced && port.Opened();
    job.Chip.Synced = false;
    return synced || ConnectBootloader(port, job.Lines);
}

bool Resync(TComPort& port, const TJob& job) {
    for (int i = 0; i < kResyncAttempts; ++i)
        if (ConnectBootloader(port, job.Lines)) return true;
    return false;
}
