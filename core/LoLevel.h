#pragma once
// The STM32 system-memory bootloader protocol over the serial port (the USART
// protocol of ST's AN3155): control lines and synchronisation, the command
// exchange with its waits, identification queries, memory read and write,
// erase and protection commands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/LineSequence.h"
#include "core/Opcodes.h"

class TComPort;
class IStatusBar;

// The most one Read Memory or Write Memory carries, and so the block of the
// block loops (AN3155, sections 3.4 and 3.6).
constexpr uint32_t kBlockSize = 256;

// The protocol's status text (UTF-8).
extern std::string LastMsg;

// How long the commands that erase or restart the chip wait for it, and
// how long the synchronisation goes on after a reset. The defaults are the
// protocol's own times, which hold for a chip nobody knows; a known chip
// whose worst case is longer raises them (JobWaits, core/ChipTables.h).
struct TChipWaits {
    // With the reset line wired the sync attempts go on for this long at
    // least (and never shorter than kMinSyncMs), so that a bootloader that
    // starts slowly is still met. Without a reset line the chip started
    // long ago: ten attempts, as always.
    uint32_t StartupMs = 0;
    uint32_t GlobalEraseMs = 700;  // Erase / Extended Erase of the whole flash
    uint32_t PageEraseMs = 5000;   // one page or sector
    // The chip's own worst case for one page or sector, 0 when it is not
    // known: a command with a list of n pages waits n times this (at
    // least PageEraseMs), else n times PageEraseMs.
    uint32_t ChipPageMs = 0;
    uint32_t UnprotectMs = 3000;   // Readout Unprotect until its second ACK
    // After Readout Unprotect the attempts to reconnect go on for this
    // long: a chip may ACK at once and erase afterwards. 0: four attempts.
    uint32_t RestartMs = 0;
};
constexpr uint32_t kMinSyncMs = 600;

// Line codes: 0 off, 1 DTR hi, 2 DTR lo, 3 RTS hi, 4 RTS lo; others drive
// nothing. `active` means reset held / bootloader selected.
void SetResetLine(TComPort& port, bool active);
// The same for a line code given rather than read from IniRec, for work
// that runs while the settings may change.
void DriveLine(TComPort& port, int32_t code, bool active);
void SetBootLine(TComPort& port, bool active);
// True when IniRec wires the reset line to DTR or RTS.
bool ResetLineWired();
// Boot line to the bootloader, a reset pulse, then SyncBootloader; true when
// the bootloader answered. `sent` as below.
bool ConnectBootloader(TComPort& port, bool* sent = nullptr);
// The same with the plan's enter sequence, when it has one, in place of the
// boot line, the reset pulse and the settling time; what follows a failure
// stays as it is. After a reset (the reset line wired, or an enter
// sequence) the sync attempts go on for the chip's start-up time, and for
// kMinSyncMs at least. `settle` false leaves out the reset pulse's 20 ms
// and the 100 ms of settling when no reset line is wired: nothing restarts
// the chip then, it is in its bootloader already.
bool ConnectBootloader(TComPort& port, const TLinePlan& lines, bool* sent = nullptr,
                       const TChipWaits& waits = TChipWaits(), bool settle = true);
bool ConnectBootloader(TComPort& port, const TChipWaits& waits);
// The synchronisation alone, the reset and boot lines left as they are: up
// to ten sync bytes (0x7F), each with its answer window, and more while
// `forMs` have not passed since the first. ACK: a bootloader that had not
// been synchronised took the byte for its baud rate; NACK: one that had
// been took it for a command; 0: no answer. LastMsg says which, as after
// ConnectBootloader. `sent`, when given, is false when the port did not take
// the bytes (its device has gone).
uint8_t SyncBootloader(TComPort& port, bool* sent = nullptr, uint32_t forMs = 0);

// Waits shared by the commands. The ACK wait ends at 0x79 or after `ms`; the
// answer wait ends at the first byte that is not 0x00 or after `ms`. Both
// return the last byte read (0 when nothing came).
uint8_t AckWait(TComPort& port, uint32_t ms);
uint8_t AnswerWait(TComPort& port, uint32_t ms);
// Read and discard what is waiting when it starts, at most kDrainLimit
// bytes: a line that never stops sending cannot hold a command in its drain
// (what comes later reaches the command's waits, which end on their
// clocks), nor can a server that hides a few data bytes among many Telnet
// commands make it look at the network again and again. The limit is twice
// the port's receive buffer, more than a line that pauses ever holds.
constexpr int32_t kDrainLimit = 2 * 16384;
void DrainInput(TComPort& port);

// A 32-bit word as the protocol frames it: four bytes, most significant
// first, and their XOR (addresses, and the words of Get Checksum).
void SendWord(TComPort& port, uint32_t word);
uint8_t SendAddress(TComPort& port, uint32_t address);
// Raw replies, leading ACK included.
void GetCommands(TComPort& port, std::string& reply);
void GetVersion(TComPort& port, std::string& reply);
void GetChipId(TComPort& port, std::string& reply);

// Blocks of 1..256 bytes that lie inside ReadBuf / ImageBuf; anything else
// is refused before a byte is sent ("len zu klein", "odd len", "adr > ende").
bool ReadMemory(TComPort& port, uint32_t address, int32_t count, std::string& message);
bool WriteMemory(TComPort& port, uint32_t offset, int32_t length, std::string& message);
// Write Memory of bytes that are not the image's (the option block): 4 to
// 256 in steps of 4 to `address`; the texts name the address.
bool WriteMemoryAt(TComPort& port, uint32_t address, const uint8_t* data, int32_t length, std::string& message);

// Get Checksum (0xA1) as AN3155 (section "Get Checksum command") frames
// it: the command, then the area's address, its size in 32-bit words, the
// CRC polynomial and the CRC's initial value, each as a word with its XOR
// and each acknowledged; the chip then ACKs and sends the CRC and its XOR.
// `count` is in bytes (a multiple of 4, at least 4); the chip's CRC unit
// runs with kCrcPolynomial from kCrcInit. True with the CRC in `crc`;
// otherwise `message` says what failed, and the chip may still be in the
// middle of the command: synchronise again before the next one. An odd
// count is refused before a byte is sent ("odd len").
bool GetChecksum(TComPort& port, uint32_t address, uint32_t count, uint32_t& crc, std::string& message);
// The same CRC as the chip's unit computes it: polynomial 0x04C11DB7 over
// little-endian 32-bit words, most significant bit first, no reflection, no
// final XOR. Start with kCrcInit; a trailing part of fewer than 4 bytes is
// left out.
constexpr uint32_t kCrcPolynomial = 0x04C11DB7;
constexpr uint32_t kCrcInit = 0xFFFFFFFF;
uint32_t StmCrc32(uint32_t crc, const uint8_t* data, size_t n);

// A global erase waits waits.GlobalEraseMs for its end.
bool EraseMemory(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status,
                 const TChipWaits& waits = TChipWaits());
// Modes 0, 1 global, 2, 3 page by page: pageCount pages from firstPage on
// (the page that holds the flash start), one command each, up to page
// 65535 that 16-bit page numbers can name; any other mode erases nothing
// and fails. The page loop stops before a page when the status line asks
// for it; `stopped` then says that this, not the chip, ended it.
bool ExtendedErase(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status,
                   bool* stopped = nullptr, const TChipWaits& waits = TChipWaits(),
                   uint32_t firstPage = 0);
// The listed pages, up to kErasePagesPerCommand (or `perCommand`, when
// smaller and not 0) in one Erase (0x43) or
// Extended Erase (0x44), with the texts of the page-by-page erase: "Lösche
// Page " + the command's first page, and "größte Löschzeit: " + the longest
// command on success. For a chip that has no global erase.
bool ErasePageGroups(TComPort& port, bool extended, const std::vector<uint32_t>& pages,
                     uint32_t perCommand, IStatusBar& status, bool* stopped = nullptr,
                     const TChipWaits& waits = TChipWaits());
bool WriteUnprotect(TComPort& port);
bool ReadoutUnprotect(TComPort& port, const TChipWaits& waits = TChipWaits());

// How an exchange that did not end with ACK ended, in words: "NAK", "keine
// Antwort" (nothing came) or "Antwort XX".
std::string AnswerWord(uint8_t r);

// The commands the window does not send. Each returns the byte that ended
// its exchange: ACK (0x79) on success, NACK (0x1F) when refused, anything
// else (0 when nothing came) for no valid answer.
// Readout Protect (0x82): two ACKs, then the chip resets itself.
uint8_t ReadoutProtect(TComPort& port);
// Write Protect (0x63) for 1..256 sector codes: two ACKs, then the chip
// resets itself. An empty or longer list sends nothing and returns 0.
uint8_t WriteProtect(TComPort& port, const std::vector<uint8_t>& sectors);
// Go (0x21) to `address`: the command's ACK, then the address's; the chip
// then leaves its bootloader. `stage` says which step ended it: 1 the
// command, 2 the address.
uint8_t GoCommand(TComPort& port, uint32_t address, int& stage);
// Erase (0x43, page numbers up to 255) or Extended Erase (0x44, up to
// 65535) of the listed pages, one command per group of up to
// kErasePagesPerCommand (or `perCommand`, when smaller and not 0). LastMsg
// says which pages failed, or on success how many were erased.
constexpr size_t kErasePagesPerCommand = 32;
bool ErasePageList(TComPort& port, bool extended, const std::vector<uint32_t>& pages,
                   IStatusBar& status, bool* stopped = nullptr, const TChipWaits& waits = TChipWaits(),
                   uint32_t perCommand = 0);
