#include "core/Connection.h"

#include <algorithm>

#include "core/ChipTables.h"
#include "core/ComPort.h"
#include "platform/Tick.h"

namespace {
constexpr int kResyncAttempts = 4;
}  // namespace

bool ConnectForJob(TComPort& port, TJob& job) {
    const bool synced = job.Chip.Synced && port.Opened();
    job.Chip.Synced = false;
    return synced || ConnectBootloader(port, job.Lines, nullptr, JobWaits(job), job.SettleWithoutReset);
}

bool Resync(TComPort& port, const TJob& job, uint32_t coverMs) {
    const TChipWaits waits = JobWaits(job);
    // A chip that listens again just as the time is up still gets one
    // whole synchronisation.
    const uint64_t cover = coverMs ? uint64_t(coverMs) + std::max(kMinSyncMs, waits.StartupMs) : 0;
    const uint32_t start = platform::GetTickCount();
    for (int i = 1;; ++i) {
        if (ConnectBootloader(port, job.Lines, nullptr, waits)) return true;
        if (i >= kResyncAttempts && platform::GetTickCount() - start >= cover) return false;
    }
}
