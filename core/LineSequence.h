#pragma once
// The user's own reset and boot wiring for one run: a sequence of line
// steps that takes the place of the reset/boot codes where the bootloader
// is entered (the synchronisation) or left (the application start).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TComPort;

struct TLineStep {
    enum Kind { Dtr, Rts, Break, Wait };
    Kind What = Wait;
    // Dtr, Rts: 1 the line asserted, 0 released; Break, Wait: milliseconds.
    uint32_t Value = 0;
};
using TLineSequence = std::vector<TLineStep>;

// A sequence is short; a wait or a break longer than this is a typing error.
constexpr size_t kMaxLineSteps = 32;
constexpr uint32_t kMaxLineStepMs = 10000;

// "rts=1,dtr=1,wait=20,dtr=0,wait=100": steps dtr=0|1, rts=0|1, break=MS,
// wait=MS (MS decimal, 0 to kMaxLineStepMs), separated by commas, names in
// any letter case, no blanks. False for anything else (also an empty
// sequence or more than kMaxLineSteps steps), with the step at fault in
// `bad` (the whole text when the count is wrong).
bool ParseLineSequence(const std::string& text, TLineSequence& steps, std::string& bad);
// The sequence as ParseLineSequence reads it.
std::string LineSequenceText(const TLineSequence& steps);

// Drives the steps in order on the port: a break holds the transmit line
// for its milliseconds, a wait lets them pass on the tick counter. On a
// closed port the line steps do nothing and the time still passes.
void RunLineSequence(TComPort& port, const TLineSequence& steps);

// The sequences of one job. Enter replaces the reset/boot part of the
// synchronisation (boot line, reset pulse and the settling time after it),
// Leave the application start by reset; without them the codes of the
// settings drive the lines.
struct TLinePlan {
    std::optional<TLineSequence> Enter;
    std::optional<TLineSequence> Leave;
};
