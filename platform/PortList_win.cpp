#include "platform/PortList.h"
// Before windows.h, whose EV_* macros would clash with the seam's names.
#include "platform/RemoteSerial.h"
#include "platform/SerialDevice.h"

#include <windows.h>

namespace platform {

std::vector<SerialPortInfo> ListSerialPorts(int highest) {
    std::vector<SerialPortInfo> ports;
    char target[512];
    for (int n = 1; n <= highest; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (const std::string server = RemotePortAddress(n); !server.empty()) {
            SerialPortInfo info;
            info.Number = n;
            info.Path = SerialDevicePath(n);
            info.Server = server;
            ports.push_back(info);
            continue;
        }
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) continue;
        SerialPortInfo info;
        info.Number = n;
        info.Path = SerialDevicePath(n);
        info.Device = target;
        ports.push_back(info);
    }
    return ports;
}

}  // namespace platform
