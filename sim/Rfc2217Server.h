#pragma once
// The virtual chip behind a Telnet server with the COM port control of
// RFC 2217, in real time. One host at a time: while one is connected,
// further connections are accepted and closed at once, unless the host has
// been silent for the idle limit (a minute): then it is dropped and the new
// one served, so a host that went away without closing cannot hold the port
// for ever. What waits to be sent to the host is capped: beyond
// kMaxBuffered the chip's bytes are lost, as on a serial server whose
// buffer is full, and answers are not given. The host's bytes are read
// only while the chip's wire has room for them, so that a host that sends
// faster than the line carries waits. SET-CONTROL moves DTR
// and RTS, and the chip's reset and boot pins follow them as its
// configuration wires them. The lines stay as the last host left them (both
// off at the start), as on a serial server that keeps its port open; with
// SetLinesFollowConnection a connection raises both and its end drops them,
// as a serial driver does on open and close.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/ChipModel.h"
#include "sim/Serving.h"

namespace sim {

// Misbehaviour of the server itself, for clients' tests.
struct ServerFaults {
    // Telnet commands between the chip's bytes: before every Nth byte a NOP,
    // a modem-state notice or an unasked WILL, in turn (0: off).
    int strayEvery = 0;
    // The connection is cut once the host has sent this many data bytes
    // (-1: never). Once only; the next connection is served normally.
    int64_t dropAfterHostBytes = -1;
};

class Rfc2217Server {
public:
    Rfc2217Server(ChipModel& chip, bool verbose);
    ~Rfc2217Server();
    Rfc2217Server(const Rfc2217Server&) = delete;
    Rfc2217Server& operator=(const Rfc2217Server&) = delete;

    // Listens on addr:port; port 0 takes a free one.
    bool Listen(const std::string& addr, uint16_t port, std::string& error);
    uint16_t Port() const { return port_; }
    // "rfc2217://ADDR:PORT" (a wildcard address as 127.0.0.1).
    std::string Url() const;
    ServerFaults& Fault() { return faults_; }
    void SetLinesFollowConnection(bool follow) { follow_ = follow; }

    static constexpr size_t kMaxBuffered = sim::kMaxBuffered;
    static constexpr uint32_t kDefaultIdleMs = 60000;
    void SetIdleLimit(uint32_t ms) { idleUs_ = Micros(ms) * 1000u; }
    // The most that ever waited for a host (for tests; read once Run is over).
    size_t PeakBuffered() const { return peakBuffered_; }

    // Serves until `stop` returns true (asked at least every 50 ms and after
    // every signal), or the host goes and exitOnClose is set.
    void Run(const std::function<bool()>& stop, bool exitOnClose);

private:
    struct Client;
    void Accept();
    void DropClient(const char* why);
    void ReadClient();
    void Subcommand(const std::vector<uint8_t>& payload, std::vector<uint8_t>& answer);
    // Queues a whole message for the host, or nothing when it would pass the cap.
    void Queue(const std::vector<uint8_t>& message);
    void ApplyLine();
    void Encode(const std::vector<ChipModel::OutByte>& bytes);
    bool FlushClient();
    Micros Now() const;

    // The line as the host last set it; kept across connections, as a
    // device's settings are. Parity and stop bits in LineSettings codes.
    struct LineState {
        uint32_t baud = 9600;
        uint8_t dataSize = 8;
        uint8_t parity = 0;
        uint8_t stop = 0;
    };

    ChipModel& chip_;
    ServerLog log_;
    LineState line_;
    bool dtr_ = false, rts_ = false;
    bool follow_ = false;
    ServerFaults faults_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::string addr_;
    Micros t0_ = 0;
    Client* client_ = nullptr;
    uint64_t strayCount_ = 0;
    Micros idleUs_ = Micros(kDefaultIdleMs) * 1000u;
    size_t peakBuffered_ = 0;
};

}  // namespace sim
