#pragma once
// The memory image of the chip's flash and the read-back buffer.
#include <cstdint>

constexpr uint32_t ImageSize = 0x200000;

// Offset k is the byte for chip address IniRec.Flash + k; 0xFF = no data.
extern uint8_t ImageBuf[ImageSize];
// Index k was read from chip address ReadBase + k.
extern uint8_t ReadBuf[ImageSize];
extern uint32_t ReadBase;
// Data bytes taken from the file by the last Intel HEX or S-record load.
extern int32_t LoadedBytes;
