#include "tools/cli/BoardPresence.h"

namespace cli {

void TBoardPresence::Done(const TBoardId& id, uint32_t now) {
    haveBoard_ = true;
    board_ = id;
    Answered(now);
}

void TBoardPresence::Silent(uint32_t now) {
    if (silentPolls_ < kGoneAfterPolls) ++silentPolls_;
    // Differences of the wrapping tick counter.
    if (haveBoard_ && silentPolls_ >= kGoneAfterPolls && now - lastAnswer_ >= kGoneAfterMs) gone_ = true;
}

void TBoardPresence::Answered(uint32_t now) {
    gone_ = !haveBoard_;
    lastAnswer_ = now;
    silentPolls_ = 0;
}

bool TBoardPresence::IsNew(const TBoardId& id, uint32_t now) {
    bool isNew;
    if (!haveBoard_)
        isNew = true;
    else if (id.UniqueId && board_.UniqueId)
        isNew = *id.UniqueId != *board_.UniqueId;
    else if (id.ProductId && board_.ProductId && *id.ProductId != *board_.ProductId)
        isNew = true;
    else
        isNew = gone_;
    if (!isNew) Answered(now);
    return isNew;
}

}  // namespace cli
