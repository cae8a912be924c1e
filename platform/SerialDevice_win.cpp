// Serial devices on Windows through the Win32 communication API.
//
// The handle is opened for overlapped I/O so that waiting for received bytes
// can sleep in the driver (WaitCommEvent for EV_RXCHAR) and wake as soon as
// a byte arrives; polling with Sleep(1) would wake only every 15.6 ms on a
// default Windows timer. Reads and writes still complete before they return.
#include "platform/SerialDevice.h"

#include <windows.h>

#include "platform/Tick.h"
#include "platform/Utf16_win.h"

namespace platform {
namespace {

// The line events that WaitEvent reports: modem line changes.
constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;

class WinSerialDevice : public SerialDevice {
public:
    explicit WinSerialDevice(HANDLE h)
        : h_(h),
          io_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          wait_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~WinSerialDevice() override {
        CloseHandle(h_);
        if (io_) CloseHandle(io_);
        if (wait_) CloseHandle(wait_);
    }
    WinSerialDevice(const WinSerialDevice&) = delete;
    WinSerialDevice& operator=(const WinSerialDevice&) = delete;

    bool Usable() const { return io_ != nullptr && wait_ != nullptr; }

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
        count = 0;
        if (!ClearCommError(h_, &errors, &stat)) return false;
        count = stat.cbInQue;
        return true;
    }
    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        // The read time-outs set at open make this return at once with what
        // is waiting.
        got = 0;
        if (n == 0) return true;
        OVERLAPPED ov = Fresh(io_);
        DWORD r = 0;
        if (!ReadFile(h_, buffer, n, &r, &ov) && !Finish(ov, r)) return false;
        got = r;
        return true;
    }
    bool Write(const uint8_t* data, uint32_t n, uint32_t& written) override {
        written = 0;
        if (n == 0) return true;
        OVERLAPPED ov = Fresh(io_);
        DWORD w = 0;
        if (!WriteFile(h_, data, n, &w, &ov) && !Finish(ov, w)) return false;
        written = w;
        return written == n;
    }
    bool Purge() override {
        return PurgeComm(h_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
    }
    bool SetDTR(bool on) override { return EscapeCommFunction(h_, on ? SETDTR : CLRDTR) != 0; }
    bool SetRTS(bool on) override { return EscapeCommFunction(h_, on ? SETRTS : CLRRTS) != 0; }

    bool WaitEvent(uint32_t& mask) override {
        mask = 0;
        if (!Mask(kLineEvents)) return false;
        OVERLAPPED ov = Fresh(wait_);
        DWORD ev = 0;
        if (!WaitCommEvent(h_, &ev, &ov)) {
            DWORD unused = 0;
            if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(h_, &ov, &unused, TRUE))
                return false;
        }
        mask = ev;
        return true;
    }

    void WaitReadable(uint32_t timeoutMs) override {
        uint32_t n = 0;
        if (!InQueue(n) || n > 0 || timeoutMs == 0) return;
        if (!Mask(EV_RXCHAR)) return Nap(timeoutMs);
        OVERLAPPED ov = Fresh(wait_);
        DWORD ev = 0;
        if (WaitCommEvent(h_, &ev, &ov)) return;  // a byte came already
        if (GetLastError() != ERROR_IO_PENDING) return Nap(timeoutMs);
        // A byte that arrived between the count and the start of the wait
        // raises no event of its own.
        if (InQueue(n) && n > 0) return Cancel(ov);
        if (WaitForSingleObject(wait_, timeoutMs) != WAIT_OBJECT_0) return Cancel(ov);
        DWORD unused = 0;
        GetOverlappedResult(h_, &ov, &unused, FALSE);
    }

private:
    static OVERLAPPED Fresh(HANDLE event) {
        OVERLAPPED ov{};
        ResetEvent(event);
        ov.hEvent = event;
        return ov;
    }
    // Completes an overlapped call that did not finish at once.
    bool Finish(OVERLAPPED& ov, DWORD& count) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        return GetOverlappedResult(h_, &ov, &count, TRUE) != 0;
    }
    // Ends a pending wait; the OVERLAPPED must outlive it.
    void Cancel(OVERLAPPED& ov) {
        CancelIo(h_);
        DWORD unused = 0;
        GetOverlappedResult(h_, &ov, &unused, TRUE);
    }
    bool Mask(DWORD mask) {
        if (mask_ == mask) return true;
        if (!SetCommMask(h_, mask)) return false;
        mask_ = mask;
        return true;
    }
    // A driver without events: a short sleep keeps the caller from spinning.
    static void Nap(uint32_t timeoutMs) { platform::Sleep(timeoutMs < 1 ? timeoutMs : 1); }

    HANDLE h_;
    HANDLE io_;
    HANDLE wait_;
    DWORD mask_ = 0;
    DCB dcb_{};
};

}  // namespace

std::string SerialDevicePath(int port) {
    if (port < 0) return {};
    return (port >= 10 ? "\\\\.\\COM" : "COM") + std::to_string(port);
}

std::unique_ptr<SerialDevice> OpenSystemSerialDevice(const std::string& name) {
    HANDLE h = CreateFileW(win::Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // Reads return at once with what is waiting; writes have no time limit.
    // Set both explicitly: the driver keeps what the last program left.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(h, &t)) {  // not a serial device
        CloseHandle(h);
        return nullptr;
    }
    auto dev = std::make_unique<WinSerialDevice>(h);
    if (!dev->Usable()) return nullptr;
    return dev;
}

}  // namespace platform
