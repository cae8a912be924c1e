#pragma once
// Serial ports on a serial server, reached over TCP with Telnet and the COM
// port control of RFC 2217. A port number whose entry ports/COM<n>
// (PortEntryPath) holds "rfc2217://HOST:PORT" (a small text file, or a
// symbolic link whose target is that text) opens such a port; everything
// above the seam works on it as on a local device.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SerialDevice.h"
#include "platform/TcpSocket.h"

namespace platform {

// The address that the entry of port `port` names; empty when there is no
// entry or it names a device.
std::string RemotePortAddress(int port);

// Connects to the server at `url` ("rfc2217://HOST:PORT") and agrees on the
// COM port option. Fails within kRemoteOpenMs when the server is unreachable,
// refuses, or does not speak RFC 2217; the reason goes to `error`.
constexpr uint32_t kRemoteOpenMs = 2000;
std::unique_ptr<SerialDevice> OpenRfc2217Device(const std::string& url, std::string* error = nullptr);

// The same on a connection made elsewhere (tests and fuzzing bring their
// own): agrees on the COM port option within timeoutMs.
std::unique_ptr<SerialDevice> OpenRfc2217DeviceOn(std::unique_ptr<TcpConnection> conn, uint32_t timeoutMs,
                                                  std::string* error = nullptr);

// What the server may make such a device hold, whatever it sends: received
// data not yet read (the serial component's 16 KiB, as a driver's queue;
// beyond it the device stops reading and TCP holds the server back), and
// answers to option requests not yet sent (a server that keeps flipping
// options gets no more answers than this).
constexpr size_t kRfc2217ReceiveCap = 16384;
constexpr size_t kRfc2217AnswerCap = 4096;

// What a device holds now, for tests of those bounds.
struct Rfc2217Holdings {
    size_t received = 0;        // data bytes waiting to be read
    size_t receiveMemory = 0;   // bytes its receive queue occupies
    size_t answers = 0;         // answer bytes waiting to be sent
};
// False when `device` is no RFC 2217 device.
bool Rfc2217Holds(const SerialDevice& device, Rfc2217Holdings& holdings);

}  // namespace platform
