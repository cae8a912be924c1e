// A production line: one JSON line per board and command (--log), serial
// numbers (the core applies them; set up here), and the station (--repeat)
// that runs the job on board after board.
#include "tools/cli/Station.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/BoardRecord.h"
#include "core/IniTargets.h"
#include "core/LoLevel.h"
#include "core/Sha256.h"
#include "core/TextUtil.h"
#include "platform/ConsoleIO.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/SerialDevice.h"
#include "platform/Tick.h"
#include "tools/cli/Cli.h"

namespace cli {

namespace {

constexpr uint32_t kPollPauseMs = 250;
// Firmware files are at most a few MiB; a larger one is logged without its hash.
constexpr uint64_t kMaxHashedBytes = 256u << 20;

uint32_t MsSince(std::chrono::steady_clock::time_point start) {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count());
}

// Appends the board's record; a log that cannot be written is said on
// stderr and turns a success into a file error (the line must not lose a
// board silently).
int LogBoard(const TRun& run, const TJob& job, int code, uint32_t durationMs) {
    const Options& o = run.o;
    TBoardRecord r;
    r.TimeMs = NowUtcMs();
    r.Port = IniRec.ComNum;
    r.Device = platform::SerialDevicePath(platform::PortNumberOfName(TComPort::DeviceName(IniRec.ComNum)));
    r.Chip.ProductId = job.Chip.ProductId;
    if (job.Chip.Target >= 0 && job.Chip.Target < TargetTableSize)
        r.Chip.TargetName = Targets[job.Chip.Target].Name;
    if (job.Chip.UniqueId) r.Chip.UniqueId = HexBytes(job.Chip.UniqueId->data(), job.Chip.UniqueId->size());
    if (run.command.Needs(kFirmware)) {
        r.Firmware = o.file;
        std::string bytes;
        if (platform::ReadRegularFile(o.file, kMaxHashedBytes, bytes) == platform::FileStatus::Ok) {
            r.FirmwareSize = bytes.size();
            r.FirmwareSha256 = Sha256Hex(bytes);
        }
    }
    r.Command = run.command.name;
    r.Serial = job.Serial.Given;
    r.Status = run.lastResult;
    r.ExitCode = code;
    r.DurationMs = durationMs;
    std::string reason;
    if (platform::AppendLineLocked(*o.log, BoardRecordJson(r) + "\n", &reason)) return code;
    std::fprintf(stderr, "%s: Protokoll nicht geschrieben (%s)\n", o.log->c_str(), reason.c_str());
    return code == kExitOk ? kExitFile : code;
}

void Say(const Options& o, const char* text) {
    if (o.progress == ProgressStyle::None) return;
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

}  // namespace

int RunBoard(TRun& run, bool synced, uint32_t& durationMs) {
    const Options& o = run.o;
    TJob job;
    job.Chip.Synced = synced;
    if (o.serialAt && o.serialFile) {
        job.Serial.Active = true;
        job.Serial.Address = *o.serialAt;
        job.Serial.File = *o.serialFile;
    }
    const auto start = std::chrono::steady_clock::now();
    int code = RunJob(run, job);
    durationMs = MsSince(start);
    if (o.log) code = LogBoard(run, job, code, durationMs);
    return code;
}

bool TStation::Probe() {
    TComPort& port = run_.port;
    IniRec = run_.settings;  // the wiring as loaded, whatever the last board adopted
    if (!port.Opened() && !port.Open()) return false;
    if (ConnectBootloader(port, run_.lines)) return true;
    // Perhaps the board took its adapter with it: the next poll opens the
    // port anew.
    port.Close();
    return false;
}

bool TStation::WaitForBoard(bool present) {
    for (;;) {
        if (platform::StopRequested()) return false;
        if (Probe() == present) return true;
        for (uint32_t slept = 0; slept < kPollPauseMs; slept += 50) {
            if (platform::StopRequested()) return false;
            platform::Sleep(50);
        }
    }
}

int TStation::Run() {
    const Options& o = run_.o;
    platform::CatchStopSignals();
    int worst = kExitOk;
    Say(o, "warte auf Chip..");
    bool waiting = WaitForBoard(true);
    while (waiting) {
        uint32_t ms = 0;
        const int code = RunBoard(run_, /*synced=*/true, ms);
        boards_.emplace_back(code, ms);
        worst = std::max(worst, code);
        std::fflush(stdout);
        if (platform::StopRequested()) break;
        Say(o, "Chip entnehmen..");
        if (!WaitForBoard(false)) break;
        Say(o, "warte auf nächsten Chip..");
        waiting = WaitForBoard(true);
    }

    // The summary; its last line is what a --ports table shows.
    const size_t passed = size_t(std::count_if(boards_.begin(), boards_.end(),
                                               [](const auto& b) { return b.first == kExitOk; }));
    uint64_t total = 0;
    uint32_t longest = 0, shortest = boards_.empty() ? 0 : UINT32_MAX;
    for (size_t i = 0; i < boards_.size(); ++i) {
        std::printf("Chip %zu: Exit %d, %u ms\n", i + 1, boards_[i].first, boards_[i].second);
        total += boards_[i].second;
        longest = std::max(longest, boards_[i].second);
        shortest = std::min(shortest, boards_[i].second);
    }
    std::string summary = "Chips: " + Dec(int64_t(boards_.size())) + ", gut: " + Dec(int64_t(passed)) +
                          ", fehlerhaft: " + Dec(int64_t(boards_.size() - passed));
    if (!boards_.empty())
        summary += ", je Chip " + Dec(int64_t(total / boards_.size())) + " ms (" + Dec(shortest) +
                   " bis " + Dec(longest) + " ms)";
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    return worst;
}

int RunBoards(const Options& o) {
    TRun run(o, CommandNamed(o.command));
    if (const int code = PrepareRun(run); code >= 0) {
        // A run that could not start keeps its record all the same.
        return o.log ? LogBoard(run, TJob(), code, 0) : code;
    }
    if (o.repeat) return TStation(run).Run();
    uint32_t ms = 0;
    return RunBoard(run, /*synced=*/false, ms);
}

}  // namespace cli
