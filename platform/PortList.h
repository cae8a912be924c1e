#pragma once
// The port numbers that lead to a serial device on this machine, for a
// listing such as `brennwerk-cli ports`.
#include <string>
#include <vector>

namespace platform {

struct SerialPortInfo {
    int Number = 0;
    std::string Path;     // what the number maps to (a ports/COM<n> link, /dev/ttyUSB0)
    std::string Device;   // the device that path resolves to
    std::string Server;   // a serial server's rfc2217://HOST:PORT that the entry names
    std::string UsbId;    // "0403:6001" for a USB adapter, else empty
    std::string Vendor;   // the adapter's manufacturer and product names, when it reports them
    std::string Product;
};

// Every number from 1 to `highest` whose device exists or whose entry
// ports/COM<n> names a serial server, in ascending order. Built-in UARTs
// that the driver found no hardware for are left out.
std::vector<SerialPortInfo> ListSerialPorts(int highest = 999);

}  // namespace platform
