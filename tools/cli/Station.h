#pragma once
// A production line (--log, --serial-at, --repeat): the job once with its
// record, or the station that runs it on board after board.
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/cli/Run.h"

namespace cli {

// The station tells the next board by the synchronisation: after a board it
// first waits until the port gets no answer (the board was taken away; a
// port that cannot be opened counts as no answer), and only then takes the
// next answer as a new board. So a board that stays on the adapter, passed
// or failed, is never programmed twice.
//
// It loads the settings once and keeps its port open while boards answer.
// The synchronisation that found a board is the board's job's: the job
// does not reset and synchronise the chip again.
class TStation {
public:
    explicit TStation(TRun& run) : run_(run) {}
    // Board after board until Ctrl+C, then the summary; the highest exit code.
    int Run();

private:
    // Polls until the bootloader answers (`present`) or stops answering;
    // false when Ctrl+C came first.
    bool WaitForBoard(bool present);
    // One synchronisation on the kept port: true when the bootloader answered.
    bool Probe();

    TRun& run_;
    std::vector<std::pair<int, uint32_t>> boards_;  // exit code, milliseconds
};

// The job on the board now on the port, with its record when --log is
// given; `synced`: the bootloader on the port has just answered.
int RunBoard(TRun& run, bool synced, uint32_t& durationMs);

}  // namespace cli
