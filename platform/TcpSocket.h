#pragma once
// A TCP connection as the RFC 2217 client needs it: non-blocking sends and
// receives and a bounded wait. One implementation per OS.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class TcpConnection {
public:
    virtual ~TcpConnection() = default;
    // Takes what the OS accepts now, without blocking: the count (0 when its
    // buffer is full), or -1 when the connection is broken.
    virtual long Send(const uint8_t* data, size_t n) = 0;
    // Takes what has arrived, without blocking: the count, 0 when nothing
    // waits, -1 when the peer has closed or the connection is broken.
    virtual long Receive(uint8_t* buffer, size_t n) = 0;
    // Waits up to timeoutMs for something to read (or the close) when
    // `receive` is set, and for room to send when `send` is set. True when
    // one of them is ready (a broken connection counts as ready).
    virtual bool Wait(bool receive, bool send, uint32_t timeoutMs) = 0;
    // The socket, for an event loop to watch; -1 when there is none.
    virtual intptr_t Handle() const { return -1; }
};

// Connects to host:port (a name or a numeric address) within timeoutMs, with
// Nagle's delay switched off: a protocol of small frames cannot wait for it.
// nullptr on failure, with the reason in `error`.
std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                          std::string& error);

}  // namespace platform
