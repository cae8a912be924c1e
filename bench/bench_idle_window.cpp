// CPU share of the window with its terminal: idle (another panel shown, or
// the terminal open on a quiet port) and under a flood of 115200 Bd from
// the chip, once without line ends ("AAAA...") and once in lines ending in
// CR LF. Measured over wall-clock seconds of the real event loop, against
// two floors in the same run: a bare Qt event loop with an empty 5 ms
// timer, and a plain nanosleep(5 ms) loop (what the kernel alone charges
// for 200 wake-ups a second). The flood comes from a process of its own,
// so that its CPU is not counted; it says whether the window kept up.
//   bench_idle_window [benchmark options]
// Counters: cpu_per_wall (share of one core), us_per_tick (CPU per 5 ms).
// A summary at the end gives the window's figures against the floors and
// whether each meets its target: below 0.2 % of one core with the terminal
// hidden, at most 0.3 % with it open on a quiet port, at most 25 % under
// either flood. Runs on Qt's offscreen platform when there is no display,
// on the X server otherwise (xvfb-run). With BENCH_SNAPSHOT_DIR set, a
// picture of the window at the end of each flood goes there.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/IniSettings.h"
#include "gui/mainwindow.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr double kHiddenTarget = 0.002;  // 0.2 % of one core
constexpr double kOpenTarget = 0.003;    // 0.3 % of one core
constexpr double kFloodTarget = 0.25;    // 25 % of one core
constexpr int kSeconds = 2;       // wall time per iteration
constexpr double kTick = 0.005;
constexpr int kFloodBaud = 115200;

std::map<std::string, double> g_share;  // by benchmark, for the summary
std::map<std::string, std::string> g_note;  // what else a benchmark found out

double Seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A folder beside the "executable" with default.cfp and ports/COM1 linked
// to a pty whose other end stays silent. The configuration names a firmware
// file, so the window opens COM 1 at start-up.
class QuietSetup {
public:
    QuietSetup() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        fs::create_directories(dir_ / "ports");
        fs::create_symlink(ptsname(master_), dir_ / "ports" / "COM1");
        std::ofstream(dir_ / "default.cfp") << "COM     1\r\nHEX     fw.hex\r\n";
        platform::SetExecutableDirForTesting(dir_.string() + "/");
        ok_ = true;
    }
    ~QuietSetup() {
        platform::SetExecutableDirForTesting("");
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return ok_; }

private:
public:
    int master() const { return master_; }

private:
    int master_ = -1;
    const TempDir scratch_{"brennwerk-idle-"};
    const fs::path dir_ = scratch_.Path();
    bool ok_ = false;
};

void Report(benchmark::State& state, const std::string& name, double cpu, double wall) {
    const double share = wall > 0 ? cpu / wall : 0;
    state.counters["cpu_per_wall"] = share;
    state.counters["us_per_tick"] = share * kTick * 1e6;
    g_share[name] = share;
}

// Runs the event loop for the benchmark's iterations and reports the CPU
// share of the whole process (all threads).
void RunIdle(benchmark::State& state, const std::string& name) {
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
        const double c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = Seconds(CLOCK_MONOTONIC);
        loop.exec();
        cpu += Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
        wall += Seconds(CLOCK_MONOTONIC) - w0;
    }
    Report(state, name, cpu, wall);
}

// The kernel's floor: 200 sleeps of 5 ms a second, nothing else.
void BM_Nanosleep5ms(benchmark::State& state) {
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = Seconds(CLOCK_MONOTONIC);
        const timespec d{0, long(kTick * 1e9)};
        for (int i = 0; i < int(kSeconds / kTick); ++i) nanosleep(&d, nullptr);
        cpu += Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
        wall += Seconds(CLOCK_MONOTONIC) - w0;
    }
    Report(state, "nanosleep", cpu, wall);
}

// The floor: an event loop whose only work is an empty 5 ms timer.
void BM_BareTimer5ms(benchmark::State& state) {
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [] {});
    timer.start();
    RunIdle(state, "timer");
}

// A chip's application that sends without a pause at 115200 Bd (8N1, ten
// bits a byte), in lines of 78 characters and CR LF or in one endless line:
// a child process that writes each millisecond what the line carried in it.
// Whatever the pty cannot take is dropped, as a UART's overrun would.
class Flood {
public:
    Flood(int master, bool lineEnds) {
        pid_ = fork();
        if (pid_ != 0) return;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        timespec t0{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        uint64_t k = 0;
        char buf[256];
        for (;;) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const double s = double(now.tv_sec - t0.tv_sec) + double(now.tv_nsec - t0.tv_nsec) * 1e-9;
            const uint64_t due = uint64_t(s * kFloodBaud / 10);
            size_t n = 0;
            for (; k < due && n < sizeof buf; ++k)
                buf[n++] = !lineEnds ? 'A' : (k % 80 == 78) ? '\r' : (k % 80 == 79) ? '\n' : char('A' + (k / 80) % 26);
            if (n > 0 && write(master, buf, n) < 0 && errno != EAGAIN) _exit(1);
            const timespec ms{0, 1000000};
            nanosleep(&ms, nullptr);
        }
    }
    ~Flood() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The window as the user leaves it: shown, port open, the programming panel
// (the terminal's timer stopped) or the terminal on a quiet port.
void BM_IdleWindow(benchmark::State& state) {
    QuietSetup setup;
    if (!setup.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    TMainForm w({});
    w.show();
    if (!w.ComPort.Opened()) {
        state.SkipWithError("COM 1 did not open");
        return;
    }
    if (state.range(0) == 1) w.TerminalButtonClick();
    QApplication::processEvents();
    RunIdle(state, state.range(0) == 1 ? "terminal" : "hidden");
    state.SetLabel(state.range(0) == 1 ? "terminal open" : "terminal hidden");
}

// The terminal open while the chip's application floods the line; at the
// end, what waits unread says whether the window kept up.
void BM_TerminalFlood(benchmark::State& state) {
    QuietSetup setup;
    if (!setup.ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    TMainForm w({});
    w.show();
    if (!w.ComPort.Opened()) {
        state.SkipWithError("COM 1 did not open");
        return;
    }
    // 8N1 at the flood's rate, as the chip's application speaks.
    IniRec.LaberBaud = kFloodBaud;
    w.TerminalButtonClick();
    QApplication::processEvents();
    const bool lineEnds = state.range(0) == 1;
    const std::string name = lineEnds ? "flood CR LF" : "flood";
    Flood flood(setup.master(), lineEnds);
    if (!flood.ok()) {
        state.SkipWithError("no flood process");
        return;
    }
    RunIdle(state, name);
    // BENCH_SNAPSHOT_DIR=folder: a picture of the window as the flood left it.
    if (const char* dir = std::getenv("BENCH_SNAPSHOT_DIR"))
        w.grab().save(QString::fromStdString(std::string(dir) + "/" + (lineEnds ? "flood-crlf" : "flood") + ".png"));
    const int32_t waiting = w.ComPort.InCount();
    char note[96];
    std::snprintf(note, sizeof note, "%d bytes unread at the end (%s)", int(waiting),
                  waiting <= int32_t(kFloodBaud / 10 / 20) ? "kept up" : "fell behind");
    g_note[name] = note;
    state.SetLabel(lineEnds ? "lines of 78 + CR LF" : "no line ends");
}

BENCHMARK(BM_Nanosleep5ms)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareTimer5ms)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleWindow)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TerminalFlood)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_share.count("timer") && g_share.count("nanosleep")) {
        const double timer = g_share["timer"], sleep = g_share["nanosleep"];
        std::printf("\nfloors: nanosleep(5 ms) loop %.2f %%, bare Qt 5 ms timer %.2f %% of one core\n",
                    sleep * 100, timer * 100);
        struct Row {
            const char* key;
            const char* text;
            double target;
            bool inclusive;  // "at most" rather than "below"
        };
        const Row rows[] = {{"hidden", "terminal hidden", kHiddenTarget, false},
                            {"terminal", "terminal open on a quiet port", kOpenTarget, true},
                            {"flood", "terminal, 115200 Bd without line ends", kFloodTarget, true},
                            {"flood CR LF", "terminal, 115200 Bd in lines with CR LF", kFloodTarget, true}};
        for (const Row& r : rows) {
            if (!g_share.count(r.key)) continue;
            const double v = g_share[r.key];
            const bool met = r.inclusive ? v <= r.target : v < r.target;
            std::printf("idle window, %s: %.3f %% of one core, x %.2f the sleep loop, x %.2f the bare timer;"
                        " target %s %.1f %%: %s\n",
                        r.text, v * 100, sleep > 0 ? v / sleep : 0, timer > 0 ? v / timer : 0,
                        r.inclusive ? "at most" : "below",
                        r.target * 100, met ? "met" : "NOT met");
            if (g_note.count(r.key)) std::printf("  %s\n", g_note[r.key].c_str());
        }
        if (sleep >= kOpenTarget / 2)
            std::printf("  (this machine charges %.0f us of CPU per wake-up before any work)\n",
                        sleep * kTick * 1e6);
    }
    return 0;
}
