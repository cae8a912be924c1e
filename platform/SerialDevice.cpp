#include "platform/SerialDevice.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/Paths.h"
#include "platform/RemoteSerial.h"
#include "platform/Tick.h"

namespace platform {
namespace {
SerialOpener& Opener() {
    static SerialOpener opener;
    return opener;
}
std::map<int, std::string>& NamedPaths() {
    static std::map<int, std::string> paths;
    return paths;
}
std::atomic<bool> networkWaitsAbandoned{false};
std::string& UserPortsFolder() {
    static std::string dir;
    return dir;
}
}  // namespace

void AbandonNetworkWaits(bool abandon) { networkWaitsAbandoned = abandon; }
bool NetworkWaitsAbandoned() { return networkWaitsAbandoned.load(); }

void SetUserPortsFolder(const std::string& dir) { UserPortsFolder() = dir; }

std::string PortEntryPath(int port) {
    if (port < 0) return {};
    namespace fs = std::filesystem;
    const std::string name = std::string("ports") + PathDelimiter() + "COM" + std::to_string(port);
    for (const std::string& dir : {ExecutableDir(), UserPortsFolder()}) {
        if (dir.empty()) continue;
        const std::string entry = dir + name;
        std::error_code ec;
        if (fs::symlink_status(entry, ec).type() != fs::file_type::not_found && !ec) return entry;
    }
    return {};
}

bool SerialDevice::ReadWithin(uint8_t* buffer, uint32_t n, uint32_t timeoutMs, uint32_t& got,
                              uint32_t atLeast, uint32_t quietMs) {
    got = 0;
    const uint32_t want = atLeast < 1 ? 1 : atLeast > n ? n : atLeast;
    const uint32_t start = GetTickCount();
    if (quietMs > 0 && quietMs < timeoutMs) Sleep(quietMs);
    for (;;) {
        uint32_t part = 0;
        const bool ok = Read(buffer + got, n - got, part);
        got += part;
        if (got >= want) return true;
        const uint32_t spent = GetTickCount() - start;
        if (spent >= timeoutMs) return ok || got > 0;
        // Everything waiting has been read, so this sleeps until more comes.
        // A device whose reads fail still lets the time pass, once.
        WaitReadable(timeoutMs - spent);
        if (!ok) return got > 0;
    }
}

void SetPortDevicePath(int port, const std::string& path) {
    if (path.empty())
        NamedPaths().erase(port);
    else
        NamedPaths()[port] = path;
}

std::string PortDevicePath(int port) {
    const auto it = NamedPaths().find(port);
    return it == NamedPaths().end() ? std::string() : it->second;
}

int PortNumberOfName(const std::string& name) {
    const auto at = name.rfind("COM");
    if (at == std::string::npos || at + 3 >= name.size()) return -1;
    long n = 0;
    for (size_t i = at + 3; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
        if (n > 1000000) return -1;
    }
    return int(n);
}

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& name) {
    if (Opener()) return Opener()(name);
    // An entry that names a serial server opens that, never a local device.
    // A device named directly for the number comes first; it may be a
    // server's address too.
    const int number = PortNumberOfName(name);
    const std::string named = PortDevicePath(number);
    const std::string remote = named.empty() ? RemotePortAddress(number)
                               : named.rfind("rfc2217://", 0) == 0 ? named
                                                                   : std::string();
    if (!remote.empty()) return OpenRfc2217Device(remote);
    return OpenSystemSerialDevice(name);
}

SerialOpener SetSerialOpener(SerialOpener opener) {
    SerialOpener prev = std::move(Opener());
    Opener() = std::move(opener);
    return prev;
}

}  // namespace platform
