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
#include "platform/Host.h"
#include "platform/SerialDevice.h"
#include "platform/Tick.h"
#include "tools/cli/Cli.h"
#include "tools/cli/InputChecks.h"

namespace cli {

namespace {

constexpr uint32_t kPollPauseMs = 250;
// Firmware files are at most a few MiB; a larger one is logged without its hash.
constexpr uint64_t kMaxHashedBytes = 256u << 20;

const char kFirstStop[] =
    "Strg+C: die Station endet nach dem Chip in Arbeit (noch einmal Strg+C: bricht ihn ab)\n";
const char kSecondStop[] = "Strg+C: der Chip in Arbeit wird nach dem laufenden Schritt abgebrochen\n";

uint32_t MsSince(std::chrono::steady_clock::time_point start) {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count());
}

// Appends the board's record; false (said on stderr) when it could not be
// written: the line must not lose a board silently.
bool LogBoard(const TRun& run, const TJob& job, int code, uint32_t durationMs) {
    const Options& o = run.o;
    TBoardRecord r;
    r.TimeMs = NowUtcMs();
    r.Port = IniRec.ComNum;
    r.Device = platform::SerialDeviceTarget(platform::PortNumberOfName(TComPort::DeviceName(IniRec.ComNum)));
    r.Chip.ProductId = job.Chip.ProductId;
    if (job.Chip.Target >= 0 && job.Chip.Target < TargetTableSize)
        r.Chip.TargetName = Targets[job.Chip.Target].Name;
    if (job.Chip.UniqueId) r.Chip.UniqueId = HexBytes(job.Chip.UniqueId->data(), job.Chip.UniqueId->size());
    if (run.command.Needs(kFirmware)) {
        r.Firmware = o.file;
        if (job.ImageBytes) r.FirmwareSize = *job.ImageBytes;
        std::string bytes;
        if (platform::ReadRegularFile(o.file, kMaxHashedBytes, bytes) == platform::FileStatus::Ok)
            r.FirmwareSha256 = Sha256Hex(bytes);
    }
    r.Command = run.command.name;
    r.Serial = job.Serial.Given;
    r.Status = run.lastResult;
    r.ExitCode = code;
    r.DurationMs = durationMs;
    r.Tool = "brennwerk-cli " BRENNWERK_VERSION;
    r.Host = platform::HostName();
    std::string reason;
    if (platform::AppendLineLocked(*o.log, BoardRecordJson(r) + "\n", &reason)) return true;
    std::fprintf(stderr, "%s: Protokoll nicht geschrieben (%s)\n", o.log->c_str(), reason.c_str());
    return false;
}

void Say(const Options& o, const char* text) {
    if (o.progress == ProgressStyle::None) return;
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

TBoardId IdOf(const TJob& job) { return {job.Chip.ProductId, job.Chip.UniqueId}; }

// "1,2 s".
std::string Seconds(uint32_t ms) {
    const uint32_t tenths = (ms + 50) / 100;
    return Dec(tenths / 10) + "," + Dec(tenths % 10) + " s";
}

std::string PortLabel(const TRun& run) {
    return run.o.device ? *run.o.device : "COM " + Dec(IniRec.ComNum);
}

}  // namespace

std::string BoardLine(const std::string& port, size_t board, int code, const TJob& job, uint32_t ms,
                      const std::string& result) {
    std::string line = port + ": Chip " + Dec(int64_t(board)) +
                       (code == kExitOk ? " gut" : " fehlerhaft (Exit " + Dec(code) + ")");
    line += ", UID " + (job.Chip.UniqueId ? HexBytes(job.Chip.UniqueId->data(), job.Chip.UniqueId->size())
                                          : std::string("unbekannt"));
    line += ", Seriennummer " + (job.Serial.Given ? Dec(int64_t(*job.Serial.Given)) : std::string("keine"));
    return line + ", " + Seconds(ms) + ": " + result;
}

bool ParseBoardLine(const std::string& line, bool& passed) {
    const size_t at = line.find(": Chip ");
    if (at == std::string::npos) return false;
    size_t i = at + 7;
    const size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == digits) return false;
    if (line.compare(i, 5, " gut,") == 0) {
        passed = true;
        return true;
    }
    if (line.compare(i, 17, " fehlerhaft (Exit") == 0) {
        passed = false;
        return true;
    }
    return false;
}

int RunBoard(TRun& run, TJob& job, uint32_t& durationMs) {
    const Options& o = run.o;
    if (o.serialAt && o.serialFile) {
        job.Serial.Active = true;
        job.Serial.Address = *o.serialAt;
        job.Serial.File = *o.serialFile;
        job.Serial.Overwrite = o.serialOverwrite;
    }
    const auto start = std::chrono::steady_clock::now();
    int code = RunJob(run, job);
    durationMs = MsSince(start);
    if (o.log && !LogBoard(run, job, code, durationMs)) {
        run.logFailed = true;
        if (code == kExitOk) code = kExitFile;
    }
    return code;
}

TStation::TProbe TStation::Probe() {
    TComPort& port = run_.port;
    IniRec = run_.settings;  // the wiring as loaded, whatever the last board adopted
    if (!port.Opened() && !port.Open()) {
        port.Close();  // held by another program, gone, or its settings refused
        return TProbe::Silent;
    }
    bool sent = true;
    uint8_t answer = 0;
    if (presence_.Gone()) {
        // Any chip of the lists may be the next board.
        answer = ConnectBootloader(port, run_.lines, &sent, WaitsFor(&run_.facts, nullptr)) ? ACK : 0;
    } else {
        // A finished board may still be there: no reset, no boot line.
        port.Flush();
        answer = SyncBootloader(port, &sent);
    }
    if (!sent) {
        // The device has gone (an adapter on the board, a server that
        // dropped us): the next poll opens it anew.
        port.Close();
        return TProbe::Silent;
    }
    return answer == ACK ? TProbe::Fresh : answer == NACK ? TProbe::Synced : TProbe::Silent;
}

bool TStation::Pause() {
    for (uint32_t slept = 0; slept < kPollPauseMs; slept += 50) {
        if (platform::StopRequested()) return false;
        platform::Sleep(50);
    }
    return !platform::StopRequested();
}

int TStation::Run() {
    const Options& o = run_.o;
    // Said even with --quiet: it answers what the user just did.
    platform::SetStopNotices(kFirstStop, kSecondStop);
    platform::CatchStopSignals();
    run_.stopAt = 2;  // the first Ctrl+C lets the board in work finish
    int worst = kExitOk;
    Say(o, "warte auf Chip..");
    while (!platform::StopRequested()) {
        const TProbe probe = Probe();
        const uint32_t now = platform::GetTickCount();
        if (probe == TProbe::Silent) {
            const bool wasThere = !presence_.Gone();
            presence_.Silent(now);
            if (wasThere && presence_.Gone()) Say(o, "warte auf nächsten Chip..");
            Pause();
            continue;
        }
        if (probe == TProbe::Synced && !presence_.Gone()) {
            presence_.Answered(now);
            Pause();
            continue;
        }
        // A bootloader that started afresh, or an answer to a station
        // without a board: who is it?
        TJob job;
        job.Chip.Synced = true;  // the probe has just synchronised it
        IdentifyBoard(run_, job);
        const bool wasGone = presence_.Gone();
        if (!presence_.IsNew(IdOf(job), now)) {
            if (wasGone) Say(o, "derselbe Chip wie eben, nicht noch einmal: Chip entnehmen..");
            Pause();
            continue;
        }

        uint32_t ms = 0;
        const int code = RunBoard(run_, job, ms);
        boards_.emplace_back(code, ms);
        worst = std::max(worst, code);
        std::printf("%s\n", BoardLine(PortLabel(run_), boards_.size(), code, job, ms, run_.lastResult).c_str());
        std::fflush(stdout);
        presence_.Done(IdOf(job), platform::GetTickCount());
        if (run_.logFailed) {
            // Every further board would go unrecorded.
            Say(o, "Station beendet: ohne Protokoll kein weiterer Chip");
            break;
        }
        if (platform::StopRequested()) break;
        Say(o, "Chip entnehmen..");
        Pause();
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
    int code = PrepareRun(run);
    if (code < 0) code = CheckInputs(run);
    if (code >= 0) {
        // A run that could not start keeps its record all the same, where
        // the log can take it.
        if (o.log && !run.logFailed && !LogBoard(run, TJob(), code, 0) && code == kExitOk) code = kExitFile;
        return code;
    }
    if (o.repeat) return TStation(run).Run();
    TJob job;
    uint32_t ms = 0;
    return RunBoard(run, job, ms);
}

}  // namespace cli
