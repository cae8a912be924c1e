#pragma once
// A production line (--log, --serial-at, --repeat): the job once with its
// record, or the station that runs it on board after board.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/cli/BoardPresence.h"
#include "tools/cli/Run.h"

namespace cli {

// The station keeps its port open and polls it about every 250 ms:
// - with no board on it (before the first, and once the last counts as
//   taken away) it connects as every command does: boot line to the
//   bootloader, a reset pulse, the synchronisation;
// - while a finished board waits to be taken away it sends the
//   synchronisation byte alone and leaves both lines as the job left them.
//   A bootloader that the station left synchronised refuses the byte
//   (NACK): the same board, nothing more is asked. One that answers ACK has
//   started afresh (a reset, a power cycle, another board): it is
//   identified (Get ID, unique ID) to tell which.
// TBoardPresence decides from what the polls found; a new board's job goes
// on on the synchronisation that found it.
class TStation {
public:
    explicit TStation(TRun& run) : run_(run) {}
    // Board after board until Ctrl+C, then the summary; the highest exit code.
    int Run();

private:
    enum class TProbe { Silent, Fresh, Synced };
    TProbe Probe();
    // The pause between two polls; false when Ctrl+C came.
    bool Pause();

    TRun& run_;
    TBoardPresence presence_;
    std::vector<std::pair<int, uint32_t>> boards_;  // exit code, milliseconds
};

// The job on the board now on the port, with its record when --log is
// given. `job` may hold what the station found out already (the chip, a
// synchronised bootloader).
int RunBoard(TRun& run, TJob& job, uint32_t& durationMs);

// A board's result line, printed on stdout as soon as the board is done:
// "COM 1: Chip 3 gut, UID 3A0031000B51333238373237, Seriennummer 1002, 4,2 s: <final text>",
// failed: "... Chip 3 fehlerhaft (Exit 5), ...".
std::string BoardLine(const std::string& port, size_t board, int code, const TJob& job, uint32_t ms,
                      const std::string& result);
// Whether `line` (after "<port>: ") is such a line, and whether it passed.
bool ParseBoardLine(const std::string& line, bool& passed);

}  // namespace cli
