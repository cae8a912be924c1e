#pragma once
// A model of an STM32 with its system-memory bootloader: the target side of
// the USART protocol of ST's AN3155, plus the reset and boot pins and a tiny
// "application" that greets and echoes.
//
// The model is a plain discrete-event state machine without OS calls. It is
// fed with what the host does at given times (microseconds on one timeline
// that only moves forward) and produces answer bytes stamped with the time at
// which each has fully arrived at the host. The in-process attachment
// (InProcess.h) drives it from a virtual clock, brennwerk-sim from the real
// clock on a pseudo-terminal.
//
// Inputs may be posted with a time in the future (a byte still on the wire);
// they are processed in time order by RunUntil. Inputs must never be posted
// earlier than Now().
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ChipFamilies.h"
#include "core/Opcodes.h"

namespace sim {

using Micros = uint64_t;
constexpr Micros kNever = ~Micros(0);

// How a chip pin hangs on a modem line, in the codes of the settings' reset
// and boot-mode wiring: the pin is active ("reset held" / "bootloader
// selected") while the line is set (Hi) or cleared (Lo).
enum class Wire : int { None = 0, DtrHi = 1, DtrLo = 2, RtsHi = 3, RtsLo = 4 };

// Bootloader command codes and answers (AN3155), named once for the host
// and the chip.
namespace cmd = ::cmd;
constexpr uint8_t kSync = SYNC_BYTE, kAck = ACK, kNack = NACK;

struct ChipTimings {
    Micros bootUs = 0;         // reset released -> bootloader or application listens
    Micros answerUs = 0;       // from the last byte of a request to the chip's answer
    Micros writeUsPer256 = 0;  // programming a 256-byte block; shorter blocks pro rata
    Micros pageEraseUs = 0;    // per page
    // Per sector of that many bytes, where the sectors differ (F2/F4/F7);
    // a unit of a size not listed takes pageEraseUs.
    std::map<uint32_t, Micros> sectorEraseUs;
    Micros massEraseUs = 0;    // whole flash (also a bank)
    Micros optionUs = 0;       // option bytes erased and rewritten (protect/unprotect)
    // Readout Unprotect from its first ACK until the chip listens again
    // (the flash erased, the option bytes written); 0: massEraseUs +
    // optionUs.
    Micros unprotectUs = 0;
    Micros appGreetingUs = 0;  // application start -> greeting
    Micros crcUsPerKiB = 0;    // Get Checksum: the CRC unit over 1 KiB of flash

    // Values from the STM32F10x datasheets: page and mass erase 20..40 ms,
    // half-word programming 40..70 us (256 bytes ~ 6.7 ms), start-up of the
    // bootloader after reset in the order of a millisecond.
    static ChipTimings Realistic();
};

// Misbehaviour on request. Changed at any time; read when the chip acts.
struct Faults {
    // 0x00 bytes sent in front of an ACK. Restricted to the ACKs of one
    // command (zerosCommand: code, 0x7F for the synchronisation ACK, -1 any)
    // and optionally to the ACK that ends a command (the one after the data,
    // the erase, the address of Go ...).
    int zerosBeforeAck = 0;
    int zerosCommand = -1;
    bool zerosFinalOnly = false;
    // Read Memory / Write Memory refuse this address with NACK (address phase).
    std::optional<uint32_t> nackReadAddress;
    std::optional<uint32_t> nackWriteAddress;
    // Write Memory takes the data for this address and then answers NACK.
    std::optional<uint32_t> nackWriteData;
    // The three faults above answer NACK once and are then gone, as a
    // disturbed line would.
    bool nackOnce = false;
    // Commands refused with NACK as if unknown.
    std::set<uint8_t> nackCommands;
    // The chip sends this many more bytes and then nothing at all (-1: no limit).
    int64_t muteAfterBytes = -1;
    // The reply of Get / Get Version / Get ID (cutCommand) stops after
    // cutBytes bytes, the first ACK counted (-1: off).
    int cutCommand = -1;
    int cutBytes = 0;
    // How the commands that change the flash or its protection end once
    // their code has been acknowledged (by code; see EndingFaultApplies).
    // The fault strikes where the chip would send the ACK that ends the
    // command, after a request that is valid: with Nack it refuses, with
    // Silence it sends nothing at all, and either way nothing changes and
    // the chip waits for the next command; with NoEffect it answers as
    // usual, resets itself where it would, but the flash and the
    // protection stay as they were (a chip that does not set read
    // protection, for instance).
    enum class Ending { Nack, Silence, NoEffect };
    std::map<uint8_t, Ending> endings;
};

// Erase, Extended Erase, Write Protect, Write Unprotect, Readout Protect
// and Readout Unprotect: the commands Faults::endings applies to; Write
// Memory too for NoEffect (data or option bytes that do not take), its end
// being the data's ACK.
bool EndingFaultApplies(uint8_t code, Faults::Ending ending);

struct ChipConfig {
    // Memory map (defaults: STM32F103 medium density, product ID 0x410).
    uint32_t flashBase = 0x08000000;
    uint32_t flashSize = 128 * 1024;
    uint32_t pageSize = 1024;
    // Erase units of unequal size, in address order, as the F2/F4/F7 have
    // them; empty: pages of pageSize.
    std::vector<uint32_t> sectorSizes;
    uint32_t pagesPerSector = 4;  // write-protection granularity, in erase units
    // Write Memory and erases leave write-protected pages as they are and
    // still answer ACK: AN3155 says no error is returned for them, so only a
    // verify finds out. Set this for a chip that answers NACK instead.
    bool nackProtected = false;
    bool dualBank = false;        // accepts the bank erases 0xFFFE / 0xFFFD (halves)
    // False for a flash without a global erase (L0, L1): the global erase
    // of Erase and Extended Erase and the bank erases are refused with NACK.
    bool massErase = true;
    // Readout Unprotect ACKs twice at once and erases afterwards, not
    // hearing the host until it has restarted; otherwise the second ACK
    // comes once the flash is erased (AN3155, "Readout Unprotect command").
    bool unprotectAcksFirst = false;
    uint32_t ramBase = 0x20000000;
    uint32_t ramSize = 20 * 1024;
    uint32_t ramReserved = 0x200;  // used by the bootloader itself: not writable
    uint32_t systemBase = 0x1FFFF000;
    uint32_t systemSize = 0x800;
    // The option bytes; for a product ID whose family the option codec
    // knows (core/OptionBytes) they lie where that family keeps them.
    uint32_t optionBase = 0x1FFFF800;
    uint32_t optionSize = 16;

    // The flash size register (16 bits, little-endian, coded as
    // flashSizeCode says) and the 96-bit unique ID; by default in system
    // memory where an STM32F1 keeps them. Read Memory reaches them wherever
    // they are.
    uint32_t flashSizeRegAddr = 0x1FFFF7E0;
    TFlashSizeCode flashSizeCode = TFlashSizeCode::KiB;
    uint32_t uidAddr = 0x1FFFF7E8;
    // The three words of the unique ID at places of their own (L0, L1);
    // empty: 12 bytes from uidAddr.
    std::vector<uint32_t> uidWordAddrs;
    std::array<uint8_t, 12> uid = {0x3A, 0x00, 0x31, 0x00, 0x0B, 0x51,
                                   0x33, 0x32, 0x38, 0x37, 0x32, 0x37};

    uint16_t productId = 0x410;
    uint8_t version = 0x22;
    uint8_t option1 = 0x00, option2 = 0x00;  // the two bytes of Get Version
    // Commands listed by Get and accepted; all others are answered with NACK.
    std::vector<uint8_t> commands = Commands(false);

    // Reset and boot-mode pins; a pin that hangs on no line sits at its strap.
    Wire resetWire = Wire::None;
    Wire bootWire = Wire::None;
    bool bootStrapBootloader = true;  // unwired boot pin: true = bootloader

    ChipTimings timing;  // zero delays unless set
    // Wire pacing: bytes take the time they would at this rate (0: no time).
    // The chip sends 8E1 (11 bits); the host's frame follows its settings.
    uint32_t paceBaud = 0;

    // The application: greeting line (CR LF appended) at its baud rate, then
    // it echoes what it receives. Baud 0 matches whatever the host uses.
    std::string appGreeting = "Brennwerk virtual chip";
    uint32_t appBaud = 9600;

    // The usual command lists of bootloader versions 2.x, with Erase (0x43)
    // or Extended Erase (0x44).
    static std::vector<uint8_t> Commands(bool extendedErase);
    void UseExtendedErase(bool on) { commands = Commands(on); }
    // Newer bootloaders (3.x) also list Get Checksum (0xA1).
    void UseGetChecksum(bool on);
    bool Lists(uint8_t code) const;
};

// The CRC unit of the STM32 over `n` bytes (a multiple of 4) taken as
// little-endian 32-bit words: the polynomial (by default 0x04C11DB7), most
// significant bit first, no reflection, no final XOR; `crc` is the value
// so far.
uint32_t CrcUnit(uint32_t crc, const uint8_t* data, size_t n, uint32_t polynomial = 0x04C11DB7u);

class ChipModel {
public:
    enum class Mode { Reset, Booting, Bootloader, Application };
    struct OutByte {
        Micros ready;  // fully arrived at the host
        uint8_t byte;
    };
    struct ResetRecord {
        Micros at;
        Mode into;          // Bootloader or Application (Reset while held)
        std::string cause;  // "power", "pin", "command", "go"
    };
    struct CommandRecord {
        Micros at;       // when its code was taken
        uint8_t code;
        bool completed;  // false: refused or failed (NACK)
        // What the host's request named, once the chip has taken it:
        // "at 08004000, 256 bytes", "pages 16-19", "mass erase".
        std::string detail;
    };

    // The receiver keeps at most this many bytes that the CPU has not taken
    // yet (it is busy erasing or programming); what arrives beyond is lost,
    // as in a UART's overrun.
    static constexpr size_t kReceiveFifo = 16;
    // At most this many bytes the host has sent may be on their way to the
    // chip (paced bytes take their time on the wire). HostSend drops what
    // comes beyond; a server reads from its host only while there is room
    // (RoomOnTheWire), so that the host waits as it would at a real UART.
    static constexpr size_t kMaxOnTheWire = 4096;

    explicit ChipModel(ChipConfig config = ChipConfig());

    // Live configuration: commands, wiring, timings, pacing and the
    // application are read when used. Memory geometry changes need Reconfigure.
    ChipConfig& Config() { return cfg_; }
    const ChipConfig& Config() const { return cfg_; }
    Faults& Fault() { return faults_; }
    // New configuration with erased memory, protection off, power cycled now.
    void Reconfigure(const ChipConfig& config);
    // Power cycle at `at` (at >= Now()): the boot pin decides what starts.
    void PowerOn(Micros at);

    // Memory. Offsets are relative to the area's base.
    std::vector<uint8_t>& Flash() { return flash_; }
    const std::vector<uint8_t>& Flash() const { return flash_; }
    std::vector<uint8_t>& Ram() { return ram_; }
    // Copies bytes into flash as a programmer would, ignoring flash rules.
    void LoadFlash(uint32_t offset, const std::vector<uint8_t>& data);
    void EraseFlash();
    bool FlashBlank() const;

    // Protection.
    bool ReadProtected() const { return rdp_; }
    void SetReadProtected(bool on) { rdp_ = on; }
    bool WriteProtected() const;  // any sector
    void SetWriteProtected(bool allSectors);
    std::vector<bool>& ProtectedSectors() { return wrp_; }
    // The option-byte area as Read Memory shows it: the family's block as
    // last written (the factory's at first), with the read-out and write
    // protection as they stand (sim/OptionBlock.h).
    std::vector<uint8_t> OptionBytes() const;
    // 0, 1 or 2: at 2 the chip never starts its bootloader again.
    int RdpLevel() const;

    // Inputs.
    // The host starts sending `b` at `t`; with pacing it arrives later.
    void HostSend(Micros t, uint8_t b);
    size_t RoomOnTheWire() const { return kMaxOnTheWire - onTheWire_; }
    // DTR and RTS as they are from `t` on.
    void HostLines(Micros t, bool dtr, bool rts);
    // The host's line from `t` on: baud (0 unknown) and bits per frame.
    void HostLine(Micros t, uint32_t baud, int frameBits);

    // Processing.
    void RunUntil(Micros t);
    Micros Now() const { return now_; }
    Micros NextEventTime() const;
    // Runs events while no output is due, up to `limit`; returns the ready
    // time of the earliest output if it is <= limit, else kNever. Never runs
    // an event later than the output it returns, so the host may act at that
    // time afterwards.
    Micros EarliestOutput(Micros limit);

    // Output: bytes in the order sent, ready times not decreasing.
    bool OutputDue(Micros upto) const { return !out_.empty() && out_.front().ready <= upto; }
    Micros NextOutputTime() const { return out_.empty() ? kNever : out_.front().ready; }
    // Moves the bytes ready by `upto` to `sink` (RunUntil(upto) first).
    void TakeOutput(Micros upto, std::vector<OutByte>& sink);

    // Observations.
    Mode CurrentMode() const { return mode_; }
    bool Synchronised() const { return synced_; }
    bool ResetPinActive() const;
    bool BootPinBootloader() const;
    const std::vector<ResetRecord>& Resets() const { return resets_; }
    const std::vector<CommandRecord>& Commands() const { return commands_; }
    uint32_t BytesSent() const { return sent_; }
    // Bytes from the host lost because the wire or the receiver was full.
    uint64_t BytesLost() const { return lost_; }

private:
    enum class Ev { Arrive, Lines, Line, Wake, BootDone, SelfReset, Greeting, StartApp };
    struct Event {
        Ev kind;
        uint8_t byte = 0;
        bool a = false, b = false;
        uint32_t value = 0;
        int bits = 0;
        uint64_t epoch = 0;  // internal events die with a reset
    };
    enum class St {
        Cmd, CmdCompl,
        Addr, ReadLen, ReadLenCompl,
        WriteLen, WriteData, WriteSum,
        EraseN, ErasePages, EraseSum, EraseGlobalSum,
        XEraseN, XErasePages, XEraseSum,
        WpN, WpCodes, WpSum,
        CrcWord,
    };

    void Post(Micros t, const Event& e);
    void Dispatch(Micros t, const Event& e);
    void PinsChanged(Micros t, const std::string& cause);
    void StartReset(Micros t, const std::string& cause);
    void Boot(Micros t, const std::string& cause);
    void ScheduleSelfReset(bool go);
    void Receive(Micros t, uint8_t b);
    void Service(Micros t);
    void Bootloader(uint8_t b);
    void Command(uint8_t code);
    void AfterAddress();
    void FinishWrite();
    void ChecksumWord();
    bool EndsFaulted(bool& effect);
    void FinishErase(const std::vector<uint32_t>& pages, bool mass);
    void FinishXErase();
    void ErasePages(const std::vector<uint32_t>& pages, Micros time);
    uint32_t PageCount() const;
    // The erase unit that holds the flash offset, and its erase time.
    uint32_t UnitAt(uint32_t offset) const;
    Micros UnitEraseUs(uint32_t unit) const;
    uint16_t FlashSizeRegister() const;
    void Emit(uint8_t b);
    void Ack(bool final);
    void Nack();
    void Reply(const std::vector<uint8_t>& bytes);  // ACK, data..., ACK
    void Done(bool ok);
    void Detail(const std::string& text);
    bool Mismatch() const;
    uint32_t ChipBaud() const;
    Micros ByteTimeChip() const;
    Micros ByteTimeHost() const;
    bool Readable(uint32_t addr, uint32_t n) const;
    uint8_t* Writable(uint32_t addr, uint32_t n, bool& isFlash, bool& isOption);
    uint8_t ReadByte(uint32_t addr) const;
    bool PageProtected(uint32_t page) const;
    void WriteOptionBytes(uint32_t offset, const std::vector<uint8_t>& data);

    ChipConfig cfg_;
    Faults faults_;
    std::vector<uint8_t> flash_, ram_, system_;
    // Erase units: offset and size in the flash.
    struct Unit {
        uint32_t offset, size;
    };
    std::vector<Unit> units_;
    // Registers outside the system memory: address and bytes.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> registers_;
    // An erase the chip goes on with after it has answered (Readout
    // Unprotect that ACKs first): no reset lets it listen earlier.
    Micros busyErasingUntil_ = 0;
    bool rdp_ = false;
    std::vector<bool> wrp_;
    std::vector<uint8_t> options_;  // the option block as last written

    // Time and events.
    Micros now_ = 0;
    std::multimap<std::pair<Micros, uint64_t>, Event> events_;
    uint64_t seq_ = 0;
    uint64_t epoch_ = 0;

    // Pins and lines.
    bool dtr_ = false, rts_ = false;
    bool resetHeld_ = false;
    size_t onTheWire_ = 0;  // sent by the host, not arrived yet
    uint64_t lost_ = 0;
    uint32_t hostBaud_ = 0;
    int hostFrameBits_ = 11;
    Micros hostLineFree_ = 0;  // the host's transmitter is busy until then

    // Chip side.
    Mode mode_ = Mode::Reset;
    bool synced_ = false;
    uint32_t syncBaud_ = 0;
    Mode bootTarget_ = Mode::Bootloader;  // what the boot pin chose at reset
    std::deque<uint8_t> rx_;  // received, not yet taken by the CPU
    Micros busyUntil_ = 0;  // the CPU takes the next byte no earlier
    Micros wakeAt_ = kNever;
    uint64_t wakeEpoch_ = 0;
    Micros at_ = 0;         // time of the byte being processed
    Micros emitAt_ = 0;     // the answer being built leaves no earlier
    Micros txFree_ = 0;     // the chip's transmitter is busy until then
    std::deque<OutByte> out_;
    uint32_t sent_ = 0;

    // Command parser.
    St st_ = St::Cmd;
    uint8_t code_ = 0;
    uint8_t addrBuf_[5] = {};
    int addrPos_ = 0;
    uint32_t addr_ = 0;
    uint32_t n_ = 0;       // count or page count
    uint8_t sum_ = 0;
    std::vector<uint8_t> data_;
    std::vector<uint32_t> pages_;
    uint16_t xcode_ = 0;
    // Get Checksum: which of its words comes next, and those received.
    int crcWord_ = 0;
    uint32_t crcWords_[3] = {};

    std::vector<ResetRecord> resets_;
    std::vector<CommandRecord> commands_;
};

// "bootloader", "application", "booting" or "reset", for logs.
const char* ModeName(ChipModel::Mode mode);

}  // namespace sim
