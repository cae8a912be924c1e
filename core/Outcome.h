#pragma once
// What a device operation or a command ends with. Callers decide by the
// kind of failure, never by the text: the text is what the user sees.
#include <cstdint>
#include <optional>
#include <string>

// What stopped it; None when it did what it was asked.
enum class TFailure {
    None,
    File,        // firmware or output file missing, unreadable or refused
    Connection,  // the bootloader did not answer the synchronisation
    Chip,        // the chip refused a command or did not answer in time
    Mismatch,    // verify found a difference, or the chip is not blank
    Stopped,     // the user stopped it (the status line's StopRequested)
    // What was asked does not fit the chip (flash start plus length past
    // 4 GiB, a range or an address outside its flash, a layout that cannot
    // be, an option field it does not have); nothing was changed on it.
    Range,
};

struct TOutcome {
    TFailure Failure = TFailure::None;
    // The final text, as the status line shows it.
    std::string Text;
    // Where it stopped, in the numbers its texts show (an offset from the
    // flash start, or an address where the texts give addresses): the
    // differing byte, the failed or stopped block, the last byte done.
    // Empty when it ended before its first block.
    std::optional<uint32_t> Position;
    // The command got as far as the point after which the window starts
    // the application (when IniRec.Appstart is 1), whatever its result.
    bool Finished = false;

    bool Ok() const { return Failure == TFailure::None; }
};

inline TOutcome Failed(TFailure failure, std::string text,
                       std::optional<uint32_t> position = std::nullopt) {
    return {failure, std::move(text), position, false};
}
inline TOutcome Succeeded(std::string text, std::optional<uint32_t> position = std::nullopt) {
    return {TFailure::None, std::move(text), position, false};
}
