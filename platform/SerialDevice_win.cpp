// Serial devices on Windows through the Win32 communication API.
//
// Waiting for received bytes sleeps in the driver and wakes as soon as a
// byte arrives: a read of one byte with the time-outs that make ReadFile
// return on the first byte (ReadIntervalTimeout and ReadTotalTimeoutMultiplier
// MAXDWORD, the wait as ReadTotalTimeoutConstant). Polling with Sleep(1)
// would wake only every 15.6 ms on a default Windows timer. The handle stays
// synchronous: overlapped calls cost several times as much per call under
// Wine, and WaitCommEvent there is a 1 ms polling loop of its own.
//
// For a caller with an event loop (the window's terminal) the device sets an
// event once bytes wait: while that signal is armed, a thread of the device
// sleeps in the same one-byte read. Every other call first takes that
// thread out of the driver (CancelSynchronousIo, so that a synchronous
// handle does not make the call wait for the read) and lets it go on after.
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

// Reads return once all the bytes asked for are in, or after
// ReadTotalTimeoutConstant with what came (never 0: that would wait for
// ever).
COMMTIMEOUTS AllBytesTimeouts(DWORD waitMs) {
    COMMTIMEOUTS t{};
    t.ReadTotalTimeoutConstant = std::min<DWORD>(std::max<DWORD>(waitMs, 1), MAXDWORD - 1);
    return t;
}

// Total time-outs of at-least reads are whole steps of this.
constexpr uint32_t kAllBytesStepMs = 100;

// The watching thread's read ends after this at the latest, so that it
// leaves the driver in time also where a read cannot be cancelled.
constexpr uint32_t kWatchReadMs = 50;

class WinSerialDevice : public SerialDevice {
public:
    WinSerialDevice(HANDLE h, DWORD waitMs) : h_(h), waitMs_(waitMs) {
        InitializeCriticalSection(&lock_);
        InitializeConditionVariable(&changed_);
    }
    ~WinSerialDevice() override {
        StopWatching();
        if (event_) CloseHandle(event_);
        DeleteCriticalSection(&lock_);
        CloseHandle(h_);
    }
    WinSerialDevice(const WinSerialDevice&) = delete;
    WinSerialDevice& operator=(const WinSerialDevice&) = delete;

    DataSignal Signal() override {
        if (!event_) event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return event_ ? DataSignal{DataSignal::Event, intptr_t(event_)} : DataSignal{};
    }

    void ArmSignal(bool armed) override {
        if (!event_) return;
        EnterCriticalSection(&lock_);
        armed_ = armed;
        ResetEvent(event_);
        if (!armed && reading_) CancelSynchronousIo(thread_);
        if (armed && !thread_) thread_ = CreateThread(nullptr, 0, &WinSerialDevice::WatchEntry, this, 0, nullptr);
        LeaveCriticalSection(&lock_);
        WakeAllConditionVariable(&changed_);
    }

    bool GetState(LineSettings& s) override {
        const Hold hold(*this);
        if (!GetCommState(h_, &dcb_)) return false;
        s.BaudRate = dcb_.BaudRate;
        s.ByteSize = dcb_.ByteSize;
        s.Parity = dcb_.Parity;
        s.StopBits = dcb_.StopBits;
        return true;
    }
    bool SetState(const LineSettings& s) override {
        const Hold hold(*this);
        dcb_.DCBlength = sizeof dcb_;
        dcb_.BaudRate = s.BaudRate;
        dcb_.ByteSize = s.ByteSize;
        dcb_.Parity = s.Parity;
        dcb_.StopBits = s.StopBits;
        return SetCommState(h_, &dcb_) != 0;
    }
    bool InQueue(uint32_t& count) override {
        const Hold hold(*this);
        DWORD errors = 0;
        COMSTAT stat{};
        count = pending_ >= 0 ? 1 : 0;
        if (!ClearCommError(h_, &errors, &stat)) return false;
        count += stat.cbInQue;
        return true;
    }
    bool Read(uint8_t* buffer, uint32_t n, uint32_t& got) override {
        const Hold hold(*this);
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
        const Hold hold(*this);
        DWORD w = 0;
        const BOOL ok = WriteFile(h_, data, n, &w, nullptr);
        written = w;
        return ok != 0;
    }
    bool Purge() override {
        const Hold hold(*this);
        pending_ = -1;
        return PurgeComm(h_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
    }
    bool SetDTR(bool on) override {
        const Hold hold(*this);
        return EscapeCommFunction(h_, on ? SETDTR : CLRDTR) != 0;
    }
    bool SetRTS(bool on) override {
        const Hold hold(*this);
        return EscapeCommFunction(h_, on ? SETRTS : CLRRTS) != 0;
    }
    bool SetBreak(bool on) override {
        const Hold hold(*this);
        return (on ? SetCommBreak(h_) : ClearCommBreak(h_)) != 0;
    }

    bool WaitEvent(uint32_t& mask) override {
        const Hold hold(*this);
        mask = 0;
        if (!SetCommMask(h_, kLineEvents)) return false;
        DWORD ev = 0;
        if (!WaitCommEvent(h_, &ev, nullptr)) return false;
        mask = ev;
        return true;
    }

    // The byte that ends the wait is kept for Read.
    void WaitReadable(uint32_t timeoutMs) override {
        const Hold hold(*this);
        uint32_t n = 0;
        if (!InQueue(n) || n > 0 || timeoutMs == 0) return;
        if (!UseWait(kFirstByte, timeoutMs)) return platform::Sleep(1);
        uint8_t byte = 0;
        DWORD r = 0;
        if (ReadFile(h_, &byte, 1, &r, nullptr) && r == 1) pending_ = byte;
    }

    // The wait itself takes the first byte: a one-byte read returns at once
    // when bytes wait, so the queue need not be asked first. (Asking the read
    // for more than one byte would be one call less on Windows, but Wine
    // then waits out the whole time-out.) For more than one byte the driver
    // waits for all of them with a total time-out and returns with the last.
    bool ReadWithin(uint8_t* buffer, uint32_t n, uint32_t timeoutMs, uint32_t& got, uint32_t atLeast,
                    uint32_t /*quietMs: the driver wakes once for all the bytes*/) override {
        const Hold hold(*this);
        const uint32_t want = atLeast < 1 ? 1 : atLeast > n ? n : atLeast;
        if (want > 1) return ReadAtLeast(buffer, n, want, timeoutMs, got);
        if (n == 0 || timeoutMs == 0 || pending_ >= 0 || !UseWait(kFirstByte, timeoutMs)) {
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
    enum WaitKind { kFirstByte, kAllBytes };

    // Keeps the watching thread out of the driver for the life of a call
    // (calls may nest).
    struct Hold {
        explicit Hold(WinSerialDevice& d) : d_(d) { d_.Pause(); }
        ~Hold() { d_.Resume(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        WinSerialDevice& d_;
    };
    // (Calls may come from another thread than the one that armed the
    // signal, one at a time: the lock covers what the two share.)
    void Pause() {
        EnterCriticalSection(&lock_);
        ++holds_;
        while (reading_) {
            CancelSynchronousIo(thread_);
            SleepConditionVariableCS(&changed_, &lock_, 5);
        }
        LeaveCriticalSection(&lock_);
    }
    void Resume() {
        EnterCriticalSection(&lock_);
        --holds_;
        const bool watching = thread_ != nullptr;
        LeaveCriticalSection(&lock_);
        if (watching) WakeAllConditionVariable(&changed_);
    }

    static DWORD WINAPI WatchEntry(LPVOID self) {
        static_cast<WinSerialDevice*>(self)->Watch();
        return 0;
    }
    // While armed and no call holds the driver: a one-byte read that keeps
    // its byte for Read and sets the event; bytes kept already set it at once.
    void Watch() {
        EnterCriticalSection(&lock_);
        for (;;) {
            while (!quit_ && !(armed_ && holds_ == 0)) SleepConditionVariableCS(&changed_, &lock_, INFINITE);
            if (quit_) break;
            if (pending_ >= 0) {
                armed_ = false;
                SetEvent(event_);
                continue;
            }
            reading_ = true;
            LeaveCriticalSection(&lock_);
            uint8_t byte = 0;
            DWORD r = 0;
            const bool ok = UseWait(kFirstByte, kWatchReadMs) && ReadFile(h_, &byte, 1, &r, nullptr) && r == 1;
            EnterCriticalSection(&lock_);
            reading_ = false;
            if (ok) {
                pending_ = byte;
                if (armed_) {
                    armed_ = false;
                    SetEvent(event_);
                }
            }
            WakeAllConditionVariable(&changed_);
        }
        LeaveCriticalSection(&lock_);
    }
    void StopWatching() {
        if (!thread_) return;
        EnterCriticalSection(&lock_);
        quit_ = true;
        if (reading_) CancelSynchronousIo(thread_);
        LeaveCriticalSection(&lock_);
        WakeAllConditionVariable(&changed_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }

    // The protocol's waits come in a few fixed lengths: the time-outs change
    // only when the kind or the length does.
    bool UseWait(WaitKind kind, uint32_t timeoutMs) {
        if (kind == waitKind_ && timeoutMs == waitMs_) return true;
        COMMTIMEOUTS t = kind == kFirstByte ? FirstByteTimeouts(timeoutMs) : AllBytesTimeouts(timeoutMs);
        if (!SetCommTimeouts(h_, &t)) return false;
        waitKind_ = kind;
        waitMs_ = timeoutMs;
        return true;
    }

    // What is waiting, then one read that the driver ends when the rest of
    // `want` bytes is in or the time is over. The time-out is rounded down
    // to a step, so that the waits of one block's rest, which differ by a
    // few ms, share their settings; the caller waits on for what is left.
    bool ReadAtLeast(uint8_t* buffer, uint32_t n, uint32_t want, uint32_t timeoutMs, uint32_t& got) {
        if (!Read(buffer, n, got)) return false;
        if (got >= want || timeoutMs == 0) return true;
        const uint32_t wait = timeoutMs > kAllBytesStepMs ? timeoutMs / kAllBytesStepMs * kAllBytesStepMs
                                                          : timeoutMs;
        if (!UseWait(kAllBytes, wait)) {
            WaitReadable(timeoutMs);
            uint32_t more = 0;
            const bool ok = Read(buffer + got, n - got, more);
            got += more;
            return ok || got > 0;
        }
        DWORD r = 0;
        const BOOL ok = ReadFile(h_, buffer + got, want - got, &r, nullptr);
        got += r;
        return ok != 0 || got > 0;
    }

    HANDLE h_;
    WaitKind waitKind_ = kFirstByte;
    DWORD waitMs_;
    int pending_ = -1;  // a byte that WaitReadable or the watching thread took from the driver
    DCB dcb_{};
    // The data signal: its event, the thread that watches for it, and what
    // they share under lock_.
    HANDLE event_ = nullptr;
    HANDLE thread_ = nullptr;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE changed_;
    bool armed_ = false;    // the event is to be set once bytes wait
    bool reading_ = false;  // the thread is in its read
    bool quit_ = false;
    int holds_ = 0;         // calls under way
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
