#include "platform/Rfc2217.h"

#include <cctype>

namespace platform {
namespace rfc2217 {

// On the wire: 1 none, 2 odd, 3 even, 4 mark, 5 space (0 asks for the value).
uint8_t ParityToWire(uint8_t parity) { return parity <= 4 ? uint8_t(parity + 1) : 1; }
int ParityFromWire(uint8_t value) { return value >= 1 && value <= 5 ? value - 1 : -1; }

// On the wire: 1 one, 2 two, 3 one and a half.
uint8_t StopToWire(uint8_t stopBits) {
    switch (stopBits) {
        case 1: return 3;
        case 2: return 2;
        default: return 1;
    }
}
int StopFromWire(uint8_t value) {
    switch (value) {
        case 1: return 0;
        case 2: return 2;
        case 3: return 1;
        default: return -1;
    }
}

void AppendData(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
    out.reserve(out.size() + n + n / 64);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(data[i]);
        if (data[i] == IAC) out.push_back(IAC);
    }
}

void AppendOption(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    out.insert(out.end(), {IAC, verb, option});
}

void AppendSubcommand(std::vector<uint8_t>& out, uint8_t code, const uint8_t* value, size_t n) {
    out.insert(out.end(), {IAC, SB, OPT_COM_PORT});
    AppendData(out, &code, 1);
    AppendData(out, value, n);
    out.insert(out.end(), {IAC, SE});
}

void AppendSubcommand(std::vector<uint8_t>& out, uint8_t code, uint8_t value) {
    AppendSubcommand(out, code, &value, 1);
}

void AppendSubcommand32(std::vector<uint8_t>& out, uint8_t code, uint32_t value) {
    const uint8_t be[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    AppendSubcommand(out, code, be, 4);
}

void Decoder::Reset() {
    st_ = St::Data;
    sb_ = Event{};
    sbOverflow_ = false;
}

void Decoder::Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& data, std::vector<Event>& events) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        switch (st_) {
            case St::Data:
                if (b == IAC)
                    st_ = St::Iac;
                else
                    data.push_back(b);
                break;
            case St::Iac:
                if (b == IAC) {
                    data.push_back(IAC);
                    st_ = St::Data;
                } else if (b >= WILL) {
                    verb_ = b;
                    st_ = St::Verb;
                } else if (b == SB) {
                    st_ = St::SbOption;
                } else {
                    // NOP, GA, AYT, a stray SE ...: a command without argument.
                    Event e;
                    e.kind = Event::Command;
                    e.verb = b;
                    e.at = data.size();
                    events.push_back(std::move(e));
                    st_ = St::Data;
                }
                break;
            case St::Verb: {
                Event e;
                e.kind = Event::Option;
                e.at = data.size();
                e.verb = verb_;
                e.option = b;
                events.push_back(std::move(e));
                st_ = St::Data;
                break;
            }
            case St::SbOption:
                sb_ = Event{};
                sb_.kind = Event::Subnegotiation;
                sb_.option = b;
                sbOverflow_ = false;
                st_ = St::Sb;
                break;
            case St::Sb:
                if (b == IAC) {
                    st_ = St::SbIac;
                } else if (sb_.payload.size() < kMaxSubnegotiation) {
                    sb_.payload.push_back(b);
                } else {
                    sbOverflow_ = true;
                }
                break;
            case St::SbIac:
                if (b == IAC) {
                    if (sb_.payload.size() < kMaxSubnegotiation)
                        sb_.payload.push_back(IAC);
                    else
                        sbOverflow_ = true;
                    st_ = St::Sb;
                } else if (b == SE) {
                    sb_.at = data.size();
                    if (!sbOverflow_) events.push_back(std::move(sb_));
                    sb_ = Event{};
                    st_ = St::Data;
                } else {
                    // A subnegotiation cut off by another command: drop it and
                    // read the byte as the command it starts.
                    sb_ = Event{};
                    st_ = St::Iac;
                    --i;
                }
                break;
        }
    }
}

Negotiator::Negotiator(std::vector<uint8_t> local, std::vector<uint8_t> remote)
    : allowLocal_(std::move(local)), allowRemote_(std::move(remote)) {}

bool Negotiator::Allowed(const std::vector<uint8_t>& list, uint8_t option) const {
    for (uint8_t o : list)
        if (o == option) return true;
    return false;
}

void Negotiator::RequestLocal(uint8_t option, std::vector<uint8_t>& out) {
    if (local_[option] != No) return;
    local_[option] = WantYes;
    AppendOption(out, WILL, option);
}

void Negotiator::RequestRemote(uint8_t option, std::vector<uint8_t>& out) {
    if (remote_[option] != No) return;
    remote_[option] = WantYes;
    AppendOption(out, DO, option);
}

void Negotiator::Receive(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
    // DO/DONT are about this side's option, WILL/WONT about the peer's.
    const bool aboutLocal = verb == DO || verb == DONT;
    const bool enable = verb == DO || verb == WILL;
    State& s = aboutLocal ? local_[option] : remote_[option];
    bool& refused = aboutLocal ? localRefused_[option] : remoteRefused_[option];
    const uint8_t yes = aboutLocal ? WILL : DO, no = aboutLocal ? WONT : DONT;
    if (enable) {
        if (s == Yes) return;
        if (s == WantYes) {
            s = Yes;
            return;
        }
        if (Allowed(aboutLocal ? allowLocal_ : allowRemote_, option)) {
            s = Yes;
            AppendOption(out, yes, option);
        } else {
            AppendOption(out, no, option);
        }
    } else {
        if (s == No) return;
        const bool wasOn = s == Yes;
        s = No;
        if (!wasOn) refused = true;
        if (wasOn) AppendOption(out, no, option);
    }
}

bool ParseUrl(const std::string& url, std::string& host, uint16_t& port) {
    static const std::string scheme = "rfc2217://";
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
        host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        host = rest.substr(0, colon);
        if (host.find(':') != std::string::npos) return false;  // IPv6 needs brackets
    }
    if (host.empty()) return false;
    for (char c : host)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '@' || c == '?') return false;
    const std::string digits = rest.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    unsigned long v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = uint16_t(v);
    return true;
}

}  // namespace rfc2217
}  // namespace platform
