#pragma once
// The bytes of the STM32 system-memory bootloader's USART protocol (ST's
// AN3155): the synchronisation byte, the two answers and the command codes.
// Without dependencies: the virtual chip (sim/ChipModel.h) names its side
// of the protocol with them too.
#include <cstdint>

// AN3155, section 2 (the host's 0x7F for the baud rate detection) and
// section 3 (ACK and NACK).
constexpr uint8_t SYNC_BYTE = 0x7F;
constexpr uint8_t ACK = 0x79;
constexpr uint8_t NACK = 0x1F;

// AN3155, section 3, table "USART bootloader commands"; Get Checksum is in
// the revisions that describe bootloader protocol V3.3 and later. Each
// command code goes on the wire followed by its complement.
namespace cmd {
constexpr uint8_t Get = 0x00;
constexpr uint8_t GetVersion = 0x01;
constexpr uint8_t GetId = 0x02;
constexpr uint8_t ReadMemory = 0x11;
constexpr uint8_t Go = 0x21;
constexpr uint8_t WriteMemory = 0x31;
constexpr uint8_t Erase = 0x43;
constexpr uint8_t ExtendedErase = 0x44;
constexpr uint8_t WriteProtect = 0x63;
constexpr uint8_t WriteUnprotect = 0x73;
constexpr uint8_t ReadoutProtect = 0x82;
constexpr uint8_t ReadoutUnprotect = 0x92;
constexpr uint8_t GetChecksum = 0xA1;
}  // namespace cmd
