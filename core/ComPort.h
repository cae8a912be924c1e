#pragma once
// TComPort: the program's only access to a serial port. Synchronous: open by
// number, write, poll InCount, read byte by byte from a 16 KiB receive
// buffer, purge, drive DTR and RTS. It never waits for data by itself;
// callers poll InCount against the tick counter.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SerialDevice.h"

class TComPort {
public:
    static constexpr int32_t RxBuffSize = 16384;

    TComPort();   // Create
    ~TComPort();  // Destroy: closes the port
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // True when the port is open and the driver accepted the settings.
    bool Open();
    void Close();

    uint32_t Write(const std::string& sData);
    bool WriteB(uint8_t sData);
    uint32_t WritePB(const uint8_t* pData, uint32_t len);
    char Read();
    uint8_t ReadB();
    // Read without the ambiguity of a received 0: false (and b untouched)
    // when nothing is buffered or waiting. Same refill as ReadB.
    bool TryReadB(uint8_t& b);
    // As TryReadB, but when nothing is buffered it first waits up to `ms` on
    // the tick counter for the driver to receive something. On a closed port
    // it lets the time pass and returns false.
    bool WaitReadB(uint8_t& b, uint32_t ms);
    void Flush();
    void SetLocal(bool ifLocal);
    void WaitForEvent(uint32_t& Event);
    void AssignDTR(bool state);
    void AssignRTS(bool state);
    // The transmit line in the break state (true) or back to idle.
    void AssignBreak(bool state);

    // Properties. Writing Baud, Port or Parity with a new value re-opens an
    // open port; writing Stopbits always does.
    int32_t Baud() const { return lBaud; }
    void SetBaud(int32_t value);
    int32_t Port() const { return nPort; }
    void SetPort(int32_t value);
    int32_t Stopbits() const { return nStopbits; }
    void SetStopbits(int32_t value);
    int32_t Parity() const { return nParity; }
    void SetParity(int32_t value);
    bool Local() const { return hLocal; }
    int32_t InCount();
    bool Opened() const { return hPort != nullptr; }
    // True while the receive buffer holds unread bytes: InCount is then
    // certainly not 0, and a poll loop may skip asking the driver.
    bool HasBuffered() const { return outPtr < inPtr; }

    // Blocks until a byte is available or `ms` have passed on the tick
    // counter, whichever comes first; returns at once when bytes wait. Lets
    // the protocol's waits sleep in the OS instead of spinning. On a closed
    // port it simply lets the time pass.
    void WaitForData(uint32_t ms);
    // Waits up to `ms` until `count` bytes can be read, and ends as soon as
    // they are in: what arrives meanwhile goes into the receive buffer (the
    // unread bytes move to its front first). `quietMs`: they cannot all be
    // in before that (SerialDevice::ReadWithin). On a closed port the time
    // passes.
    void AwaitBytes(int32_t count, uint32_t ms, uint32_t quietMs = 0);

    // What an event loop can watch for received bytes (platform::DataSignal;
    // kind None while closed). It belongs to the device that the last Open
    // made: Opens() counts them, so that a watcher sees when to look again.
    // Bytes already in the receive buffer do not show there: see
    // HasBuffered.
    platform::DataSignal DataSignal() const { return hPort ? hPort->Signal() : platform::DataSignal{}; }
    void ArmDataSignal(bool armed) {
        if (hPort) hPort->ArmSignal(armed);
    }
    uint32_t Opens() const { return opens_; }

    // The device name that Open builds for a port number ("COM9",
    // "\\.\COM10"): the Windows rule, mapped to a device by the platform.
    static std::string DeviceName(int32_t port);

    // Read-only views for tests and diagnostics.
    int32_t FillPos() const { return inPtr; }
    int32_t ReadPos() const { return outPtr; }
    bool SettingsAccepted() const { return dcbValid; }
    const platform::LineSettings& Settings() const { return dcbPort; }

private:
    void Echo(uint8_t b);
    // Takes what the driver received (up to one less than the buffer) into
    // RxBuff; positions move only when something came.
    bool Refill(uint32_t waitMs);

    std::unique_ptr<platform::SerialDevice> hPort;  // null while closed
    int32_t nPort = 1;
    int32_t lBaud = 9600;
    bool hLocal = false;
    uint8_t RxBuff[RxBuffSize] = {};
    int32_t inPtr = 0;
    int32_t outPtr = 0;
    int32_t nParity = 0;
    int32_t nStopbits = 2;
    platform::LineSettings dcbPort{};
    bool dcbValid = false;
    uint32_t opens_ = 0;
};
