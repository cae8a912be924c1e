#pragma once
// Small text helpers shared by all modules: messages are joined from fixed
// texts and numbers, hexadecimal always upper case; and the one way the
// core reads hex digits and splits text into lines and fields.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// `digits` upper-case hexadecimal digits with leading zeros.
std::string HexN(uint32_t value, int digits);
inline std::string Hex8(uint32_t value) { return HexN(value, 8); }
inline std::string Hex2(uint8_t value) { return HexN(value, 2); }
// Upper-case hexadecimal without leading zeros (at least one digit).
std::string HexMin(uint32_t value);
// Decimal, with a minus sign for negative values.
inline std::string Dec(int64_t value) { return std::to_string(value); }
// Each byte as two upper-case hex digits, in order, nothing between them.
std::string HexBytes(const uint8_t* data, size_t n);

// --- reading hex digits ------------------------------------------------------

namespace textutil_detail {
constexpr std::array<int8_t, 256> MakeHexDigitValues() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 10; ++i) t[size_t('0' + i)] = int8_t(i);
    for (int i = 0; i < 6; ++i) {
        t[size_t('A' + i)] = int8_t(10 + i);
        t[size_t('a' + i)] = int8_t(10 + i);
    }
    return t;
}
inline constexpr std::array<int8_t, 256> kHexDigitValues = MakeHexDigitValues();
}  // namespace textutil_detail

// The value of a hex digit, either case; -1 for any other character.
constexpr int HexDigitValue(char c) { return textutil_detail::kHexDigitValues[uint8_t(c)]; }
// The same for upper-case digits only: 'a' to 'f' give -1.
constexpr int UpperHexDigitValue(char c) { return (c >= 'a' && c <= 'f') ? -1 : HexDigitValue(c); }

// 1 to 8 hex digits of either case and nothing else.
bool ParseHexDigits(std::string_view text, uint32_t& value);
// "1A2B", "0x08000000": 1 to 8 hex digits after an optional 0x or 0X.
bool ParseHex32(std::string_view text, uint32_t& value);

// --- lines and fields -----------------------------------------------------------

// The lines of a text: they end at CR LF, LF or a lone CR; a last line
// without an end counts, an empty text has none.
std::vector<std::string> SplitLines(std::string_view text);
// The fields between the separators (one more than there are separators).
std::vector<std::string> SplitFields(std::string_view text, char separator);
// Without the blanks at either end.
std::string TrimBlanks(std::string_view text);
