// Serial devices on Windows through the Win32 communication API. Not built
// on Linux; kept beside the termios version so the seam stays OS-neutral.
#include "platform/SerialDevice.h"

#include <windows.h>

#include "platform/Tick.h"

namespace platform {
namespace {

class WinSerialDevice : public SerialDevice {
public:
    explicit WinSerialDevice(HANDLE h) : h_(h) {}
    ~WinSerialDevice() override { CloseHandle(h_); }

    bool GetState(LineSettings& s) override {
        if (!GetCommState(h_, &dcb_)) return false;
        s.BaudRate = dcb_.BaudRate;
        s.ByteSize = dcb_.ByteSize;
        s.Parity = dcb_.Parity;
        s.StopBits = dcb_.StopBits;
        return true;
    }
    bool SetState(const LineSettings& s) override {
        dcb_.BaudRate = s.BaudRate;
        dcb_.ByteSize = s.ByteSize;
        dcb_.Parity = s.Parity;
        dcb_.StopBits = s.StopBits;
        return SetCommState(h_, &dcb_) != 0;
    }
    bool InQueue(uint32_t& count) override {
        DWORD errors = 0;
        COMSTAT stat{};
        count = 0;
        if (!ClearCommError(h_, &errors, &stat)) return false;
        count = stat.cbInQue;
        return true;
    }
    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        DWORD r = 0;
        const BOOL ok = ReadFile(h_, buffer, n, &r, nullptr);
        got = r;
        return ok != 0;
    }
    bool Write(const uint8_t* data, uint32_t n, uint32_t& written) override {
        DWORD w = 0;
        const BOOL ok = WriteFile(h_, data, n, &w, nullptr);
        written = w;
        return ok != 0;
    }
    bool Purge() override {
        return PurgeComm(h_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
    }
    bool SetDTR(bool on) override { return EscapeCommFunction(h_, on ? SETDTR : CLRDTR) != 0; }
    bool SetRTS(bool on) override { return EscapeCommFunction(h_, on ? SETRTS : CLRRTS) != 0; }
    bool WaitEvent(uint32_t& mask) override {
        DWORD ev = 0;
        const BOOL ok = WaitCommEvent(h_, &ev, nullptr);
        mask = ev;
        return ok != 0;
    }
    void WaitReadable(uint32_t timeoutMs) override {
        // No driver time-outs are set, so poll the queue with short sleeps.
        const uint32_t start = GetTickCount();
        uint32_t n = 0;
        while (InQueue(n) && n == 0 && platform::GetTickCount() - start < timeoutMs) ::Sleep(1);
    }

private:
    HANDLE h_;
    DCB dcb_{};
};

}  // namespace

std::string SerialDevicePath(int port) {
    if (port < 0) return {};
    return (port >= 10 ? "\\\\.\\COM" : "COM") + std::to_string(port);
}

std::unique_ptr<SerialDevice> OpenSystemSerialDevice(const std::string& name) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WinSerialDevice>(h);
}

}  // namespace platform
