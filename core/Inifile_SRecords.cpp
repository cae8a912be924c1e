// Motorola S-record loader: S1, S2 and S3 data records; every other kind
// (S0 header, S5 count, S7-S9 start addresses) and short lines are skipped.
#include <array>
#include <cstring>

#include "core/Cp1252.h"
#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/Inifile_Reader.h"
#include "core/TextUtil.h"

namespace {

// Offsets in these messages have no leading zeros. They can pass 32 bits
// only in the checksum text, after the last byte of a record at the top.
std::string OffsetText(uint64_t offset) {
    if (offset > 0xFFFFFFFFu) return HexMin(uint32_t(offset >> 32)) + HexN(uint32_t(offset), 8);
    return HexMin(uint32_t(offset));
}

std::string LinePrefix(const TSRecordLine& r) { return "Fehler in Zeile " + Dec(r.LineNo) + ": "; }

}  // namespace

uint8_t ReadSRecordByte(TSRecordLine& r) {
    // Both characters must lie on the line: a short record is an error of
    // its own and nothing is read past the line end.
    if (r.Pos + 1 > r.Line.size()) {
        r.Error = LinePrefix(r) + "es fehlen Zeichen";
        r.Pos += 2;
        return 0;
    }
    const char c1 = r.Line[r.Pos - 1];
    const char c2 = r.Line[r.Pos];
    r.Pos += 2;
    // The digits of HexDigits only: upper case.
    const int high = UpperHexDigitValue(c1);
    const int low = UpperHexDigitValue(c2);
    if (high < 0 || low < 0) {
        // The file is 8-bit text; show its characters as the user's editor would.
        r.Error = LinePrefix(r) + "falsche Zeichen " + Cp1252ToUtf8(std::string(1, c1)) + " " +
                  Cp1252ToUtf8(std::string(1, c2));
        return 0;
    }
    const uint8_t b = uint8_t(high << 4 | low);
    r.Sum += b;
    --r.Remaining;
    return b;
}

bool ReadSRecordLine(TSRecordLine& r, int addressBytes) {
    r.Pos = 3;
    r.Sum = 0;
    r.Error.clear();

    const uint8_t count = ReadSRecordByte(r);
    if (!r.Error.empty()) return false;
    r.Remaining = count;

    uint32_t address = 0;
    for (int i = 0; i < addressBytes; ++i) {
        const uint8_t b = ReadSRecordByte(r);
        if (!r.Error.empty()) return false;
        address = address << 8 | b;
    }

    const uint32_t flash = IniRec.Flash;
    const uint32_t limit = IniRec.FlashLen;
    // 64 bits so that a record at the top of the address space cannot wrap
    // into low offsets.
    uint64_t offset = address >= flash ? address - flash : address;
    const int dataBytes = int(count) - addressBytes - 1;
    for (int i = 0; i < dataBytes; ++i) {
        const uint8_t b = ReadSRecordByte(r);
        if (!r.Error.empty()) return false;
        if (offset > limit) {
            r.Error = LinePrefix(r) + "Adresse " + OffsetText(offset) + " ist ausserhalb Ladebereich";
            return false;
        }
        if (offset < ImageSize) ImageBuf[offset] = b;
        LoadedBytes = int32_t(uint32_t(LoadedBytes) + 1u);
        ++offset;
    }

    ReadSRecordByte(r);
    if (!r.Error.empty()) return false;
    if ((r.Sum & 0xFF) != 0xFF) {
        // Shows the low byte of the sum over the record; a sound record has
        // FF here, so the distance to FF is the size of the error.
        r.Error = LinePrefix(r) + "Adresse " + OffsetText(offset) + " Pruefsumme ist " +
                  Hex2(uint8_t(r.Sum));
        return false;
    }
    return true;
}

bool LoadSRecordLines(TLineReader& lines, std::string& msg) {
    msg.clear();
    std::memset(ImageBuf, 0xFF, ImageSize);
    int64_t n = 0;
    TSRecordLine r;
    std::string_view line;
    while (lines.Next(line)) {
        ++n;
        if (line.size() < 9 || line[0] != 'S') continue;
        int addressBytes = 0;
        switch (line[1]) {
        case '1': addressBytes = 2; break;
        case '2': addressBytes = 3; break;
        case '3': addressBytes = 4; break;
        default: continue;
        }
        r.Line = line;
        r.LineNo = n;
        if (!ReadSRecordLine(r, addressBytes)) {
            msg = r.Error;
            return false;
        }
    }
    if (lines.Failed()) {
        msg = kUnreadableFile;
        return false;
    }
    msg = Dec(LoadedBytes) + " Bytes geladen, nach " + Dec(n) + " Zeilen";
    return true;
}

bool LoadSRecords(const std::string& fileName, std::string& msg) {
    return LoadTextFile(fileName, LoadSRecordLines, msg);
}
