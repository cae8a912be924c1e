// Intel HEX loader: data (00), end (01), extended segment (02) and extended
// linear (04) records; 03 is refused, 05 and above are skipped unread.
#include <array>
#include <cstring>

#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/Inifile_Reader.h"
#include "core/TextUtil.h"

namespace {

constexpr std::string_view kMissingDigit = "es fehlen Zeichen auf Zeile";
constexpr std::string_view kNonHexDigit = "non Hex Zeichen";

bool Fail(std::string& msg, std::string text) {
    msg = std::move(text);
    return false;
}

}  // namespace

uint8_t ReadHexDigit(THexLine& r) {
    if (r.Pos > r.Line.size()) {
        r.Error = kMissingDigit;
        return 0;
    }
    const int v = HexDigitValue(r.Line[r.Pos - 1]);  // lower case too
    if (v < 0) {
        r.Error = kNonHexDigit;
        return 0;
    }
    ++r.Pos;
    return uint8_t(v);
}

uint8_t ReadHexByte(THexLine& r) {
    const uint8_t high = ReadHexDigit(r);
    const uint8_t b = uint8_t(high << 4 | ReadHexDigit(r));
    r.Sum = uint8_t(r.Sum + b);
    return b;
}

bool LoadIntelHexLines(TLineReader& lines, std::string& msg) {
    const uint32_t flash = IniRec.Flash;
    const uint32_t limit = IniRec.FlashLen;
    int64_t n = 0;
    uint32_t base = 0;
    std::memset(ImageBuf, 0xFF, ImageSize);

    std::string_view line;
    for (;;) {
        if (!lines.Next(line))
            return Fail(msg, lines.Failed() ? kUnreadableFile : "Dateeiende ohne Ende-Record");
        ++n;
        if (line.size() < 11 || line[0] != ':')
            return Fail(msg, "Hexfile: Formatfehler auf Zeile " + Dec(n));

        THexLine r(line);
        const uint8_t count = ReadHexByte(r);
        uint32_t addr16 = uint32_t(ReadHexByte(r)) << 8;
        addr16 |= ReadHexByte(r);
        const uint8_t type = ReadHexByte(r);
        if (!r.Error.empty()) return Fail(msg, std::string(r.Error));

        switch (type) {
        case 0x00: {
            for (uint32_t j = 0; j < count; ++j) {
                // The sum may pass 32 bits; wrapping would drop the byte
                // somewhere near the start of flash, so that is refused.
                const uint64_t address = uint64_t(base) + addr16 + j;
                if (address > 0xFFFFFFFFu)
                    return Fail(msg, "Adresse über FFFFFFFF auf Zeile " + Dec(n));
                const uint32_t a = uint32_t(address);
                const uint32_t offset = a >= flash ? a - flash : a;
                if (offset > limit) return Fail(msg, "Code ist ausserhalb: " + Hex8(offset));
                const uint8_t b = ReadHexByte(r);
                if (offset < ImageSize) ImageBuf[offset] = b;
                LoadedBytes = int32_t(uint32_t(LoadedBytes) + 1u);
            }
            ReadHexByte(r);
            if (!r.Error.empty()) return Fail(msg, std::string(r.Error));
            if (r.Sum != 0)
                return Fail(msg, "Prüfsummenfehler auf Zeile " + Dec(n) + " psum=" + Hex2(r.Sum));
            break;
        }
        case 0x01:
            // The end record's own checksum is not looked at.
            msg = Dec(LoadedBytes) + " Bytes geladen, nach " + Dec(n) + " Zeilen";
            return true;
        case 0x02: {
            if (count != 2)
                return Fail(msg, "unerwarteter Record 2: Länge falsch auf Zeile " + Dec(n));
            uint32_t segment = uint32_t(ReadHexByte(r)) << 8;
            segment |= ReadHexByte(r);
            base = segment * 16;
            ReadHexByte(r);
            if (!r.Error.empty()) return Fail(msg, std::string(r.Error));
            if (r.Sum != 0)
                return Fail(msg, "unerwarteter Record 2: Prüfsummenfehler auf Zeile " + Dec(n));
            break;
        }
        case 0x03:
            return Fail(msg, "unerwarteter Record 3 auf Zeile " + Dec(n));
        case 0x04: {
            if (count != 2) return Fail(msg, "Format Record 4 falsch auf Zeile " + Dec(n));
            uint32_t upper = uint32_t(ReadHexByte(r)) << 8;
            upper |= ReadHexByte(r);
            base = upper << 16;
            ReadHexByte(r);
            if (!r.Error.empty()) return Fail(msg, std::string(r.Error));
            if (r.Sum != 0) return Fail(msg, "Prüfsummenfehler auf Zeile " + Dec(n));
            break;
        }
        default:
            // 05 (start linear address) and anything newer: not needed for
            // programming, skipped without looking at data or checksum.
            break;
        }
    }
}

bool LoadIntelHex(const std::string& fileName, std::string& msg) {
    return LoadTextFile(fileName, LoadIntelHexLines, msg);
}
