// Command-line front end over the core, without the window.
//   brennwerk-cli open    open the configured port and report what happened
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "core/ComPort.h"
#include "core/Inifile.h"
#include "platform/Paths.h"

namespace {

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

void StartupValues() {
    ClearIniRec();
    IniRec.BaudNum = 28800;
    IniRec.LaberBaud = 9600;
    IniRec.ComNum = 1;
    IniRec.ResetNum = 1;
    IniRec.BootNum = 5;
    IniRec.ChipName = "STM32F???";
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = 0x00040000;
    IniRec.PageNum = 1;
    IniRec.PageTyp = 'P';
    IniRec.iVerify = true;
}

int CmdOpen(const std::string& cfg) {
    StartupValues();
    if (FileExists(cfg)) {
        if (!ReadConfig(cfg)) {
            std::printf("Konfiguration %s nicht lesbar\n", cfg.c_str());
            return 2;
        }
        std::printf("Konfiguration: %s\n", cfg.c_str());
    } else {
        std::printf("Konfiguration: %s fehlt, Startwerte\n", cfg.c_str());
    }
    TComPort port;
    port.SetPort(IniRec.ComNum);
    port.SetBaud(IniRec.BaudNum);
    port.SetParity(2);
    const std::string name = TComPort::DeviceName(IniRec.ComNum);
    const std::string path = platform::SerialDevicePath(IniRec.ComNum);
    const bool ok = port.Open();
    std::printf("COM %d (%d Bd) -> %s (%s): %s\n", IniRec.ComNum, port.Baud(), name.c_str(),
                path.empty() ? "kein Gerät" : path.c_str(),
                ok ? "offen" : (port.Opened() ? "offen, Einstellungen abgelehnt" : "kein Zugriff"));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "open";
    if (cmd == "open") {
        const std::string cfg = argc > 2 ? argv[2] : platform::ExecutableDir() + "default.cfp";
        return CmdOpen(cfg);
    }
    std::fprintf(stderr, "usage: brennwerk-cli open [file.cfp]\n");
    return 2;
}
