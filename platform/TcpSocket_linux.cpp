// TCP connections through BSD sockets.
#include "platform/TcpSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/SerialDevice.h"
#include "platform/Tick.h"

namespace platform {
namespace {

class PosixTcpConnection : public TcpConnection {
public:
    explicit PosixTcpConnection(int fd) : fd_(fd) {}
    ~PosixTcpConnection() override { close(fd_); }

    long Send(const uint8_t* data, size_t n) override {
        for (;;) {
            const ssize_t w = send(fd_, data, n, MSG_NOSIGNAL);
            if (w > 0) QuickAck();
            if (w >= 0) return long(w);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -1;
        }
    }

    long Receive(uint8_t* buffer, size_t n) override {
        for (;;) {
            const ssize_t r = recv(fd_, buffer, n, 0);
            if (r > 0) {
                QuickAck();
                return long(r);
            }
            if (r == 0) return -1;  // closed by the peer
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -1;
        }
    }

    bool Wait(bool receive, bool send, uint32_t timeoutMs) override {
        pollfd p{fd_, short((receive ? POLLIN : 0) | (send ? POLLOUT : 0)), 0};
        int r;
        do {
            r = poll(&p, 1, int(timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : timeoutMs));
        } while (r < 0 && errno == EINTR);
        return r > 0;
    }

    intptr_t Handle() const override { return fd_; }

private:
    // Acknowledge at once. A server that sends with Nagle's delay (ser2net
    // by default) holds the rest of an answer back until our ACK, which
    // Linux delays by up to 40 ms. The kernel leaves quick-ACK mode by
    // itself: a send soon after a receive counts as interactive traffic, so
    // it is set again after each send, and after each receive it also
    // pushes out the ACK that is due.
    void QuickAck() {
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }

    int fd_;
};

// Waits for a non-blocking connect; 0 on success, else the error number.
int FinishConnect(int fd, uint32_t timeoutMs) {
    const uint32_t start = GetTickCount();
    for (;;) {
        const uint32_t spent = GetTickCount() - start;
        if (spent >= timeoutMs) return ETIMEDOUT;
        if (NetworkWaitsAbandoned()) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        const int r = poll(&p, 1, int(std::min(timeoutMs - spent, kNetworkWaitSliceMs)));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        if (r < 0) return errno;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        return err;
    }
}

}  // namespace

std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                          std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = host + ": " + gai_strerror(rc);
        return nullptr;
    }
    const uint32_t start = GetTickCount();
    int lastErr = ECONNREFUSED;
    for (addrinfo* a = list; a; a = a->ai_next) {
        const uint32_t spent = GetTickCount() - start;
        if (spent >= timeoutMs) {
            lastErr = ETIMEDOUT;
            break;
        }
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        int err = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0)
            err = errno == EINPROGRESS ? FinishConnect(fd, timeoutMs - spent) : errno;
        if (err == 0) {
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            freeaddrinfo(list);
            return std::make_unique<PosixTcpConnection>(fd);
        }
        lastErr = err;
        close(fd);
    }
    freeaddrinfo(list);
    error = host + ":" + service + ": " + std::strerror(lastErr);
    return nullptr;
}

}  // namespace platform
