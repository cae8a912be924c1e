#pragma once
// Telnet with the COM port control option of RFC 2217: the byte-level codec,
// the option negotiation and the rfc2217://HOST:PORT addresses. No OS calls;
// the client device (SerialDevice_rfc2217.cpp) and brennwerk-sim's server
// both build on it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace rfc2217 {

// Telnet commands (RFC 854).
constexpr uint8_t SE = 240, NOP = 241, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254,
                  IAC = 255;
// Options.
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_COM_PORT = 44;

// COM port subcommands, client to server; the server answers with the same
// code + SERVER_OFFSET.
enum : uint8_t {
    SIGNATURE = 0,
    SET_BAUDRATE = 1,
    SET_DATASIZE = 2,
    SET_PARITY = 3,
    SET_STOPSIZE = 4,
    SET_CONTROL = 5,
    NOTIFY_LINESTATE = 6,
    NOTIFY_MODEMSTATE = 7,
    FLOWCONTROL_SUSPEND = 8,
    FLOWCONTROL_RESUME = 9,
    SET_LINESTATE_MASK = 10,
    SET_MODEMSTATE_MASK = 11,
    PURGE_DATA = 12,
};
constexpr uint8_t SERVER_OFFSET = 100;

// SET-CONTROL values for the break state and the modem lines.
constexpr uint8_t CONTROL_BREAK_ON = 5, CONTROL_BREAK_OFF = 6, CONTROL_DTR_ON = 8, CONTROL_DTR_OFF = 9,
                  CONTROL_RTS_ON = 11, CONTROL_RTS_OFF = 12;
// PURGE-DATA values.
constexpr uint8_t PURGE_RECEIVE = 1, PURGE_TRANSMIT = 2, PURGE_BOTH = 3;
// NOTIFY-MODEMSTATE bits.
constexpr uint8_t MODEM_DELTA_CTS = 0x01, MODEM_DELTA_DSR = 0x02, MODEM_TRAIL_RI = 0x04,
                  MODEM_DELTA_CD = 0x08;

// Parity and stop bits between RFC 2217 and the codes of LineSettings
// (parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop 0 one, 1 one and a
// half, 2 two). The *FromWire functions return -1 for values they do not know.
uint8_t ParityToWire(uint8_t parity);
int ParityFromWire(uint8_t value);
uint8_t StopToWire(uint8_t stopBits);
int StopFromWire(uint8_t value);

// Appends data bytes with every 0xFF doubled.
void AppendData(std::vector<uint8_t>& out, const uint8_t* data, size_t n);
// IAC verb option.
void AppendOption(std::vector<uint8_t>& out, uint8_t verb, uint8_t option);
// IAC SB COM-PORT-OPTION code value... IAC SE, the value escaped.
void AppendSubcommand(std::vector<uint8_t>& out, uint8_t code, const uint8_t* value, size_t n);
void AppendSubcommand(std::vector<uint8_t>& out, uint8_t code, uint8_t value);
void AppendSubcommand32(std::vector<uint8_t>& out, uint8_t code, uint32_t value);

// Splits a Telnet byte stream into data and commands. Feed it whatever
// arrives, in pieces of any size; a command cut between two pieces is
// completed by the next one.
class Decoder {
public:
    struct Event {
        enum Kind { Option, Subnegotiation, Command };
        Kind kind = Command;
        uint8_t verb = 0;     // Option: WILL/WONT/DO/DONT; Command: the command byte
        uint8_t option = 0;   // Option and Subnegotiation: the option
        std::vector<uint8_t> payload;  // Subnegotiation: the bytes after the option, unescaped
        size_t at = 0;  // where it sat: the size of the data output when it ended
    };
    // Longest subnegotiation kept; longer ones are dropped whole, as nonsense.
    static constexpr size_t kMaxSubnegotiation = 256;

    // Data bytes go to `data`, commands to `events`, both appended in order.
    void Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& data, std::vector<Event>& events);
    // Back to the start of a stream (a new connection).
    void Reset();

private:
    enum class St { Data, Iac, Verb, SbOption, Sb, SbIac };
    St st_ = St::Data;
    uint8_t verb_ = 0;
    Event sb_{};
    bool sbOverflow_ = false;
};

// One side's view of the Telnet options (a reduced RFC 1143: requests are
// answered once, repeated ones are not echoed, so two ends never loop).
class Negotiator {
public:
    // Options this side will enable for itself (WILL) and let the peer enable (DO).
    Negotiator(std::vector<uint8_t> local, std::vector<uint8_t> remote);

    // Asks to enable an option here (WILL) or at the peer (DO); appends the request.
    void RequestLocal(uint8_t option, std::vector<uint8_t>& out);
    void RequestRemote(uint8_t option, std::vector<uint8_t>& out);
    // Handles a received WILL/WONT/DO/DONT; appends the answer, if any.
    void Receive(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);

    bool LocalOn(uint8_t option) const { return local_[option] == Yes; }
    bool RemoteOn(uint8_t option) const { return remote_[option] == Yes; }
    // The peer refused what we asked for (or never can do it).
    bool LocalRefused(uint8_t option) const { return localRefused_[option]; }
    bool RemoteRefused(uint8_t option) const { return remoteRefused_[option]; }

private:
    enum State : uint8_t { No, Yes, WantYes };
    bool Allowed(const std::vector<uint8_t>& list, uint8_t option) const;

    std::vector<uint8_t> allowLocal_, allowRemote_;
    State local_[256] = {}, remote_[256] = {};
    bool localRefused_[256] = {}, remoteRefused_[256] = {};
};

// "rfc2217://HOST:PORT" (the scheme in any letter case; HOST a name, an IPv4
// address or an IPv6 address in brackets; PORT 1..65535; a final "/" is
// allowed). False for anything else.
bool ParseUrl(const std::string& url, std::string& host, uint16_t& port);

}  // namespace rfc2217
}  // namespace platform
