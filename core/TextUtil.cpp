#include "core/TextUtil.h"

std::string HexN(uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s(size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        s[size_t(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return s;
}

std::string HexMin(uint32_t value) {
    std::string s = HexN(value, 8);
    const auto first = s.find_first_not_of('0');
    return first == std::string::npos ? "0" : s.substr(first);
}
