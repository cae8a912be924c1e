// TCP connections through Winsock. Not built on Linux.
#include "platform/TcpSocket.h"
// Before Windows' headers, whose EV_ macros would clash with its names.
#include "platform/SerialDevice.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/Tick.h"

namespace platform {
namespace {

bool StartWinsock() {
    static const bool ok = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

class WinTcpConnection : public TcpConnection {
public:
    explicit WinTcpConnection(SOCKET s) : s_(s) {}
    ~WinTcpConnection() override { closesocket(s_); }

    long Send(const uint8_t* data, size_t n) override {
        const int w = send(s_, reinterpret_cast<const char*>(data), int(n > 0x7FFFFFFF ? 0x7FFFFFFF : n), 0);
        if (w >= 0) return long(w);
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }

    long Receive(uint8_t* buffer, size_t n) override {
        const int r = recv(s_, reinterpret_cast<char*>(buffer), int(n > 0x7FFFFFFF ? 0x7FFFFFFF : n), 0);
        if (r > 0) return long(r);
        if (r == 0) return -1;
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }

    bool Wait(bool receive, bool send, uint32_t timeoutMs) override {
        WSAPOLLFD p{};
        p.fd = s_;
        p.events = short((receive ? POLLRDNORM : 0) | (send ? POLLWRNORM : 0));
        return WSAPoll(&p, 1, int(timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : timeoutMs)) > 0;
    }

    intptr_t Handle() const override { return intptr_t(s_); }

private:
    SOCKET s_;
};

}  // namespace

std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                          std::string& error) {
    if (!StartWinsock()) {
        error = "Winsock not available";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
        error = host + ": unknown host";
        return nullptr;
    }
    const uint32_t start = GetTickCount();
    for (addrinfo* a = list; a; a = a->ai_next) {
        const uint32_t spent = GetTickCount() - start;
        if (spent >= timeoutMs) break;
        SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        bool ok = connect(s, a->ai_addr, int(a->ai_addrlen)) == 0;
        if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) {
            // In short looks, so that abandoned waits end soon.
            for (;;) {
                const uint32_t waited = GetTickCount() - start;
                if (waited >= timeoutMs || NetworkWaitsAbandoned()) break;
                WSAPOLLFD p{};
                p.fd = s;
                p.events = POLLWRNORM;
                const int r = WSAPoll(&p, 1, int(timeoutMs - waited < kNetworkWaitSliceMs ? timeoutMs - waited : kNetworkWaitSliceMs));
                if (r == 0) continue;
                if (r > 0 && !(p.revents & (POLLERR | POLLHUP))) {
                    int err = 0;
                    int len = sizeof err;
                    ok = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
                }
                break;
            }
        }
        if (ok) {
            // Our frames go out as they are written. Winsock has no
            // quick-ACK switch; its delayed ACK is sent as soon as the data
            // is read, and the device reads throughout every wait.
            BOOL one = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
            freeaddrinfo(list);
            return std::make_unique<WinTcpConnection>(s);
        }
        closesocket(s);
    }
    freeaddrinfo(list);
    error = host + ":" + service + ": no connection";
    return nullptr;
}

}  // namespace platform
