#include "core/LineSequence.h"

#include <cctype>

#include "core/ComPort.h"
#include "platform/Tick.h"

namespace {

void Lower(std::string& s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
}

// Decimal digits only, at most kMaxLineStepMs.
bool ParseMs(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 5) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint32_t(c - '0');
    }
    return value <= kMaxLineStepMs;
}

bool ParseStep(std::string step, TLineStep& out) {
    Lower(step);
    const size_t eq = step.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = step.substr(0, eq), value = step.substr(eq + 1);
    if (name == "dtr" || name == "rts") {
        if (value != "0" && value != "1") return false;
        out.What = name == "dtr" ? TLineStep::Dtr : TLineStep::Rts;
        out.Value = value == "1" ? 1 : 0;
        return true;
    }
    if (name == "break" || name == "wait") {
        out.What = name == "break" ? TLineStep::Break : TLineStep::Wait;
        return ParseMs(value, out.Value);
    }
    return false;
}

}  // namespace

bool ParseLineSequence(const std::string& text, TLineSequence& steps, std::string& bad) {
    steps.clear();
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        const std::string step = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        TLineStep s;
        if (!ParseStep(step, s)) {
            bad = step;
            steps.clear();
            return false;
        }
        steps.push_back(s);
        if (steps.size() > kMaxLineSteps) {
            bad = text;
            steps.clear();
            return false;
        }
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

std::string LineSequenceText(const TLineSequence& steps) {
    std::string text;
    for (const TLineStep& s : steps) {
        if (!text.empty()) text += ',';
        switch (s.What) {
            case TLineStep::Dtr: text += "dtr="; break;
            case TLineStep::Rts: text += "rts="; break;
            case TLineStep::Break: text += "break="; break;
            case TLineStep::Wait: text += "wait="; break;
        }
        text += std::to_string(s.Value);
    }
    return text;
}

void RunLineSequence(TComPort& port, const TLineSequence& steps) {
    for (const TLineStep& s : steps) {
        switch (s.What) {
            case TLineStep::Dtr: port.AssignDTR(s.Value != 0); break;
            case TLineStep::Rts: port.AssignRTS(s.Value != 0); break;
            case TLineStep::Break:
                port.AssignBreak(true);
                platform::DelayMs(s.Value);
                port.AssignBreak(false);
                break;
            case TLineStep::Wait: platform::DelayMs(s.Value); break;
        }
    }
}
