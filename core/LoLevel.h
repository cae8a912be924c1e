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

// Line codes: 0 off, 1 DTR hi, 2 DTR lo, 3 RTS hi, 4 RTS lo; others drive
// nothing. `active` means reset held / bootloader selected.
void SetResetLine(TComPort& port, bool active);
// The same for a line code given rather than read from IniRec, for work
// that runs while the settings may change.
void DriveLine(TComPort& port, int32_t code, bool active);
void SetBootLine(TComPort& port, bool active);
// Boot line to the bootloader, a reset pulse, then SyncBootloader; true when
// the bootloader answered. `sent` as below.
bool ConnectBootloader(TComPort& port, bool* sent = nullptr);
// The same with the plan's enter sequence, when it has one, in place of the
// boot line, the reset pulse and the settling time; the sync attempts and
// what follows a failure stay as they are.
bool ConnectBootloader(TComPort& port, const TLinePlan& lines, bool* sent = nullptr);
// The synchronisation alone, the reset and boot lines left as they are: up
// to ten sync bytes (0x7F), each with its answer window. ACK: a bootloader
// that had not been synchronised took the byte for its baud rate; NACK: one
// that had been took it for a command; 0: no answer. LastMsg says which,
// as after ConnectBootloader. `sent`, when given, is false when the port
// did not take the bytes (its device has gone).
uint8_t SyncBootloader(TComPort& port, bool* sent = nullptr);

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
// first, and their XOR (addresses, and the byte count of Get Checksum).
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

// Get Checksum (0xA1), listed by newer bootloaders: the chip's CRC unit
// over `count` bytes (a multiple of 4, at least 4) from `address`. True with
// the CRC in `crc`; otherwise `message` says what failed. An odd count is
// refused before a byte is sent ("odd len").
bool GetChecksum(TComPort& port, uint32_t address, uint32_t count, uint32_t& crc, std::string& message);
// The same CRC as the chip's unit computes it: polynomial 0x04C11DB7 over
// little-endian 32-bit words, most significant bit first, no reflection, no
// final XOR. Start with kCrcInit; a trailing part of fewer than 4 bytes is
// left out.
constexpr uint32_t kCrcInit = 0xFFFFFFFF;
uint32_t StmCrc32(uint32_t crc, const uint8_t* data, size_t n);

bool EraseMemory(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status);
// Modes 0, 1 global, 2, 3 page by page (at most the 65536 pages that 16-bit
// page numbers can name); any other mode erases nothing and fails. The page
// loop stops before a page when the status line asks for it; `stopped`
// then says that this, not the chip, ended it.
bool ExtendedErase(TComPort& port, int32_t mode, int32_t pageCount, IStatusBar& status,
                   bool* stopped = nullptr);
bool WriteUnprotect(TComPort& port);
bool ReadoutUnprotect(TComPort& port);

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
// kErasePagesPerCommand. LastMsg says which pages failed, or on success
// how many were erased.
constexpr size_t kErasePagesPerCommand = 32;
bool ErasePageList(TComPort& port, bool extended, const std::vector<uint32_t>& pages,
                   IStatusBar& status, bool* stopped = nullptr);
