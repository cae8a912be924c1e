#include "core/PortScan.h"

#include "core/ComPort.h"
#include "platform/SerialDevice.h"

std::vector<int32_t> ScanPorts(TComPort& port, int32_t first, int32_t last) {
    std::vector<int32_t> found;
    // Closed before the loop: SetPort on an open port would re-open it, and
    // the probe's Open would then open the same port a second time.
    port.Close();
    for (int32_t n = first; n <= last; ++n) {
        port.SetPort(n);
        // Opening a port that a getty or a script holds would put it into
        // our line settings under them.
        if (platform::PortHeldByOtherProcess(platform::PortNumberOfName(TComPort::DeviceName(n))))
            continue;
        port.Open();
        // Listed when the device opened, even if it refused the settings.
        if (port.Opened()) {
            found.push_back(n);
            port.Close();
        }
    }
    return found;
}
