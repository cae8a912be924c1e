#pragma once
// Serial ports on a serial server, reached over TCP with Telnet and the COM
// port control of RFC 2217. A port number whose entry ports/COM<n> beside the
// executable holds "rfc2217://HOST:PORT" (a small text file, or a symbolic
// link whose target is that text) opens such a port; everything above the
// seam works on it as on a local device.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SerialDevice.h"

namespace platform {

// The address that the entry of port `port` names; empty when there is no
// entry or it names a device.
std::string RemotePortAddress(int port);

// Connects to the server at `url` ("rfc2217://HOST:PORT") and agrees on the
// COM port option. Fails within kRemoteOpenMs when the server is unreachable,
// refuses, or does not speak RFC 2217; the reason goes to `error`.
constexpr uint32_t kRemoteOpenMs = 2000;
std::unique_ptr<SerialDevice> OpenRfc2217Device(const std::string& url, std::string* error = nullptr);

}  // namespace platform
