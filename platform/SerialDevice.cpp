#include "platform/SerialDevice.h"

#include "platform/RemoteSerial.h"

namespace platform {
namespace {
SerialOpener& Opener() {
    static SerialOpener opener;
    return opener;
}
}  // namespace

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
    const std::string remote = RemotePortAddress(PortNumberOfName(name));
    if (!remote.empty()) return OpenRfc2217Device(remote);
    return OpenSystemSerialDevice(name);
}

SerialOpener SetSerialOpener(SerialOpener opener) {
    SerialOpener prev = std::move(Opener());
    Opener() = std::move(opener);
    return prev;
}

}  // namespace platform
