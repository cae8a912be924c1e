#pragma once
// A hostile RFC 2217 server behind the TCP seam, on a virtual clock in
// microseconds (installed as the platform's clock while the object lives).
//
// It agrees to the COM port option, sends `script`, and then `pattern` over
// and over at `serverPerMs` bytes per millisecond, until `horizonMs`, when it
// closes. Receiving costs the client time as well, `clientPerMs` bytes per
// millisecond: a server faster than that outruns a client that reads until
// the socket is empty, which then never comes back (until the horizon, so a
// wait that took that long shows as such instead of hanging the test).
// Sends from the client are taken while `sendRoom` lasts (-1: no limit).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Rfc2217.h"
#include "platform/TcpSocket.h"
#include "platform/Tick.h"

class FloodServer : public platform::Clock {
public:
    struct State {
        uint64_t nowUs = 0;
        std::vector<uint8_t> script{platform::rfc2217::IAC, platform::rfc2217::DO,
                                    platform::rfc2217::OPT_COM_PORT};
        std::vector<uint8_t> pattern;
        uint64_t serverPerMs = 32768, clientPerMs = 16384;
        uint64_t horizonMs = 5000;
        int64_t sendRoom = -1;
        uint64_t consumed = 0;      // bytes the client has received
        std::vector<uint8_t> sent;  // what the client sent

        uint64_t Produced() const {
            const uint64_t t = std::min(nowUs, horizonMs * 1000);
            return script.size() + (pattern.empty() ? 0 : t * serverPerMs / 1000);
        }
        uint64_t Waiting() const { return Produced() - consumed; }
        bool Closed() const { return nowUs >= horizonMs * 1000 && Waiting() == 0; }
        uint8_t At(uint64_t i) const {
            return i < script.size() ? script[i] : pattern[(i - script.size()) % pattern.size()];
        }
    };

    FloodServer() : state_(std::make_shared<State>()) { prev_ = platform::SetClock(this); }
    ~FloodServer() override { platform::SetClock(prev_); }
    FloodServer(const FloodServer&) = delete;
    FloodServer& operator=(const FloodServer&) = delete;

    State& state() { return *state_; }
    std::unique_ptr<platform::TcpConnection> Connection() { return std::make_unique<Conn>(state_); }

    uint32_t TickCount() override { return uint32_t(1000 + state_->nowUs / 1000); }
    void Sleep(uint32_t ms) override { state_->nowUs += uint64_t(ms ? ms : 1) * 1000; }
    uint32_t Now() { return TickCount(); }

private:
    class Conn : public platform::TcpConnection {
    public:
        explicit Conn(std::shared_ptr<State> s) : s_(std::move(s)) {}
        long Send(const uint8_t* data, size_t n) override {
            if (s_->sendRoom == 0) return 0;
            size_t k = n;
            if (s_->sendRoom > 0) k = std::min<size_t>(n, size_t(s_->sendRoom));
            if (s_->sendRoom > 0) s_->sendRoom -= int64_t(k);
            s_->sent.insert(s_->sent.end(), data, data + k);
            return long(k);
        }
        long Receive(uint8_t* buffer, size_t n) override {
            const uint64_t k = std::min<uint64_t>(n, s_->Waiting());
            if (k == 0) return s_->Closed() ? -1 : 0;
            for (uint64_t i = 0; i < k; ++i) buffer[i] = s_->At(s_->consumed + i);
            s_->consumed += k;
            s_->nowUs += k * 1000 / s_->clientPerMs;
            return long(k);
        }
        bool Wait(bool receive, bool send, uint32_t timeoutMs) override {
            auto ready = [&] {
                return (receive && (s_->Waiting() > 0 || s_->Closed())) || (send && s_->sendRoom != 0);
            };
            if (ready() || timeoutMs == 0) return ready();
            uint64_t stepUs = uint64_t(timeoutMs) * 1000;
            // The pattern's next byte, if it is still coming.
            if (receive && !s_->pattern.empty() && s_->nowUs < s_->horizonMs * 1000)
                stepUs = std::min<uint64_t>(stepUs, 1000 / s_->serverPerMs + 1);
            s_->nowUs += stepUs;
            return ready();
        }

    private:
        std::shared_ptr<State> s_;
    };

    std::shared_ptr<State> state_;
    platform::Clock* prev_ = nullptr;
};
