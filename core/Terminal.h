#pragma once
// The terminal's line rules, bytes in and lines out. `line` is the line still
// being received (UTF-8); each byte changes it, and a CR completes it: the
// completed line is appended to `completed` and `line` starts empty.
//
// CR completes the line; TAB pads with blanks to the next multiple of 8
// characters (always 1 to 8 blanks); BS removes the last character, if any;
// the bytes 32 to 255 are the characters U+0020 to U+00FF (Latin-1, so 0xE4
// is 'ä' and 0x80 is U+0080); every other control byte, LF among them, is
// dropped. Lengths count characters, not UTF-8 bytes.
//
// A line that reaches kTerminalMaxLine characters is completed as if a CR
// had come: a sender that never sends CR (LF-only line ends, binary data)
// would otherwise grow one line without end, and the window, which shows
// the growing line at every tick, would slow to a halt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kTerminalMaxLine = 4096;

void TerminalFeed(std::string& line, const uint8_t* data, size_t count,
                  std::vector<std::string>& completed);

class TComPort;

// Most bytes one terminal tick takes from the port. Nine times what the
// line brings in a 5 ms tick at 921600 baud, so a stream never falls
// behind; a sender faster than that (a flood over the network) leaves the
// rest waiting for the next tick instead of holding this one, its timer and
// its stop signals for good.
constexpr size_t kTerminalTickBytes = 4096;

// What one tick takes: `bytes` becomes the next waiting bytes, up to
// kTerminalTickBytes of them; returns their count.
size_t TerminalTake(TComPort& port, std::vector<uint8_t>& bytes);
