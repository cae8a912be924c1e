#include "sim/Rfc2217Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Rfc2217.h"

namespace sim {

namespace r = platform::rfc2217;

namespace {

// Receives from the host per turn of the loop: a host that sends without
// pause cannot keep the server from the chip's output and its stop check.
constexpr int kReadsPerTurn = 4;

}  // namespace

struct Rfc2217Server::Client {
    explicit Client(int s)
        : fd(s),
          neg({r::OPT_BINARY, r::OPT_SGA, r::OPT_ECHO},
              {r::OPT_BINARY, r::OPT_SGA, r::OPT_COM_PORT}) {}
    ~Client() { close(fd); }
    int fd;
    r::Decoder decoder;
    r::Negotiator neg;
    std::vector<uint8_t> out;  // encoded, not yet taken by the socket
    int64_t hostBytes = 0;
    Micros lastHeard = RealTimeUs();  // when the host last sent anything
};

Rfc2217Server::Rfc2217Server(ChipModel& chip, bool verbose) : chip_(chip), log_(verbose) {
    // The chip's timeline starts where it is now.
    t0_ = RealTimeUs() - chip_.Now();
}

Rfc2217Server::~Rfc2217Server() {
    delete client_;
    if (listen_ >= 0) close(listen_);
}

Micros Rfc2217Server::Now() const { return std::max(RealTimeUs() - t0_, chip_.Now()); }

bool Rfc2217Server::Listen(const std::string& addr, uint16_t port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(addr.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        error = "cannot listen on " + addr + ": " + gai_strerror(rc);
        return false;
    }
    int err = 0;
    for (addrinfo* a = list; a && listen_ < 0; a = a->ai_next) {
        const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            err = errno;
            continue;
        }
        const int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(s, a->ai_addr, a->ai_addrlen) != 0 || listen(s, 4) != 0) {
            err = errno;
            close(s);
            continue;
        }
        listen_ = s;
    }
    freeaddrinfo(list);
    if (listen_ < 0) {
        error = "cannot listen on " + addr + ":" + std::to_string(port) + ": " + std::strerror(err);
        return false;
    }
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    addr_ = addr;
    return true;
}

std::string Rfc2217Server::Url() const {
    std::string host = addr_;
    if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "rfc2217://" + host + ":" + std::to_string(port_);
}

void Rfc2217Server::Run(const std::function<bool()>& stop, bool exitOnClose) {
    LoopWait wait;
    std::vector<ChipModel::OutByte> out;
    while (!stop()) {
        const Micros t = Now();
        out.clear();
        chip_.TakeOutput(t, out);
        if (client_) Encode(out);  // else lost on the line
        if (client_ && !FlushClient()) {
            DropClient("lost");
            if (exitOnClose) break;
        }
        log_.Chip(chip_);

        const Micros next = std::min(chip_.NextEventTime(), chip_.NextOutputTime());
        Micros waitUs = 50000;
        if (next != kNever) waitUs = next <= t ? 0 : std::min<Micros>(next - t, waitUs);
        pollfd p[2] = {{listen_, POLLIN, 0}, {client_ ? client_->fd : -1, 0, 0}};
        // The host's bytes are taken only while the wire has room for them:
        // a host that sends faster than the line carries waits, as at a UART.
        if (client_)
            p[1].events = short((chip_.RoomOnTheWire() ? POLLIN : 0) | (client_->out.empty() ? 0 : POLLOUT));
        if (wait.Wait(p, 2, waitUs) < 0) continue;  // a signal: `stop` decides
        if (client_ && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ReadClient();
            if (!client_ && exitOnClose) break;
        }
        if (p[0].revents & POLLIN) Accept();
    }
    if (client_) DropClient("closed by the server");
    log_.Chip(chip_, true);
}

void Rfc2217Server::Accept() {
    const int s = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0) return;
    // A host that has just closed may still be in the queue: look first.
    if (client_) ReadClient();
    if (client_ && RealTimeUs() - client_->lastHeard >= idleUs_) DropClient("silent too long, dropped");
    if (client_) {
        log_.Note("port busy, connection refused");
        close(s);
        return;
    }
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = new Client(s);
    std::vector<uint8_t>& o = client_->out;
    client_->neg.RequestLocal(r::OPT_BINARY, o);
    client_->neg.RequestRemote(r::OPT_BINARY, o);
    client_->neg.RequestLocal(r::OPT_SGA, o);
    client_->neg.RequestRemote(r::OPT_COM_PORT, o);
    if (follow_) {
        // Opening a serial device raises DTR and RTS.
        dtr_ = rts_ = true;
        chip_.HostLines(Now(), dtr_, rts_);
    }
    ApplyLine();
    log_.Note("host connected (DTR %s, RTS %s)", dtr_ ? "on" : "off", rts_ ? "on" : "off");
}

void Rfc2217Server::DropClient(const char* why) {
    if (!client_) return;
    delete client_;
    client_ = nullptr;
    if (follow_) {
        dtr_ = rts_ = false;
        chip_.HostLines(Now(), dtr_, rts_);
    }
    log_.Chip(chip_, true);
    log_.Note("host connection %s", why);
}

void Rfc2217Server::ReadClient() {
    uint8_t buf[4096];
    std::vector<uint8_t> data, answer;
    std::vector<r::Decoder::Event> events;
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        // No more than the wire has room for (a read holds no more data
        // bytes than bytes). Without room, only whether the host has gone.
        const size_t room = std::min(chip_.RoomOnTheWire(), sizeof buf);
        const ssize_t n = recv(client_->fd, buf, room ? room : 1, room ? 0 : MSG_PEEK);
        if (!room && n > 0) return;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            DropClient("closed");
            return;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        client_->lastHeard = RealTimeUs();
        data.clear();
        events.clear();
        client_->decoder.Feed(buf, size_t(n), data, events);
        // Commands and data in the order they came: a line change between two
        // bytes happens between them.
        size_t dataPos = 0;
        auto sendData = [&](size_t upto) {
            const Micros at = Now();
            for (; dataPos < upto; ++dataPos) {
                chip_.HostSend(at, data[dataPos]);
                if (faults_.dropAfterHostBytes >= 0 && ++client_->hostBytes >= faults_.dropAfterHostBytes) {
                    faults_.dropAfterHostBytes = -1;
                    DropClient("cut (fault)");
                    return false;
                }
            }
            return true;
        };
        for (const auto& e : events) {
            if (!sendData(e.at)) return;
            answer.clear();
            if (e.kind == r::Decoder::Event::Option)
                client_->neg.Receive(e.verb, e.option, answer);
            else if (e.kind == r::Decoder::Event::Subnegotiation && e.option == r::OPT_COM_PORT)
                Subcommand(e.payload, answer);
            Queue(answer);
        }
        if (!sendData(data.size())) return;
        if (size_t(n) < room) return;
    }
}

void Rfc2217Server::Queue(const std::vector<uint8_t>& message) {
    std::vector<uint8_t>& o = client_->out;
    if (o.size() + message.size() > kMaxBuffered) return;
    o.insert(o.end(), message.begin(), message.end());
    peakBuffered_ = std::max(peakBuffered_, o.size());
}

void Rfc2217Server::Subcommand(const std::vector<uint8_t>& p, std::vector<uint8_t>& o) {
    if (p.empty()) return;
    const uint8_t code = p[0];
    const uint8_t v = p.size() > 1 ? p[1] : 0;
    switch (code) {
        case r::SIGNATURE: {
            static const std::string sig = "brennwerk-sim";
            r::AppendSubcommand(o, r::SERVER_OFFSET + r::SIGNATURE, reinterpret_cast<const uint8_t*>(sig.data()),
                                sig.size());
            break;
        }
        case r::SET_BAUDRATE:
            if (p.size() >= 5) {
                const uint32_t baud = uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
                if (baud != 0) line_.baud = baud;
                ApplyLine();
            }
            r::AppendSubcommand32(o, r::SERVER_OFFSET + r::SET_BAUDRATE, line_.baud);
            break;
        case r::SET_DATASIZE:
            if (v >= 5 && v <= 8) line_.dataSize = v;
            ApplyLine();
            r::AppendSubcommand(o, r::SERVER_OFFSET + r::SET_DATASIZE, line_.dataSize);
            break;
        case r::SET_PARITY:
            if (r::ParityFromWire(v) >= 0) line_.parity = uint8_t(r::ParityFromWire(v));
            ApplyLine();
            r::AppendSubcommand(o, r::SERVER_OFFSET + r::SET_PARITY, r::ParityToWire(line_.parity));
            break;
        case r::SET_STOPSIZE:
            if (r::StopFromWire(v) >= 0) line_.stop = uint8_t(r::StopFromWire(v));
            ApplyLine();
            r::AppendSubcommand(o, r::SERVER_OFFSET + r::SET_STOPSIZE, r::StopToWire(line_.stop));
            break;
        case r::SET_CONTROL: {
            uint8_t answer = v;
            bool changed = true;
            switch (v) {
                case r::CONTROL_DTR_ON: dtr_ = true; break;
                case r::CONTROL_DTR_OFF: dtr_ = false; break;
                case r::CONTROL_RTS_ON: rts_ = true; break;
                case r::CONTROL_RTS_OFF: rts_ = false; break;
                case 7:  // DTR state asked
                    answer = dtr_ ? r::CONTROL_DTR_ON : r::CONTROL_DTR_OFF;
                    changed = false;
                    break;
                case 10:  // RTS state asked
                    answer = rts_ ? r::CONTROL_RTS_ON : r::CONTROL_RTS_OFF;
                    changed = false;
                    break;
                case 0:  // flow control asked: none
                    answer = 1;
                    changed = false;
                    break;
                case r::CONTROL_BREAK_ON:
                case r::CONTROL_BREAK_OFF:
                    // The chip's pins do not hang on the data line: only the log sees it.
                    changed = false;
                    log_.Note("%.3f ms BREAK %s", Now() / 1000.0, v == r::CONTROL_BREAK_ON ? "on" : "off");
                    break;
                default:
                    changed = false;  // flow control: nothing to do here
                    break;
            }
            if (changed) {
                chip_.HostLines(Now(), dtr_, rts_);
                log_.Note("%.3f ms DTR %s RTS %s", Now() / 1000.0, dtr_ ? "on" : "off", rts_ ? "on" : "off");
            }
            r::AppendSubcommand(o, r::SERVER_OFFSET + r::SET_CONTROL, answer);
            break;
        }
        case r::PURGE_DATA:
            // What the chip sent and the host has not got yet is in our
            // buffer: purging the receive side drops it.
            if (v == r::PURGE_RECEIVE || v == r::PURGE_BOTH) {
                std::vector<ChipModel::OutByte> dropped;
                chip_.TakeOutput(Now(), dropped);
            }
            r::AppendSubcommand(o, r::SERVER_OFFSET + r::PURGE_DATA, v);
            break;
        case r::SET_LINESTATE_MASK:
        case r::SET_MODEMSTATE_MASK:
            r::AppendSubcommand(o, uint8_t(r::SERVER_OFFSET + code), v);
            break;
        default:
            break;  // flow control suspend/resume and notices: nothing to do
    }
}

void Rfc2217Server::ApplyLine() {
    const int frame = 1 + line_.dataSize + (line_.parity ? 1 : 0) + (line_.stop == 0 ? 1 : 2);
    chip_.HostLine(Now(), line_.baud, frame);
}

void Rfc2217Server::Encode(const std::vector<ChipModel::OutByte>& bytes) {
    std::vector<uint8_t> o;
    for (const auto& b : bytes) {
        if (faults_.strayEvery > 0 && ++strayCount_ % uint64_t(faults_.strayEvery) == 0) {
            switch ((strayCount_ / uint64_t(faults_.strayEvery)) % 3) {
                case 0: o.insert(o.end(), {r::IAC, r::NOP}); break;
                case 1: {
                    // A modem-state notice whose value needs escaping.
                    r::AppendSubcommand(o, r::SERVER_OFFSET + r::NOTIFY_MODEMSTATE, 0xFF);
                    break;
                }
                default: r::AppendOption(o, r::WILL, 5); break;  // STATUS, never asked for
            }
        }
        r::AppendData(o, &b.byte, 1);
        Queue(o);
        o.clear();
    }
}

bool Rfc2217Server::FlushClient() {
    std::vector<uint8_t>& o = client_->out;
    size_t done = 0;
    while (done < o.size()) {
        const ssize_t w = send(client_->fd, o.data() + done, o.size() - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    o.erase(o.begin(), o.begin() + long(done));
    return true;
}

}  // namespace sim
