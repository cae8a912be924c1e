#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/LineSequence.h"

class TComPort;

namespace cli {

struct Options;

// The keys typed on the console, turned into the bytes the window's terminal
// sends: Enter as CR LF, Ctrl+A not at all (the window selects lines with
// it), characters up to U+00FF as one byte (console input is UTF-8),
// characters above that dropped. From a pipe or file (`keyboard` false) an
// LF is a line end and sent as CR LF too. Ctrl+] ends the terminal.
class KeyTranslator {
public:
    explicit KeyTranslator(bool keyboard) : keyboard_(keyboard) {}
    // Appends the bytes to send; false when Ctrl+] came (bytes after it are
    // not looked at).
    bool Feed(const uint8_t* data, size_t n, std::vector<uint8_t>& out);

private:
    bool keyboard_;
    uint32_t code_ = 0;
    int need_ = 0;
};

// At the terminal baud rate without parity, the chip restarted into its
// application (by `lines`' leave sequence where it has one); runs until
// Ctrl+], a stop signal or --seconds.
int RunTerminal(TComPort& port, const Options& options, const TLinePlan& lines);

}  // namespace cli
