// The terminal on the console: what the chip's application sends, line by
// line with the window's rules, and the keys to the chip.
#include "tools/cli/TerminalCmd.h"

#include <cstdio>
#include <string>

#include "core/ComPort.h"
#include "core/Go.h"
#include "core/IniSettings.h"
#include "core/Terminal.h"
#include "core/TextUtil.h"
#include "platform/ConsoleIO.h"
#include "platform/Tick.h"
#include "tools/cli/Cli.h"

namespace cli {

namespace {
constexpr uint8_t kQuitKey = 0x1D;  // Ctrl+]
constexpr uint8_t kSelectAllKey = 0x01;
constexpr uint32_t kPollMs = 5;  // the window's terminal timer
}  // namespace

bool KeyTranslator::Feed(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        if (b >= 0x80 && b <= 0xBF && need_ > 0) {
            code_ = (code_ << 6) | (b & 0x3Fu);
            if (--need_ == 0 && code_ <= 0xFF) out.push_back(uint8_t(code_));
            continue;
        }
        need_ = 0;
        if (b >= 0xC0 && b <= 0xF7) {
            need_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
            code_ = b & (b < 0xE0 ? 0x1Fu : b < 0xF0 ? 0x0Fu : 0x07u);
            continue;
        }
        if (b == kQuitKey) return false;
        if (b == kSelectAllKey) continue;
        if (b == '\r' || (b == '\n' && !keyboard_)) {
            out.push_back('\r');
            out.push_back('\n');
            continue;
        }
        // Everything else as it is; a stray byte 0x80..0xFF is taken as Latin-1.
        out.push_back(b);
    }
    return true;
}

int RunTerminal(TComPort& port, const Options& o, const TLinePlan& lines) {
    port.SetBaud(IniRec.LaberBaud);
    port.SetParity(0);
    if (!port.Open()) {
        std::fprintf(stderr, "COM %d: kann nicht geöffnet werden\n", port.Port());
        return kExitConnection;
    }
    StartApplication(port, lines);
    platform::CatchStopSignals();

    const bool screen = platform::IsTerminal(platform::Stream::Out);
    platform::RawKeyboard keyboard;
    KeyTranslator keys(keyboard.Active());
    if (o.progress != ProgressStyle::None && keyboard.Active())
        std::fprintf(stderr, "Strg+] beendet das Terminal\n");
    std::printf("Terminal %d baud\n", port.Baud());
    std::fflush(stdout);

    std::string line;
    std::vector<std::string> completed;
    std::vector<uint8_t> bytes, toSend;
    bool inputOpen = true;
    const uint32_t started = platform::GetTickCount();
    const uint32_t limitMs = o.seconds ? uint32_t(*o.seconds * 1000.0) : 0;
    for (;;) {
        if (platform::StopRequested()) break;
        if (o.seconds && platform::GetTickCount() - started >= limitMs) break;

        // A bounded share per round, so that a flood cannot keep the loop
        // from its time limit and its stop signals.
        if (TerminalTake(port, bytes) > 0) {
            completed.clear();
            TerminalFeed(line, bytes.data(), bytes.size(), completed);
            for (const std::string& l : completed)
                std::printf(screen ? "\r\033[K%s\n" : "%s\n", l.c_str());
            // On a screen the line still being received shows as it grows.
            if (screen) std::printf("\r\033[K%s", line.c_str());
            std::fflush(stdout);
        }

        if (inputOpen) {
            uint8_t in[256];
            const int got = platform::ReadInput(in, sizeof in, kPollMs);
            if (got < 0) {
                inputOpen = false;  // end of a piped input: keep listening
            } else if (got > 0) {
                toSend.clear();
                const bool goOn = keys.Feed(in, size_t(got), toSend);
                if (!toSend.empty()) port.WritePB(toSend.data(), uint32_t(toSend.size()));
                if (!goOn) break;
            }
        } else {
            port.WaitForData(kPollMs);
        }
    }
    if (!line.empty()) std::printf(screen ? "\r\033[K%s\n" : "%s\n", line.c_str());
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace cli
