#include "core/LoLevel.h"

#include <initializer_list>

#include "core/ComPort.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/Status.h"
#include "core/TextUtil.h"
#include "platform/Tick.h"

std::string LastMsg;

namespace {

constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kSettleMs = 100;
constexpr int kSyncAttempts = 10;
constexpr uint32_t kSyncWindowMs = 30;

constexpr uint32_t kAddressAckMs = 200;
constexpr uint32_t kQueryMs = 300;
constexpr size_t kReplyMax = 255;

constexpr uint32_t kReadCmdAckMs = 100;
constexpr uint32_t kReadLenAckMs = 100;
constexpr uint32_t kReadDataMs = 2000;
constexpr uint32_t kWriteCmdAckMs = 1000;
constexpr uint32_t kWriteDoneMs = 2000;
constexpr uint32_t kEraseCmdAckMs = 100;
constexpr uint32_t kEraseDoneMs = 700;
constexpr uint32_t kPageEraseMs = 5000;
constexpr uint32_t kWunprotCmdMs = 5000;
constexpr uint32_t kWunprotDoneMs = 1000;
constexpr uint32_t kRunprotCmdMs = 1000;
constexpr uint32_t kRunprotDoneMs = 3000;

// Extended Erase carries 16-bit page numbers; pages beyond cannot be named.
constexpr int32_t kMaxExtPages = 0x10000;

// Every wait of the protocol has the same skeleton: poll, let `take` look at
// the byte (it returns true when the wait is satisfied), and end once `ms`
// have passed since `start`. While nothing is waiting the port blocks until
// a byte arrives or the deadline passes, so a long wait costs no CPU; the
// poll after the block still runs, so a byte that lands exactly on the
// deadline is seen, just as a tight loop would see it.
template <typename Take>
void PollFor(TComPort& port, uint32_t start, uint32_t ms, Take take) {
    for (;;) {
        // Bytes already in the component's buffer need no driver call; that
        // keeps a 256-byte read at a handful of system calls.
        if ((port.HasBuffered() || port.InCount() != 0) && take(port.ReadB())) return;
        const uint32_t elapsed = platform::GetTickCount() - start;
        if (elapsed >= ms) return;
        if (!port.HasBuffered() && port.InCount() == 0) port.WaitForData(ms - elapsed);
    }
}

void SendCommand(TComPort& port, uint8_t cmd) {
    port.WriteB(cmd);
    port.WriteB(uint8_t(cmd ^ 0xFF));
}

void DriveLine(TComPort& port, int32_t code, bool active) {
    switch (code) {
        case 1: port.AssignDTR(active); break;
        case 2: port.AssignDTR(!active); break;
        case 3: port.AssignRTS(active); break;
        case 4: port.AssignRTS(!active); break;
        default: break;  // 0 and unknown codes: the line is not wired
    }
}

void Query(TComPort& port, uint8_t cmd, std::string& reply) {
    DrainInput(port);
    SendCommand(port, cmd);
    reply.clear();
    // The length rules only change when a byte was read, so they are looked
    // at on reads; an empty poll leaves them as they were.
    size_t expected = 100;
    PollFor(port, platform::GetTickCount(), kQueryMs, [&](uint8_t b) {
        if (reply.size() < kReplyMax) reply += char(b);  // a full reply drops the byte
        if (reply.size() == 1 && uint8_t(reply[0]) != ACK) return true;  // refused
        if (reply.size() == 2) expected = size_t(uint8_t(reply[1])) + 4;
        return reply.size() >= expected;
    });
}

}  // namespace

void SetResetLine(TComPort& port, bool active) { DriveLine(port, IniRec.ResetNum, active); }

void SetBootLine(TComPort& port, bool active) { DriveLine(port, IniRec.BootNum, active); }

bool ConnectBootloader(TComPort& port) {
    port.Flush();
    port.SetParity(2);
    SetBootLine(port, true);
    SetResetLine(port, true);
    platform::DelayMs(kResetPulseMs);
    SetResetLine(port, false);
    platform::DelayMs(kSettleMs);
    DrainInput(port);

    int attempt = 0;
    do {
        const uint32_t sent = platform::GetTickCount();
        port.WriteB(SYNC_BYTE);
        ++attempt;
        uint8_t answer = 0;
        uint32_t received = 0;
        PollFor(port, platform::GetTickCount(), kSyncWindowMs, [&](uint8_t b) {
            if (b != ACK && b != NACK) return false;  // line noise: keep listening
            answer = b;
            received = platform::GetTickCount();
            return true;
        });
        if (answer == ACK) {
            LastMsg = "verbunden beim " + Dec(attempt) + ". Sync, nach " + Dec(received - sent) + " ms";
            return true;
        }
        if (answer == NACK) {
            LastMsg = "Antwort " + Hex2(answer) + " beim " + Dec(attempt) + ". Sync, nach " +
                      Dec(received - sent) + " ms";
            return true;
        }
    } while (attempt < kSyncAttempts);

    SetBootLine(port, false);
    LastMsg = " Timeout beim Synchronisieren";
    return false;
}

uint8_t AckWait(TComPort& port, uint32_t ms) {
    uint8_t r = 0;
    PollFor(port, platform::GetTickCount(), ms, [&](uint8_t b) {
        r = b;
        return r == ACK;
    });
    return r;
}

uint8_t AnswerWait(TComPort& port, uint32_t ms) {
    uint8_t r = 0;
    PollFor(port, platform::GetTickCount(), ms, [&](uint8_t b) {
        r = b;
        return r != 0;
    });
    return r;
}

void DrainInput(TComPort& port) {
    while (port.HasBuffered() || port.InCount() != 0) port.ReadB();
}

uint8_t SendAddress(TComPort& port, uint32_t address) {
    const uint8_t b3 = uint8_t(address >> 24), b2 = uint8_t(address >> 16);
    const uint8_t b1 = uint8_t(address >> 8), b0 = uint8_t(address);
    port.WriteB(b3);
    port.WriteB(b2);
    port.WriteB(b1);
    port.WriteB(b0);
    port.WriteB(uint8_t(b3 ^ b2 ^ b1 ^ b0));
    return AckWait(port, kAddressAckMs);
}

void GetCommands(TComPort& port, std::string& reply) { Query(port, 0x00, reply); }
void GetVersion(TComPort& port, std::string& reply) { Query(port, 0x01, reply); }
void GetChipId(TComPort& port, std::string& reply) { Query(port, 0x02, reply); }

bool ReadMemory(TComPort& port, uint32_t address, int32_t count, std::string& message) {
    message = "len zu gross";
    if (count > 256) return false;
    // A count below 1 would ask the chip for 256 bytes and never finish.
    message = "len zu klein";
    if (count < 1) return false;
    message = "adr < anfang";
    if (address < ReadBase) return false;
    const uint32_t index0 = address - ReadBase;
    // The block must fit into ReadBuf; nothing is sent otherwise.
    message = "adr > ende";
    if (uint64_t(index0) + uint64_t(count) > ImageSize) return false;

    SendCommand(port, 0x11);
    message = "NAK auf Lesekommando ";
    if (AckWait(port, kReadCmdAckMs) != ACK) return false;

    const uint8_t r = SendAddress(port, address);
    message = "NAK auf Adresse " + Hex8(address);
    if (r != ACK) {
        message = "(" + Hex2(r) + ") " + message;
        return false;
    }

    const uint8_t n = uint8_t(count - 1);
    port.WriteB(n);
    port.WriteB(uint8_t(n ^ 0xFF));
    message = "NAK auf Länge";
    if (AckWait(port, kReadLenAckMs) != ACK) return false;

    uint32_t index = index0;
    int32_t received = 0;
    PollFor(port, platform::GetTickCount(), kReadDataMs, [&](uint8_t b) {
        ReadBuf[index++] = b;
        return ++received >= count;
    });
    if (received >= count) return true;
    message = "Timeout, gelesen: " + Dec(received) + " Bytes";
    return false;
}

bool WriteMemory(TComPort& port, uint32_t offset, int32_t length, std::string& message) {
    message = "odd len";
    // A length below 4 sends a nonsense length byte; a block beyond ImageBuf
    // would send bytes from outside the image.
    if (length % 4 != 0 || length > 256 || length < 4) return false;
    if (uint64_t(offset) + uint64_t(length) > ImageSize) {
        message = "adr > ende";
        return false;
    }
    const uint32_t flash = IniRec.Flash;

    SendCommand(port, 0x31);
    const uint8_t c = AckWait(port, kWriteCmdAckMs);
    if (c == NACK) {
        message = " NAK auf Schreibkommando";
        return false;
    }
    if (c != ACK) {
        message = Hex2(c) + " Timeout auf Schreibkommando";
        return false;
    }

    const uint32_t address = flash + offset;
    const uint8_t r = SendAddress(port, address);
    if (r != ACK) {
        message = Hex2(r) + " Adresse (" + Hex8(address) + ") nicht angenommen";
        return false;
    }
    DrainInput(port);

    const uint8_t n = uint8_t(length - 1);
    port.WriteB(n);
    uint8_t sum = n;
    const uint8_t* data = ImageBuf + offset;
    for (int32_t i = 0; i < length; ++i) sum ^= data[i];
    port.WritePB(data, uint32_t(length));
    port.WriteB(sum);

    const uint8_t a = AnswerWait(port, kWriteDoneMs);
    if (a == ACK) {
        message.clear();
        return true;
    }
    if (a == NACK)
        message = "1F NAK bei $" + Hex8(offset);
    else
        message = Hex2(a) + " Timeout bei $" + Hex8(offset);
    return false;
}

namespace {

struct GlobalEraseTexts {
    const char* commandNack;
    const char* commandTimeout;
    const char* eraseNack;
    const char* eraseTimeout;
};

// Command, its ACK, drain, the mass-erase parameters, the answer after the
// erase. Success leaves LastMsg as it was.
bool GlobalErase(TComPort& port, uint8_t command, std::initializer_list<uint8_t> params,
                 const GlobalEraseTexts& t) {
    SendCommand(port, command);
    const uint8_t c = AckWait(port, kEraseCmdAckMs);
    if (c != ACK) {
        LastMsg = (c == NACK) ? t.commandNack : t.commandTimeout;
        return false;
    }
    DrainInput(port);
    for (uint8_t b : params) port.WriteB(b);
    const uint8_t a = AnswerWait(port, kEraseDoneMs);
    if (a == ACK) return true;
    LastMsg = (a == NACK) ? t.eraseNack : t.eraseTimeout;
    return false;
}

}  // namespace

bool EraseMemory(TComPort& port, int32_t /*mode*/, int32_t /*pageCount*/, IStatusBar& /*status*/) {
    return GlobalErase(port, 0x43, {0xFF, 0x00},
                       {" NAK auf EraseMemory-Kommando ", " Timeout bei EraseMemory-Kommando ",
                        "NAK nach Löschen ", " Timeout beim Löschen "});
}

bool ExtendedErase(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status) {
    DrainInput(port);
    if (mode == 0 || mode == 1) {
        return GlobalErase(port, 0x44, {0xFF, 0xFF, 0x00},
                           {"NAK auf ExtErase Kommando ", "Timeout auf ExtErase Kommando",
                            "NAK nach Löschen (ExtErase) ", "Timeout beim Löschen (ExtErase) "});
    }
    if (mode != 2 && mode != 3) {
        // No caller passes another mode; erase nothing rather than guess.
        LastMsg = "unbekannter Lösch-Modus " + Dec(mode);
        return false;
    }

    const int32_t pages = pageCount > kMaxExtPages ? kMaxExtPages : pageCount;
    uint32_t longest = 0;
    for (int32_t p = 0; p < pages; ++p) {
        status.SetText("Lösche Page " + Dec(p));
        status.Repaint();
        SendCommand(port, 0x44);
        const uint32_t start = platform::GetTickCount();
        // The command's ACK wait counts from the moment after sending.
        uint8_t c = 0;
        PollFor(port, start, kEraseCmdAckMs, [&](uint8_t b) {
            c = b;
            return c == ACK;
        });
        if (c == NACK) {
            LastMsg = "NAK auf ExtErase Kommando ";
            return false;
        }
        if (c != ACK) {
            LastMsg = "Timeout auf ExtErase Kommando";
            return false;
        }
        DrainInput(port);
        const uint8_t hi = uint8_t(p >> 8), lo = uint8_t(p);
        port.WriteB(0x00);
        port.WriteB(0x00);
        port.WriteB(hi);
        port.WriteB(lo);
        port.WriteB(uint8_t(hi ^ lo));
        const uint8_t a = AnswerWait(port, kPageEraseMs);
        if (a == NACK) {
            LastMsg = "NAK nach Löschen (ExtErase) Page " + Dec(p);
            return false;
        }
        if (a != ACK) {
            LastMsg = "Timeout beim Löschen (ExtErase) Page " + Dec(p);
            return false;
        }
        const uint32_t elapsed = platform::GetTickCount() - start;
        if (elapsed > longest) longest = elapsed;
    }
    LastMsg = "größte Löschzeit: " + Dec(longest) + " ms";
    return true;
}

bool WriteUnprotect(TComPort& port) {
    SendCommand(port, 0x73);
    const uint8_t c = AckWait(port, kWunprotCmdMs);
    LastMsg = "no cmd wunprot " + Hex2(c);
    if (c != ACK) return false;
    const uint8_t d = AckWait(port, kWunprotDoneMs);
    LastMsg = "no proc wunprot " + Hex2(d);
    return d == ACK;
}

bool ReadoutUnprotect(TComPort& port) {
    DrainInput(port);
    SendCommand(port, 0x92);
    if (AckWait(port, kRunprotCmdMs) != ACK) return false;
    return AckWait(port, kRunprotDoneMs) == ACK;
}
