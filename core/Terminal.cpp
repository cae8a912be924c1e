#include "core/Terminal.h"

#include <algorithm>

#include "core/ComPort.h"

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t CharCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if (!IsContinuation(c)) ++n;
    return n;
}

}  // namespace

void TerminalFeed(std::string& line, const uint8_t* data, size_t count,
                  std::vector<std::string>& completed) {
    // The character count is kept as bytes arrive, so a long line full of
    // TABs is not counted again for each one.
    size_t chars = CharCount(line);
    auto complete = [&] {
        completed.push_back(std::move(line));
        line.clear();
        chars = 0;
    };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = data[i];
        if (b == 13) {
            complete();
            continue;
        }
        if (b == 9) {
            const size_t target = (chars | 7) + 1;
            line.append(target - chars, ' ');
            chars = target;
        } else if (b == 8) {
            if (line.empty()) continue;
            size_t end = line.size();
            while (end > 0 && IsContinuation(static_cast<unsigned char>(line[end - 1]))) --end;
            // A stray continuation byte at the very start counts as no
            // character; drop it with the rest.
            line.resize(end > 0 ? end - 1 : 0);
            if (chars > 0) --chars;
        } else if (b >= 0x80) {
            line += static_cast<char>(0xC0 | (b >> 6));
            line += static_cast<char>(0x80 | (b & 0x3F));
            ++chars;
        } else if (b >= 32) {
            line += static_cast<char>(b);
            ++chars;
        }
        if (chars >= kTerminalMaxLine) complete();
    }
}

size_t TerminalTake(TComPort& port, std::vector<uint8_t>& bytes) {
    const int32_t waiting = port.InCount();
    const size_t n = waiting <= 0 ? 0 : std::min(size_t(waiting), kTerminalTickBytes);
    bytes.resize(n);
    for (auto& b : bytes) b = port.ReadB();
    return n;
}
