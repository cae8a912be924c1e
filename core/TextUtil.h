#pragma once
// Small text builders shared by all modules: messages are joined from fixed
// texts and numbers, hexadecimal always upper case.
#include <cstdint>
#include <string>

// `digits` upper-case hexadecimal digits with leading zeros.
std::string HexN(uint32_t value, int digits);
inline std::string Hex8(uint32_t value) { return HexN(value, 8); }
inline std::string Hex2(uint8_t value) { return HexN(value, 2); }
// Upper-case hexadecimal without leading zeros (at least one digit).
std::string HexMin(uint32_t value);
// Decimal, with a minus sign for negative values.
inline std::string Dec(int64_t value) { return std::to_string(value); }
