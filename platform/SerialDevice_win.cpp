// Serial devices on Windows through the Win32 communication API.
//
// Waiting for received bytes sleeps in the driver and wakes as soon as a
// byte arrives: a read of one byte with the time-outs that make ReadFile
// return on the first byte (ReadIntervalTimeout and ReadTotalTimeoutMultiplier
// MAXDWORD, the wait as ReadTotalTimeoutConstant). Polling with Sleep(1)
// would wake only every 15.6 ms on a default Windows timer. The handle stays
// synchronous: overlapped calls cost several times as much per call under
// Wine, and WaitCommEvent there is a 1 ms polling loop of its own.
#include "platform/SerialDevice.h"

#include <windows.h>

#include <algorithm>

#include "platform/RemoteSerial.h"
#include "platform/Tick.h"
#include "platform/Utf16_win.h"

namespace platform {
namespace {

// The line events that WaitEvent reports: modem line changes.
constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;

// Reads return at once when bytes are waiting, else at the first byte that
// arrives or after ReadTotalTimeoutConstant. Writes have no time limit.
COMMTIMEOUTS FirstByteTimeouts(DWORD waitMs) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = std::min<DWORD>(std::max<DWORD>(waitMs, 1), MAXDWORD - 1);
    return t;
}

class WinSerialDevice : public SerialDevice {
public:
    WinSerialDevice(HANDLE h, DWORD waitMs) : h_(h), waitMs_(waitMs) {}
    ~WinSerialDevice() override { CloseHandle(h_); }
    WinSerialDevice(const WinSerialDevice&) = delete;
    WinSerialDevice& operator=(const WinSerialDevice&) = delete;

    bool GetState(LineSettings& s) override {
        if (!GetCommState(h_, &dcb_)) return false;
        s.BaudRate = dcb_.BaudRate;
        s.ByteSize = dcb_.ByteSize;
        s.Parity = dcb_.Parity;
        s.StopBits = dcb_.StopBits;
        return true;
    }
    bool SetState(const LineSettings& s) override {
        dcb_.DCBlength = sizeof dcb_;
        dcb_.BaudRate = s.BaudRate;
        dcb_.ByteSize = s.ByteSize;
        dcb_.Parity = s.Parity;
        dcb_.StopBits = s.StopBits;
        return SetCommState(h_, &dcb_) != 0;
    }
    bool InQueue(uint32_t& count) override {
        DWORD errors = 0;
        COMSTAT stat{};
        count = pending_ >= 0 ? 1 : 0;
        if (!ClearCommError(h_, &errors, &stat)) return false;
        count += stat.cbInQue;
        return true;
    }
    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        got = 0;
        if (n == 0) return true;
        if (pending_ >= 0) {
            buffer[got++] = uint8_t(pending_);
            pending_ = -1;
        }
        // Ask only for what the driver holds, so that the read never waits.
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(h_, &errors, &stat)) return got > 0;
        const DWORD want = std::min<DWORD>(n - got, stat.cbInQue);
        if (want == 0) return true;
        DWORD r = 0;
        const BOOL ok = ReadFile(h_, buffer + got, want, &r, nullptr);
        got += r;
        return ok != 0 || got > 0;
    }
    bool Write(const uint8_t* data, uint32_t n, uint32_t& written) override {
        DWORD w = 0;
        const BOOL ok = WriteFile(h_, data, n, &w, nullptr);
        written = w;
        return ok != 0;
    }
    bool Purge() override {
        pending_ = -1;
        return PurgeComm(h_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
    }
    bool SetDTR(bool on) override { return EscapeCommFunction(h_, on ? SETDTR : CLRDTR) != 0; }
    bool SetRTS(bool on) override { return EscapeCommFunction(h_, on ? SETRTS : CLRRTS) != 0; }

    bool WaitEvent(uint32_t& mask) override {
        mask = 0;
        if (!SetCommMask(h_, kLineEvents)) return false;
        DWORD ev = 0;
        if (!WaitCommEvent(h_, &ev, nullptr)) return false;
        mask = ev;
        return true;
    }

    // The byte that ends the wait is kept for Read.
    void WaitReadable(uint32_t timeoutMs) override {
        uint32_t n = 0;
        if (!InQueue(n) || n > 0 || timeoutMs == 0) return;
        if (!UseWait(timeoutMs)) return platform::Sleep(1);
        uint8_t byte = 0;
        DWORD r = 0;
        if (ReadFile(h_, &byte, 1, &r, nullptr) && r == 1) pending_ = byte;
    }

    // The wait itself takes the first byte: a one-byte read returns at once
    // when bytes wait, so the queue need not be asked first. (Asking the read
    // for more than one byte would be one call less on Windows, but Wine
    // then waits out the whole time-out.)
    bool ReadWithin(uint8_t* buffer, uint32_t n, uint32_t timeoutMs, uint32_t& got) override {
        if (n == 0 || timeoutMs == 0 || pending_ >= 0 || !UseWait(timeoutMs)) {
            WaitReadable(timeoutMs);
            return Read(buffer, n, got);
        }
        got = 0;
        DWORD r = 0;
        if (!ReadFile(h_, buffer, 1, &r, nullptr)) return false;
        if (r == 0) return true;
        uint32_t more = 0;
        Read(buffer + 1, n - 1, more);
        got = 1 + more;
        return true;
    }

private:
    // The protocol's waits come in a few fixed lengths: the time-outs change
    // only when the length does.
    bool UseWait(uint32_t timeoutMs) {
        if (timeoutMs == waitMs_) return true;
        COMMTIMEOUTS t = FirstByteTimeouts(timeoutMs);
        if (!SetCommTimeouts(h_, &t)) return false;
        waitMs_ = timeoutMs;
        return true;
    }

    HANDLE h_;
    DWORD waitMs_;
    int pending_ = -1;  // a byte that WaitReadable took from the driver
    DCB dcb_{};
};

}  // namespace

// The open is exclusive: a port that another program holds fails to open
// and is left out by that alone, untouched.
bool PortHeldByOtherProcess(int) { return false; }
std::vector<int> PortsHeldByOtherProcesses(const std::vector<int>&) { return {}; }

std::string SerialDevicePath(int port) {
    if (port < 0) return {};
    // A device named for the number (--device) comes first, as on Linux.
    const std::string named = PortDevicePath(port);
    if (!named.empty()) return named;
    return (port >= 10 ? "\\\\.\\COM" : "COM") + std::to_string(port);
}

// Devices are not opened to learn their name: that would take the port.
std::string SerialDeviceTarget(int port) {
    const std::string named = PortDevicePath(port);
    if (!named.empty()) return named;
    const std::string remote = RemotePortAddress(port);
    return remote.empty() ? SerialDevicePath(port) : remote;
}

std::unique_ptr<SerialDevice> OpenSystemSerialDevice(const std::string& name) {
    // The number's device (--device may name another), else the name as given.
    std::string path = SerialDevicePath(PortNumberOfName(name));
    if (path.empty()) path = name;
    HANDLE h = CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // Set explicitly: the driver keeps what the last program left.
    const DWORD waitMs = 100;
    COMMTIMEOUTS t = FirstByteTimeouts(waitMs);
    if (!SetCommTimeouts(h, &t)) {  // not a serial device
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<WinSerialDevice>(h, waitMs);
}

}  // namespace platform
