#include "core/LoLevel.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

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
constexpr uint32_t kWunprotCmdMs = 5000;
constexpr uint32_t kWunprotDoneMs = 1000;
constexpr uint32_t kRunprotCmdMs = 1000;
constexpr uint32_t kRprotCmdMs = 1000;
constexpr uint32_t kRprotDoneMs = 3000;
constexpr uint32_t kWprotCmdMs = 1000;
constexpr uint32_t kWprotDoneMs = 3000;
constexpr uint32_t kGoCmdMs = 1000;
constexpr uint32_t kGoAddressMs = 1000;
constexpr uint32_t kCrcCmdAckMs = 100;
constexpr uint32_t kCrcWordAckMs = 200;
// The CRC unit takes well under a second for the 2 MiB the image can hold.
constexpr uint32_t kCrcDoneMs = 3000;
constexpr uint32_t kCrcReplyMs = 500;

// Extended Erase carries 16-bit page numbers; pages beyond cannot be named.
constexpr int32_t kMaxExtPages = 0x10000;
// No wait lasts longer, whatever a table or a page count says.
constexpr uint64_t kMaxWaitMs = 4 * 3600 * 1000;

// Every wait of the protocol has the same skeleton: poll, let `take` look at
// the byte (it returns true when the wait is satisfied), and end once `ms`
// have passed since `start`. A poll with nothing buffered lets the port wait
// for the driver until a byte arrives or the deadline passes, and takes what
// came in the same step, so a long wait costs no CPU and a reply costs one
// driver call. A byte that lands exactly on the deadline is still seen, just
// as a tight loop would see it.
template <typename Take>
void PollFor(TComPort& port, uint32_t start, uint32_t ms, Take take) {
    for (;;) {
        uint8_t b = 0;
        bool got;
        if (port.HasBuffered()) {
            got = port.TryReadB(b);
        } else {
            const uint32_t elapsed = platform::GetTickCount() - start;
            got = port.WaitReadB(b, elapsed >= ms ? 0 : ms - elapsed);
        }
        if (got && take(b)) return;
        if (platform::GetTickCount() - start >= ms) return;
    }
}

// Each frame goes to the driver in one piece: the bytes and their order on
// the wire are the same as byte by byte, at a fraction of the calls.
void SendFrame(TComPort& port, std::initializer_list<uint8_t> bytes) {
    port.WritePB(bytes.begin(), uint32_t(bytes.size()));
}

void SendCommand(TComPort& port, uint8_t code) { SendFrame(port, {code, uint8_t(code ^ 0xFF)}); }

// A reply of `total` bytes (its ACK included), asked for at tick `sent`, has
// `received` of them in at tick `now`. Over a line at `baud` no byte takes
// less than 10 bit times, and none of the reply left the chip before the
// request did: until then the rest cannot be complete, whatever buffers lie
// between (an adapter's packets, a server's), and a wait that woke at every
// byte would only cost CPU. The ms before that moment, less a margin for the
// tick's granularity and the sleep's lateness, so that the wait that ends
// the read is never late. A reply that has come faster than such a line
// carries is on none (a pty, a USB device that ignores the rate): 0 then.
uint32_t QuietMs(int32_t baud, uint32_t sent, uint32_t now, int32_t received, int32_t total) {
    constexpr uint64_t kMarginMs = 2;
    if (baud <= 0 || received >= total) return 0;
    const uint64_t since = uint64_t(uint32_t(now - sent)) + 1;  // at most, in ms
    const uint64_t carried = since * uint64_t(baud) / 10000u + 1;
    if (uint64_t(received) > carried) return 0;
    const uint64_t complete = uint64_t(total) * 10000u / uint64_t(baud);  // ms after `sent`, at least
    const uint64_t until = since + kMarginMs;
    return complete > until ? uint32_t(std::min<uint64_t>(complete - until, 0xFFFFFFFFu)) : 0;
}

void Query(TComPort& port, uint8_t code, std::string& reply) {
    DrainInput(port);
    SendCommand(port, code);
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

void DriveLine(TComPort& port, int32_t code, bool active) {
    switch (code) {
        case 1: port.AssignDTR(active); break;
        case 2: port.AssignDTR(!active); break;
        case 3: port.AssignRTS(active); break;
        case 4: port.AssignRTS(!active); break;
        default: break;  // 0 and unknown codes: the line is not wired
    }
}

void SetResetLine(TComPort& port, bool active) { DriveLine(port, IniRec.ResetNum, active); }

void SetBootLine(TComPort& port, bool active) { DriveLine(port, IniRec.BootNum, active); }

bool ResetLineWired() { return IniRec.ResetNum >= 1 && IniRec.ResetNum <= 4; }

bool ConnectBootloader(TComPort& port, bool* sent) { return ConnectBootloader(port, TLinePlan(), sent); }

bool ConnectBootloader(TComPort& port, const TChipWaits& waits) {
    return ConnectBootloader(port, TLinePlan(), nullptr, waits);
}

bool ConnectBootloader(TComPort& port, const TLinePlan& lines, bool* sent, const TChipWaits& waits,
                       bool settle) {
    port.Flush();
    port.SetParity(2);
    if (lines.Enter) {
        RunLineSequence(port, *lines.Enter);
    } else {
        const bool timed = settle || ResetLineWired();
        SetBootLine(port, true);
        SetResetLine(port, true);
        if (timed) platform::DelayMs(kResetPulseMs);
        SetResetLine(port, false);
        if (timed) platform::DelayMs(kSettleMs);
    }
    DrainInput(port);
    // After a reset some bootloaders take half a second and more to listen
    // (AN2606, "Bootloader startup timings"): the attempts go on until the
    // chip has had its start-up time, and for kMinSyncMs at least, which
    // covers most chips before any is known.
    const bool afterReset = lines.Enter || ResetLineWired();
    const uint32_t window = afterReset ? std::max(kMinSyncMs, waits.StartupMs) : 0;
    if (SyncBootloader(port, sent, window) != 0) return true;
    SetBootLine(port, false);
    return false;
}

uint8_t SyncBootloader(TComPort& port, bool* sent, uint32_t forMs) {
    if (sent) *sent = true;
    const uint32_t first = platform::GetTickCount();
    int attempt = 0;
    do {
        const uint32_t at = platform::GetTickCount();
        if (!port.WriteB(SYNC_BYTE) && sent) *sent = false;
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
            LastMsg = "verbunden beim " + Dec(attempt) + ". Sync, nach " + Dec(received - at) + " ms";
            return ACK;
        }
        if (answer == NACK) {
            LastMsg = "Antwort " + Hex2(answer) + " beim " + Dec(attempt) + ". Sync, nach " +
                      Dec(received - at) + " ms";
            return NACK;
        }
    } while (attempt < kSyncAttempts || platform::GetTickCount() - first < forMs);
    LastMsg = " Timeout beim Synchronisieren";
    return 0;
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
    const int32_t waiting = port.InCount();
    const int32_t n = waiting < kDrainLimit ? waiting : kDrainLimit;
    uint8_t b;
    for (int32_t i = 0; i < n && port.TryReadB(b); ++i) {
    }
}

void SendWord(TComPort& port, uint32_t word) {
    const uint8_t b3 = uint8_t(word >> 24), b2 = uint8_t(word >> 16);
    const uint8_t b1 = uint8_t(word >> 8), b0 = uint8_t(word);
    SendFrame(port, {b3, b2, b1, b0, uint8_t(b3 ^ b2 ^ b1 ^ b0)});
}

uint8_t SendAddress(TComPort& port, uint32_t address) {
    SendWord(port, address);
    return AckWait(port, kAddressAckMs);
}

void GetCommands(TComPort& port, std::string& reply) { Query(port, cmd::Get, reply); }
void GetVersion(TComPort& port, std::string& reply) { Query(port, cmd::GetVersion, reply); }
void GetChipId(TComPort& port, std::string& reply) { Query(port, cmd::GetId, reply); }

bool ReadMemory(TComPort& port, uint32_t address, int32_t count, std::string& message) {
    message = "len zu gross";
    if (count > int32_t(kBlockSize)) return false;
    // A count below 1 would ask the chip for 256 bytes and never finish.
    message = "len zu klein";
    if (count < 1) return false;
    message = "adr < anfang";
    if (address < ReadBase) return false;
    const uint32_t index0 = address - ReadBase;
    // The block must fit into ReadBuf; nothing is sent otherwise.
    message = "adr > ende";
    if (uint64_t(index0) + uint64_t(count) > ImageSize) return false;

    SendCommand(port, cmd::ReadMemory);
    message = "NAK auf Lesekommando ";
    if (AckWait(port, kReadCmdAckMs) != ACK) return false;

    const uint8_t r = SendAddress(port, address);
    message = "NAK auf Adresse " + Hex8(address);
    if (r != ACK) {
        message = "(" + Hex2(r) + ") " + message;
        return false;
    }

    const uint8_t n = uint8_t(count - 1);
    SendFrame(port, {n, uint8_t(n ^ 0xFF)});
    const uint32_t lengthSent = platform::GetTickCount();
    message = "NAK auf Länge";
    if (AckWait(port, kReadLenAckMs) != ACK) return false;

    uint32_t index = index0;
    int32_t received = 0;
    const uint32_t start = platform::GetTickCount();
    PollFor(port, start, kReadDataMs, [&](uint8_t b) {
        ReadBuf[index++] = b;
        if (++received >= count) return true;
        // The rest of the block: one wait that ends when its last byte is in
        // (or at the deadline), instead of a read for every byte or two.
        if (!port.HasBuffered()) {
            const uint32_t now = platform::GetTickCount();
            const uint32_t elapsed = now - start;
            if (elapsed < kReadDataMs)
                port.AwaitBytes(count - received, kReadDataMs - elapsed,
                                QuietMs(port.Baud(), lengthSent, now, received + 1, count + 1));
        }
        return false;
    });
    if (received >= count) return true;
    message = "Timeout, gelesen: " + Dec(received) + " Bytes";
    return false;
}

namespace {

// A command and then an address, as Write Memory and Get Checksum send them.
// False with `message` for a command answered with NACK (`nackText`), one
// not acknowledged at all (the byte as 2 hex digits + `timeoutText`), or an
// address not accepted.
bool CommandWithAddress(TComPort& port, uint8_t code, uint32_t ackMs, uint32_t address,
                        const char* nackText, const char* timeoutText, std::string& message) {
    SendCommand(port, code);
    const uint8_t c = AckWait(port, ackMs);
    if (c == NACK) {
        message = nackText;
        return false;
    }
    if (c != ACK) {
        message = Hex2(c) + timeoutText;
        return false;
    }
    const uint8_t r = SendAddress(port, address);
    if (r != ACK) {
        message = Hex2(r) + " Adresse (" + Hex8(address) + ") nicht angenommen";
        return false;
    }
    return true;
}

}  // namespace

namespace {

// Write Memory of `length` bytes from `data` to `address`; the texts after
// the data name `shown` (the image offset, or the address).
bool WriteBlock(TComPort& port, uint32_t address, const uint8_t* data, int32_t length, uint32_t shown,
                std::string& message) {
    if (!CommandWithAddress(port, cmd::WriteMemory, kWriteCmdAckMs, address, " NAK auf Schreibkommando",
                            " Timeout auf Schreibkommando", message))
        return false;
    DrainInput(port);

    // Length byte, data and checksum as one frame.
    uint8_t frame[kBlockSize + 2];
    const uint8_t n = uint8_t(length - 1);
    frame[0] = n;
    uint8_t sum = n;
    for (int32_t i = 0; i < length; ++i) {
        frame[1 + i] = data[i];
        sum ^= data[i];
    }
    frame[1 + length] = sum;
    port.WritePB(frame, uint32_t(length + 2));

    const uint8_t a = AnswerWait(port, kWriteDoneMs);
    if (a == ACK) {
        message.clear();
        return true;
    }
    if (a == NACK)
        message = "1F NAK bei $" + Hex8(shown);
    else
        message = Hex2(a) + " Timeout bei $" + Hex8(shown);
    return false;
}

}  // namespace

bool WriteMemory(TComPort& port, uint32_t offset, int32_t length, std::string& message) {
    message = "odd len";
    // A length below 4 sends a nonsense length byte; a block beyond ImageBuf
    // would send bytes from outside the image.
    if (length % 4 != 0 || length > int32_t(kBlockSize) || length < 4) return false;
    if (uint64_t(offset) + uint64_t(length) > ImageSize) {
        message = "adr > ende";
        return false;
    }
    return WriteBlock(port, IniRec.Flash + offset, ImageBuf + offset, length, offset, message);
}

bool WriteMemoryAt(TComPort& port, uint32_t address, const uint8_t* data, int32_t length, std::string& message) {
    message = "odd len";
    if (length % 4 != 0 || length > int32_t(kBlockSize) || length < 4) return false;
    return WriteBlock(port, address, data, length, address, message);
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
                 const GlobalEraseTexts& t, uint32_t doneMs) {
    SendCommand(port, command);
    const uint8_t c = AckWait(port, kEraseCmdAckMs);
    if (c != ACK) {
        LastMsg = (c == NACK) ? t.commandNack : t.commandTimeout;
        return false;
    }
    DrainInput(port);
    SendFrame(port, params);
    const uint8_t a = AnswerWait(port, doneMs);
    if (a == ACK) return true;
    LastMsg = (a == NACK) ? t.eraseNack : t.eraseTimeout;
    return false;
}

}  // namespace

bool EraseMemory(TComPort& port, int32_t /*mode*/, int32_t /*pageCount*/, IStatusBar& /*status*/,
                 const TChipWaits& waits) {
    return GlobalErase(port, cmd::Erase, {0xFF, 0x00},
                       {" NAK auf EraseMemory-Kommando ", " Timeout bei EraseMemory-Kommando ",
                        "NAK nach Löschen ", " Timeout beim Löschen "},
                       waits.GlobalEraseMs);
}

bool ExtendedErase(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status,
                   bool* stopped, const TChipWaits& waits, uint32_t firstPage) {
    if (stopped) *stopped = false;
    DrainInput(port);
    if (mode == 0 || mode == 1) {
        return GlobalErase(port, cmd::ExtendedErase, {0xFF, 0xFF, 0x00},
                           {"NAK auf ExtErase Kommando ", "Timeout auf ExtErase Kommando",
                            "NAK nach Löschen (ExtErase) ", "Timeout beim Löschen (ExtErase) "},
                           waits.GlobalEraseMs);
    }
    if (mode != 2 && mode != 3) {
        // No caller passes another mode; erase nothing rather than guess.
        LastMsg = "unbekannter Lösch-Modus " + Dec(mode);
        return false;
    }

    // Page numbers are 16 bits: the pages beyond cannot be named.
    const int64_t room = firstPage < uint32_t(kMaxExtPages) ? int64_t(kMaxExtPages) - firstPage : 0;
    const int32_t pages = int32_t(std::min<int64_t>(pageCount, room));
    uint32_t longest = 0;
    for (int32_t k = 0; k < pages; ++k) {
        const uint32_t p = firstPage + uint32_t(k);
        // Between two pages the flash is in a consistent state: stop there.
        if (status.StopRequested()) {
            LastMsg = "abgebrochen vor Page " + Dec(p);
            if (stopped) *stopped = true;
            return false;
        }
        status.ShowStep("Lösche Page " + Dec(p), TStage::ErasePages, uint64_t(k) + 1, uint64_t(pages));
        SendCommand(port, cmd::ExtendedErase);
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
        SendFrame(port, {0x00, 0x00, hi, lo, uint8_t(hi ^ lo)});
        const uint8_t a = AnswerWait(port, waits.PageEraseMs);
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
    SendCommand(port, cmd::WriteUnprotect);
    const uint8_t c = AckWait(port, kWunprotCmdMs);
    LastMsg = "no cmd wunprot " + Hex2(c);
    if (c != ACK) return false;
    const uint8_t d = AckWait(port, kWunprotDoneMs);
    LastMsg = "no proc wunprot " + Hex2(d);
    return d == ACK;
}

bool ReadoutUnprotect(TComPort& port, const TChipWaits& waits) {
    DrainInput(port);
    SendCommand(port, cmd::ReadoutUnprotect);
    if (AckWait(port, kRunprotCmdMs) != ACK) return false;
    // The second ACK may come only once the flash is erased.
    return AckWait(port, waits.UnprotectMs) == ACK;
}

std::string AnswerWord(uint8_t r) {
    if (r == NACK) return "NAK";
    return r == 0 ? "keine Antwort" : "Antwort " + Hex2(r);
}

namespace {

// The commands the window does not send end their waits at a NACK as well:
// a refusal is final, and a line does not wait out the time for it.
uint8_t AckOrNackWait(TComPort& port, uint32_t ms) {
    uint8_t r = 0;
    PollFor(port, platform::GetTickCount(), ms, [&](uint8_t b) {
        r = b;
        return r == ACK || r == NACK;
    });
    return r;
}

}  // namespace

uint8_t ReadoutProtect(TComPort& port) {
    DrainInput(port);
    SendCommand(port, cmd::ReadoutProtect);
    const uint8_t c = AckOrNackWait(port, kRprotCmdMs);
    if (c != ACK) return c;
    return AckOrNackWait(port, kRprotDoneMs);
}

uint8_t WriteProtect(TComPort& port, const std::vector<uint8_t>& sectors) {
    if (sectors.empty() || sectors.size() > 256) return 0;
    DrainInput(port);
    SendCommand(port, cmd::WriteProtect);
    const uint8_t c = AckOrNackWait(port, kWprotCmdMs);
    if (c != ACK) return c;
    std::vector<uint8_t> frame;
    const uint8_t n = uint8_t(sectors.size() - 1);
    frame.push_back(n);
    uint8_t sum = n;
    for (uint8_t s : sectors) {
        frame.push_back(s);
        sum ^= s;
    }
    frame.push_back(sum);
    port.WritePB(frame.data(), uint32_t(frame.size()));
    return AckOrNackWait(port, kWprotDoneMs);
}

uint8_t GoCommand(TComPort& port, uint32_t address, int& stage) {
    DrainInput(port);
    stage = 1;
    SendCommand(port, cmd::Go);
    const uint8_t c = AckOrNackWait(port, kGoCmdMs);
    if (c != ACK) return c;
    stage = 2;
    SendWord(port, address);
    return AckOrNackWait(port, kGoAddressMs);
}

namespace {

std::string PageRange(uint32_t first, uint32_t last) {
    return first == last ? "Page " + Dec(first) : "Pages " + Dec(first) + "-" + Dec(last);
}

// Page numbers are one byte with Erase, two with Extended Erase.
uint32_t PageLimit(bool extended) { return extended ? 0x10000 : 0x100; }

bool PagesNameable(bool extended, const std::vector<uint32_t>& pages) {
    for (uint32_t p : pages) {
        if (p >= PageLimit(extended)) {
            LastMsg = "Page " + Dec(p) + " ist mit " + (extended ? "ExtErase" : "Erase") +
                      " nicht zu löschen";
            return false;
        }
    }
    return true;
}

// How many pages one command takes: Erase at most 255 (a count byte of 255
// means the global erase, AN3155 "Erase Memory command"), Extended Erase
// fewer than 0xFFF0 (the codes from there on are special), and `perCommand`
// when it is smaller and not 0.
size_t PagesPerCommand(bool extended, uint32_t perCommand) {
    const size_t most = extended ? 0xFFF0 : 255;
    return perCommand == 0 ? most : std::min<size_t>(perCommand, most);
}

// The wait for the end of a command that erases n pages: the first page
// as long as one alone, each further one the chip's worst case (or as long
// as one alone, for a chip not known).
uint32_t ListEraseMs(const TChipWaits& w, size_t n) {
    const uint64_t more = n > 1 ? uint64_t(n - 1) * (w.ChipPageMs ? w.ChipPageMs : w.PageEraseMs) : 0;
    const uint64_t ms = w.PageEraseMs + more;
    return uint32_t(std::min<uint64_t>(ms, kMaxWaitMs));
}

// One erase command for n pages: its code, the ACK wait (its byte in
// `command`), the drain, the page list with its checksum and the answer
// after the erase, which is returned (0 when the command was refused).
uint8_t ErasePages(TComPort& port, bool extended, const uint32_t* pages, size_t n,
                   const TChipWaits& waits, uint8_t& command) {
    DrainInput(port);
    SendCommand(port, extended ? cmd::ExtendedErase : cmd::Erase);
    command = AckOrNackWait(port, kEraseCmdAckMs);
    if (command != ACK) return 0;
    DrainInput(port);
    std::vector<uint8_t> frame;
    uint8_t sum = 0;
    auto put = [&](uint8_t b) {
        frame.push_back(b);
        sum ^= b;
    };
    if (extended) {
        put(uint8_t((n - 1) >> 8));
        put(uint8_t(n - 1));
        for (size_t i = 0; i < n; ++i) {
            put(uint8_t(pages[i] >> 8));
            put(uint8_t(pages[i]));
        }
    } else {
        put(uint8_t(n - 1));
        for (size_t i = 0; i < n; ++i) put(uint8_t(pages[i]));
    }
    frame.push_back(sum);
    port.WritePB(frame.data(), uint32_t(frame.size()));
    return AnswerWait(port, ListEraseMs(waits, n));
}

}  // namespace

bool ErasePageList(TComPort& port, bool extended, const std::vector<uint32_t>& pages,
                   IStatusBar& status, bool* stopped, const TChipWaits& waits, uint32_t perCommand) {
    if (stopped) *stopped = false;
    if (!PagesNameable(extended, pages)) return false;
    const size_t group = std::min(kErasePagesPerCommand, PagesPerCommand(extended, perCommand));
    for (size_t at = 0; at < pages.size(); at += group) {
        const size_t n = std::min(group, pages.size() - at);
        const std::string range = PageRange(pages[at], pages[at + n - 1]);
        if (status.StopRequested()) {
            LastMsg = "abgebrochen vor Page " + Dec(pages[at]);
            if (stopped) *stopped = true;
            return false;
        }
        status.ShowStep("Lösche " + range, TStage::ErasePages, at + n, pages.size());
        uint8_t c = 0;
        const uint8_t a = ErasePages(port, extended, pages.data() + at, n, waits, c);
        if (c != ACK) {
            LastMsg = std::string(c == NACK ? "NAK" : "Timeout") + " auf " +
                      (extended ? "ExtErase" : "EraseMemory") + "-Kommando vor " + range;
            return false;
        }
        if (a != ACK) {
            LastMsg = std::string(a == NACK ? "NAK" : "Timeout") + " beim Löschen der " + range;
            return false;
        }
    }
    LastMsg = Dec(uint32_t(pages.size())) + (pages.size() == 1 ? " Page" : " Pages") + " gelöscht";
    return true;
}

bool ErasePageGroups(TComPort& port, bool extended, const std::vector<uint32_t>& pages,
                     uint32_t perCommand, IStatusBar& status, bool* stopped, const TChipWaits& waits) {
    if (stopped) *stopped = false;
    if (!PagesNameable(extended, pages)) return false;
    // No bootloader document gives the size of the buffer a page list goes
    // into; a short list per command stays well inside any chip's RAM, as
    // the page-list erase does.
    const size_t group = std::min(kErasePagesPerCommand, PagesPerCommand(extended, perCommand));
    uint32_t longest = 0;
    for (size_t at = 0; at < pages.size(); at += group) {
        const size_t n = std::min(group, pages.size() - at);
        const uint32_t p = pages[at];
        if (status.StopRequested()) {
            LastMsg = "abgebrochen vor Page " + Dec(p);
            if (stopped) *stopped = true;
            return false;
        }
        status.ShowStep("Lösche Page " + Dec(p), TStage::ErasePages, at + n, pages.size());
        const uint32_t start = platform::GetTickCount();
        uint8_t c = 0;
        const uint8_t a = ErasePages(port, extended, pages.data() + at, n, waits, c);
        if (c != ACK) {
            if (extended)
                LastMsg = c == NACK ? "NAK auf ExtErase Kommando " : "Timeout auf ExtErase Kommando";
            else
                LastMsg = c == NACK ? " NAK auf EraseMemory-Kommando " : " Timeout bei EraseMemory-Kommando ";
            return false;
        }
        if (a != ACK) {
            const std::string how = extended ? "(ExtErase) Page " : "Page ";
            LastMsg = (a == NACK ? "NAK nach Löschen " : std::string(extended ? "" : " ") + "Timeout beim Löschen ") +
                      how + Dec(p);
            return false;
        }
        longest = std::max(longest, platform::GetTickCount() - start);
    }
    LastMsg = "größte Löschzeit: " + Dec(longest) + " ms";
    return true;
}

namespace {

struct CrcTable {
    uint32_t t[256];
    CrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ kCrcPolynomial : c << 1;
            t[i] = c;
        }
    }
};

}  // namespace

uint32_t StmCrc32(uint32_t crc, const uint8_t* data, size_t n) {
    static const CrcTable table;
    for (size_t i = 0; i + 4 <= n; i += 4) {
        // The word's most significant byte goes through first.
        for (int k = 3; k >= 0; --k) crc = (crc << 8) ^ table.t[(crc >> 24) ^ data[i + size_t(k)]];
    }
    return crc;
}

bool GetChecksum(TComPort& port, uint32_t address, uint32_t count, uint32_t& crc, std::string& message) {
    message = "odd len";
    if (count % 4 != 0 || count == 0) return false;

    if (!CommandWithAddress(port, cmd::GetChecksum, kCrcCmdAckMs, address, " NAK auf Checksum-Kommando",
                            " Timeout auf Checksum-Kommando", message))
        return false;
    // The size in words, the polynomial and the initial value, each a word
    // with its XOR that the chip acknowledges.
    const struct {
        uint32_t word;
        const char* what;
    } words[] = {{count / 4, "Länge"}, {kCrcPolynomial, "Polynom"}, {kCrcInit, "Startwert"}};
    for (const auto& w : words) {
        SendWord(port, w.word);
        const uint8_t r = AckWait(port, kCrcWordAckMs);
        if (r != ACK) {
            message = Hex2(r) + " " + w.what + " (" + Hex8(w.word) + ") nicht angenommen";
            return false;
        }
    }
    const uint8_t a = AnswerWait(port, kCrcDoneMs);
    if (a == NACK) {
        message = "1F NAK bei Checksum";
        return false;
    }
    if (a != ACK) {
        message = Hex2(a) + " Timeout bei Checksum";
        return false;
    }

    uint8_t reply[5];
    int32_t received = 0;
    PollFor(port, platform::GetTickCount(), kCrcReplyMs, [&](uint8_t b) {
        reply[received++] = b;
        return received == 5;
    });
    if (received < 5) {
        message = "Timeout, gelesen: " + Dec(received) + " Bytes";
        return false;
    }
    if (uint8_t(reply[0] ^ reply[1] ^ reply[2] ^ reply[3]) != reply[4]) {
        message = "Prüfsumme falsch bei Checksum";
        return false;
    }
    crc = (uint32_t(reply[0]) << 24) | (uint32_t(reply[1]) << 16) | (uint32_t(reply[2]) << 8) | reply[3];
    message.clear();
    return true;
}
