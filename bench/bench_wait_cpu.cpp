// CPU time of a long protocol wait on a real serial device (a pty) while
// nothing arrives: the ACK wait blocks in the kernel until a byte or its
// deadline. A tight poll over InCount, as a plain busy loop would do it, is
// measured in the same run for comparison.
//   bench_wait_cpu [benchmark options]
// Counters: cpu_ms and wall_ms per wait, cpu_per_wall their ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/ComPort.h"
#include "core/LoLevel.h"
#include "platform/Paths.h"
#include "platform/Tick.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCom = 42;

double Seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A pty whose other end stays silent, reachable as COM42.
class SilentPort {
public:
    SilentPort() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        fs::create_directories(dir_ / "ports");
        fs::create_symlink(ptsname(master_), dir_ / "ports" / ("COM" + std::to_string(kCom)));
        platform::SetExecutableDirForTesting(dir_.string());
        port.SetPort(kCom);
        port.SetBaud(115200);
        port.SetParity(2);
        ok_ = port.Open();
    }
    ~SilentPort() {
        port.Close();
        platform::SetExecutableDirForTesting("");
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return ok_; }
    TComPort port;

private:
    int master_ = -1;
    const TempDir scratch_{"brennwerk-bench-"};
    const fs::path dir_ = scratch_.Path();
    bool ok_ = false;
};

template <typename Wait>
void Measure(benchmark::State& state, Wait wait) {
    SilentPort silent;
    if (!silent.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const uint32_t ms = uint32_t(state.range(0));
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = Seconds(CLOCK_MONOTONIC);
        benchmark::DoNotOptimize(wait(silent.port, ms));
        cpu += Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
        wall += Seconds(CLOCK_MONOTONIC) - w0;
    }
    const double n = double(state.iterations());
    state.counters["cpu_ms"] = cpu * 1000 / n;
    state.counters["wall_ms"] = wall * 1000 / n;
    state.counters["cpu_per_wall"] = wall > 0 ? cpu / wall : 0;
}

void BM_AckWaitSilent(benchmark::State& state) {
    Measure(state, [](TComPort& port, uint32_t ms) { return AckWait(port, ms); });
}

// For comparison: the same wait as a tight poll that never blocks.
void BM_SpinningWaitSilent(benchmark::State& state) {
    Measure(state, [](TComPort& port, uint32_t ms) {
        uint8_t r = 0;
        const uint32_t start = platform::GetTickCount();
        do {
            if (port.InCount() != 0) r = port.ReadB();
        } while (r != ACK && platform::GetTickCount() - start < ms);
        return r;
    });
}

BENCHMARK(BM_AckWaitSilent)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpinningWaitSilent)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
