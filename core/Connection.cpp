#include "core/Connection.h"

#include "core/ComPort.h"
#include "core/LoLevel.h"

namespace {
constexpr int kResyncAttempts = 4;
}  // namespace

bool ConnectForJob(TComPort& port, TJob& job) {
    const bool synced = job.Chip.Synced && port.Opened();
    job.Chip.Synced = false;
    return synced || ConnectBootloader(port, nullptr, job.SettleWithoutReset);
}

bool Resync(TComPort& port) {
    for (int i = 0; i < kResyncAttempts; ++i)
        if (ConnectBootloader(port)) return true;
    return false;
}
