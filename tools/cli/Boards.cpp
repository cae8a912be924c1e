// A production line: one JSON line per board and command (--log), serial
// numbers (the core applies them; set up here), and the station (--repeat)
// that runs the job on board after board.
//
// The station tells the next board by the synchronisation: after a board it
// first waits until the port gets no answer (the board was taken away; a
// port that cannot be opened counts as no answer), and only then takes the
// next answer as a new board. So a board that stays on the adapter, passed
// or failed, is never programmed twice.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/BoardRecord.h"
#include "core/ComPort.h"
#include "core/IniSettings.h"
#include "core/LoLevel.h"
#include "core/IniTargets.h"
#include "core/Job.h"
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

std::string lastResult;

bool HasFirmware(const std::string& command) {
    return command == "program" || command == "verify" || command == "auto";
}

uint32_t MsSince(std::chrono::steady_clock::time_point start) {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count());
}

// Appends the board's record; a log that cannot be written is said on
// stderr and turns a success into a file error (the line must not lose a
// board silently).
int LogBoard(const Options& o, const TJob& job, int code, uint32_t durationMs) {
    TBoardRecord r;
    r.TimeMs = NowUtcMs();
    r.Port = IniRec.ComNum;
    r.Device = platform::SerialDevicePath(platform::PortNumberOfName(TComPort::DeviceName(IniRec.ComNum)));
    r.Chip.ProductId = job.Chip.ProductId;
    if (job.Chip.Target >= 0 && job.Chip.Target < TargetTableSize)
        r.Chip.TargetName = Targets[job.Chip.Target].Name;
    if (job.Chip.UniqueId) r.Chip.UniqueId = HexBytes(job.Chip.UniqueId->data(), job.Chip.UniqueId->size());
    if (HasFirmware(o.command)) {
        r.Firmware = o.file;
        std::string bytes;
        if (platform::ReadRegularFile(o.file, kMaxHashedBytes, bytes) == platform::FileStatus::Ok) {
            r.FirmwareSize = bytes.size();
            r.FirmwareSha256 = Sha256Hex(bytes);
        }
    }
    r.Command = o.command;
    r.Serial = job.Serial.Given;
    r.Status = lastResult;
    r.ExitCode = code;
    r.DurationMs = durationMs;
    std::string reason;
    if (platform::AppendLineLocked(*o.log, BoardRecordJson(r) + "\n", &reason)) return code;
    std::fprintf(stderr, "%s: Protokoll nicht geschrieben (%s)\n", o.log->c_str(), reason.c_str());
    return code == kExitOk ? kExitFile : code;
}

// The job on the board now on the port, with its record.
int RunOneBoard(const Options& o, uint32_t& durationMs) {
    TJob job;
    if (o.serialAt && o.serialFile) {
        job.Serial.Active = true;
        job.Serial.Address = *o.serialAt;
        job.Serial.File = *o.serialFile;
    }
    lastResult.clear();
    const auto start = std::chrono::steady_clock::now();
    int code = RunOnePort(o, job);
    durationMs = MsSince(start);
    if (o.log) code = LogBoard(o, job, code, durationMs);
    return code;
}

void Say(const Options& o, const char* text) {
    if (o.progress == ProgressStyle::None) return;
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

// Polls until the bootloader answers (`present`) or stops answering; false
// when Ctrl+C came first.
bool WaitForBoard(const Options& o, bool present) {
    Options probe = o;
    probe.command = kProbeCommand;
    probe.progress = ProgressStyle::None;
    for (;;) {
        if (platform::StopRequested()) return false;
        TJob job;
        const bool answered = RunOnePort(probe, job) == kExitOk;
        if (answered == present) return true;
        for (uint32_t slept = 0; slept < kPollPauseMs; slept += 50) {
            if (platform::StopRequested()) return false;
            platform::Sleep(50);
        }
    }
}

int RunStation(const Options& o) {
    platform::CatchStopSignals();
    std::vector<std::pair<int, uint32_t>> boards;  // exit code, milliseconds
    int worst = kExitOk;
    Say(o, "warte auf Chip..");
    bool waiting = WaitForBoard(o, true);
    while (waiting) {
        uint32_t ms = 0;
        const int code = RunOneBoard(o, ms);
        boards.emplace_back(code, ms);
        worst = std::max(worst, code);
        std::fflush(stdout);
        if (platform::StopRequested()) break;
        Say(o, "Chip entnehmen..");
        if (!WaitForBoard(o, false)) break;
        Say(o, "warte auf nächsten Chip..");
        waiting = WaitForBoard(o, true);
    }

    // The summary; its last line is what a --ports table shows.
    const size_t passed = size_t(std::count_if(boards.begin(), boards.end(),
                                               [](const auto& b) { return b.first == kExitOk; }));
    uint64_t total = 0;
    uint32_t longest = 0, shortest = boards.empty() ? 0 : UINT32_MAX;
    for (size_t i = 0; i < boards.size(); ++i) {
        std::printf("Chip %zu: Exit %d, %u ms\n", i + 1, boards[i].first, boards[i].second);
        total += boards[i].second;
        longest = std::max(longest, boards[i].second);
        shortest = std::min(shortest, boards[i].second);
    }
    std::string summary = "Chips: " + Dec(int64_t(boards.size())) + ", gut: " + Dec(int64_t(passed)) +
                          ", fehlerhaft: " + Dec(int64_t(boards.size() - passed));
    if (!boards.empty())
        summary += ", je Chip " + Dec(int64_t(total / boards.size())) + " ms (" + Dec(shortest) +
                   " bis " + Dec(longest) + " ms)";
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    return worst;
}

}  // namespace

void NoteResult(const std::string& text) { lastResult = text; }

int ProbeBoard(TComPort& port) {
    if (!port.Open()) return kExitConnection;
    return ConnectBootloader(port) ? kExitOk : kExitConnection;
}

int RunBoards(const Options& o) {
    if (o.repeat) return RunStation(o);
    uint32_t ms = 0;
    return RunOneBoard(o, ms);
}

}  // namespace cli
