#include "core/PortScan.h"

#include <algorithm>

#include "core/ComPort.h"
#include "platform/SerialDevice.h"

namespace {
// The number the platform maps a port to, as TComPort::Open names it.
int DeviceNumber(int32_t port) { return platform::PortNumberOfName(TComPort::DeviceName(port)); }
}  // namespace

std::vector<int32_t> ScanPorts(TComPort& port, int32_t first, int32_t last) {
    // Opening a port that a getty or a script holds would put it into our
    // line settings under them: one look for holders, before any probe.
    std::vector<int> numbers;
    for (int32_t n = first; n <= last; ++n) numbers.push_back(DeviceNumber(n));
    const std::vector<int> held = platform::PortsHeldByOtherProcesses(numbers);

    std::vector<int32_t> found;
    // Closed before the loop: SetPort on an open port would re-open it, and
    // the probe's Open would then open the same port a second time.
    port.Close();
    for (int32_t n = first; n <= last; ++n) {
        port.SetPort(n);
        if (std::find(held.begin(), held.end(), DeviceNumber(n)) != held.end()) continue;
        port.Open();
        // Listed when the device opened, even if it refused the settings.
        if (port.Opened()) {
            found.push_back(n);
            port.Close();
        }
    }
    return found;
}
