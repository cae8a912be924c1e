#pragma once
// How the station tells one board from the next: by the chip's unique ID
// where it can be read, else by how long the port has been silent.
#include <cstdint>
#include <optional>

#include "core/ChipRegisters.h"

namespace cli {

// A board counts as taken away only after both: no answer for this long,
// and this many polls in a row without one. A board that stalls, or a port
// that another program holds for a moment, is not a new board.
constexpr uint32_t kGoneAfterMs = 1500;
constexpr int kGoneAfterPolls = 3;

// Who a board is, as far as its chip told.
struct TBoardId {
    std::optional<uint16_t> ProductId;
    std::optional<TUniqueId> UniqueId;
};

class TBoardPresence {
public:
    // The job on a board has ended at `now`: from now on the station waits
    // for that board to go.
    void Done(const TBoardId& id, uint32_t now);
    // A poll at `now` got no answer (or could not open the port).
    void Silent(uint32_t now);
    // A poll at `now` got an answer that can only come from the board done:
    // its bootloader is still synchronised.
    void Answered(uint32_t now);
    // No board done yet, or the last one has been silent long enough to
    // count as taken away.
    bool Gone() const { return gone_; }
    // A chip identified after an answer at `now`: whether it is a new
    // board. The same unique ID is the same board however long it was
    // silent; another unique ID or product ID is a new one at once (a swap
    // faster than the poll); without both IDs, it is new only once the
    // board done counts as gone. A board that is not new counts as there.
    bool IsNew(const TBoardId& id, uint32_t now);

private:
    bool haveBoard_ = false;
    TBoardId board_;
    bool gone_ = true;
    uint32_t lastAnswer_ = 0;
    int silentPolls_ = 0;
};

}  // namespace cli
