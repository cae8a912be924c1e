#include "core/ComPort.h"

#include <cstring>

#include "platform/Tick.h"

namespace {
// Largest refill: one less than the buffer.
constexpr int32_t kMaxRefill = 16383;
// Local echo stops counting at this fill position.
constexpr int32_t kEchoLimit = 16382;
}  // namespace

TComPort::TComPort() = default;

TComPort::~TComPort() { Close(); }

std::string TComPort::DeviceName(int32_t port) {
    std::string name;
    if (port >= 10) name = "\\\\.\\";
    name += "COM";
    // Only the three lowest decimal digits survive, without leading zeros.
    int32_t n = port % 1000;
    if (n < 0) n = -n;
    const int h = n / 100, t = (n / 10) % 10, u = n % 10;
    if (h != 0) name += char('0' + h);
    if (t != 0 || h != 0) name += char('0' + t);
    name += char('0' + u);
    return name;
}

bool TComPort::Open() {
    if (Opened()) Close();
    ++opens_;
    hPort = platform::OpenSerialDevice(DeviceName(nPort));
    if (!hPort) return false;
    platform::LineSettings current;
    if (hPort->GetState(current)) {
        dcbPort = current;
        dcbPort.BaudRate = uint32_t(lBaud);
        dcbPort.ByteSize = 8;
        dcbPort.Parity = uint8_t(nParity);
        dcbPort.StopBits = uint8_t(nStopbits);
        dcbValid = hPort->SetState(dcbPort);
    }
    // After a failed read of the settings this takes the previous Open's rate.
    lBaud = int32_t(dcbPort.BaudRate);
    return Opened() && dcbValid;
}

void TComPort::Close() { hPort.reset(); }

void TComPort::SetBaud(int32_t value) {
    if (value == lBaud) return;
    lBaud = value;
    if (Opened()) Open();
}

void TComPort::SetPort(int32_t value) {
    if (value == nPort) return;
    nPort = value;
    if (Opened()) Open();
}

void TComPort::SetParity(int32_t value) {
    if (value == nParity) return;
    nParity = value;
    if (Opened()) Open();
}

void TComPort::SetStopbits(int32_t value) {
    nStopbits = (value == 0 || value == 2) ? value : 2;
    if (Opened()) Open();
}

void TComPort::SetLocal(bool ifLocal) { hLocal = ifLocal; }

int32_t TComPort::InCount() {
    int32_t n = 0;
    if (Opened()) {
        uint32_t waiting = 0;
        if (hPort->InQueue(waiting)) n = int32_t(waiting > 0x7FFFFFFFu ? 0x7FFFFFFFu : waiting);
    }
    if (outPtr < inPtr) n += inPtr - outPtr;
    return n;
}

char TComPort::Read() { return char(ReadB()); }

uint8_t TComPort::ReadB() {
    uint8_t b = 0;
    TryReadB(b);
    return b;
}

// One driver call per refill: a read of whatever is waiting (the driver
// never hands out more than it holds) instead of asking for the count first.
// An empty read leaves the positions as they were.
bool TComPort::Refill(uint32_t waitMs) {
    uint32_t got = 0;
    const bool ok = waitMs == 0 ? hPort->Read(RxBuff, kMaxRefill, got)
                                : hPort->ReadWithin(RxBuff, kMaxRefill, waitMs, got);
    if (!ok || got == 0) return false;
    inPtr = int32_t(got > uint32_t(kMaxRefill) ? uint32_t(kMaxRefill) : got);
    outPtr = 0;
    return true;
}

bool TComPort::TryReadB(uint8_t& b) {
    if (outPtr < inPtr) {
        b = RxBuff[outPtr++];
        return true;
    }
    if (!Opened() || !Refill(0)) return false;
    b = RxBuff[outPtr++];
    return true;
}

bool TComPort::WaitReadB(uint8_t& b, uint32_t ms) {
    if (outPtr < inPtr) {
        b = RxBuff[outPtr++];
        return true;
    }
    if (!Opened()) {
        if (ms > 0) platform::Sleep(ms);
        return false;
    }
    if (!Refill(ms)) return false;
    b = RxBuff[outPtr++];
    return true;
}

void TComPort::Echo(uint8_t b) {
    RxBuff[inPtr] = b;
    if (inPtr < kEchoLimit) ++inPtr;
}

uint32_t TComPort::Write(const std::string& sData) {
    return WritePB(reinterpret_cast<const uint8_t*>(sData.data()), uint32_t(sData.size()));
}

bool TComPort::WriteB(uint8_t sData) {
    if (!Opened()) return false;
    uint32_t written = 0;
    hPort->Write(&sData, 1, written);  // a failure leaves the driver's count
    if (hLocal) Echo(sData);
    return written == 1;
}

uint32_t TComPort::WritePB(const uint8_t* pData, uint32_t len) {
    if (!Opened()) return 0;
    uint32_t written = 0;
    if (len > 0) hPort->Write(pData, len, written);
    if (written > len) written = len;
    if (hLocal)
        for (uint32_t i = 0; i < written; ++i) Echo(pData[i]);
    return written;
}

void TComPort::Flush() {
    inPtr = 0;
    outPtr = 0;
    if (Opened()) hPort->Purge();
}

void TComPort::WaitForEvent(uint32_t& Event) {
    if (!Opened()) return;
    uint32_t mask = 0;
    if (hPort->WaitEvent(mask)) Event = mask;
}

void TComPort::AssignDTR(bool state) {
    if (Opened()) hPort->SetDTR(state);
}

void TComPort::AssignRTS(bool state) {
    if (Opened()) hPort->SetRTS(state);
}

void TComPort::AssignBreak(bool state) {
    if (Opened()) hPort->SetBreak(state);
}

void TComPort::WaitForData(uint32_t ms) {
    if (outPtr < inPtr || ms == 0) return;
    if (Opened())
        hPort->WaitReadable(ms);
    else
        platform::Sleep(ms);
}

void TComPort::AwaitBytes(int32_t count, uint32_t ms, uint32_t quietMs) {
    const int32_t unread = outPtr < inPtr ? inPtr - outPtr : 0;
    if (count <= unread || ms == 0) return;
    if (!Opened()) {
        platform::Sleep(ms);
        return;
    }
    if (unread > 0) std::memmove(RxBuff, RxBuff + outPtr, size_t(unread));
    uint32_t got = 0;
    hPort->ReadWithin(RxBuff + unread, uint32_t(kMaxRefill - unread), ms, got, uint32_t(count - unread),
                      quietMs);
    if (got > uint32_t(kMaxRefill - unread)) got = uint32_t(kMaxRefill - unread);
    // Nothing buffered and nothing came: the positions stay as they were.
    if (unread == 0 && got == 0) return;
    inPtr = unread + int32_t(got);
    outPtr = 0;
}
