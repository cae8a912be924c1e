// Port listing from the device nodes and sysfs.
#include "platform/PortList.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "platform/RemoteSerial.h"
#include "platform/SerialDevice.h"

namespace platform {
namespace {

std::string FirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The USB device above a tty in sysfs: the first parent folder that
// carries idVendor.
void DescribeUsb(const std::string& ttyName, SerialPortInfo& info) {
    std::string dir = RealPath("/sys/class/tty/" + ttyName + "/device");
    while (dir.size() > 1) {
        struct stat st {};
        if (stat((dir + "/idVendor").c_str(), &st) == 0) {
            info.UsbId = FirstLine(dir + "/idVendor") + ":" + FirstLine(dir + "/idProduct");
            info.Vendor = FirstLine(dir + "/manufacturer");
            info.Product = FirstLine(dir + "/product");
            return;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(int highest) {
    std::vector<SerialPortInfo> ports;
    for (int n = 1; n <= highest; ++n) {
        const std::string path = SerialDevicePath(n);
        if (path.empty()) continue;
        if (const std::string server = RemotePortAddress(n); !server.empty()) {
            SerialPortInfo info;
            info.Number = n;
            info.Path = path;
            info.Server = server;
            ports.push_back(info);
            continue;
        }
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
        SerialPortInfo info;
        info.Number = n;
        info.Path = path;
        info.Device = RealPath(path);
        const std::string name = info.Device.substr(info.Device.rfind('/') + 1);
        // ttyS nodes exist for every possible UART; type 0 means none is there.
        if (name.rfind("ttyS", 0) == 0 && FirstLine("/sys/class/tty/" + name + "/type") == "0")
            continue;
        DescribeUsb(name, info);
        ports.push_back(info);
    }
    return ports;
}

}  // namespace platform
