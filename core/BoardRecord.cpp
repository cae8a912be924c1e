#include "core/BoardRecord.h"

#include <chrono>
#include <cstdio>

#include "core/TextUtil.h"


std::string FormatUtcMs(int64_t ms) {
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rest = ms - days * 86400000;
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  (long long)year, (long long)month, (long long)day, (long long)(rest / 3600000),
                  (long long)(rest / 60000 % 60), (long long)(rest / 1000 % 60),
                  (long long)(rest % 1000));
    return text;
}

int64_t NowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// The length of the UTF-8 sequence at s[i], 0 when it is not valid there.
size_t Utf8Length(const std::string& s, size_t i) {
    const uint8_t b = uint8_t(s[i]);
    size_t n;
    uint32_t cp;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const uint8_t c = uint8_t(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = uint8_t(s[i]);
        const size_t n = Utf8Length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s, i, n);
        } else if (b == '"' || b == '\\') {
            out += '\\';
            out += char(b);
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            out += "\\u00" + Hex2(b);
        } else {
            out += char(b);
        }
        i += n;
    }
    return out + "\"";
}

std::string BoardRecordJson(const TBoardRecord& r) {
    auto text = [](const std::string& s) { return s.empty() ? std::string("null") : JsonString(s); };
    std::string j = "{\"time\":" + JsonString(FormatUtcMs(r.TimeMs));
    j += ",\"port\":" + std::to_string(r.Port);
    j += ",\"device\":" + text(r.Device);
    j += ",\"product_id\":" + (r.Chip.ProductId ? JsonString(HexN(*r.Chip.ProductId, 4)) : "null");
    j += ",\"target\":" + text(r.Chip.TargetName);
    j += ",\"uid\":" + text(r.Chip.UniqueId);
    j += ",\"firmware\":" + text(r.Firmware);
    j += ",\"firmware_size\":" + (r.FirmwareSize ? std::to_string(*r.FirmwareSize) : "null");
    j += ",\"firmware_sha256\":" + text(r.FirmwareSha256);
    j += ",\"command\":" + JsonString(r.Command);
    j += ",\"serial\":" + (r.Serial ? std::to_string(*r.Serial) : "null");
    j += ",\"status\":" + JsonString(r.Status);
    j += ",\"exit_code\":" + std::to_string(r.ExitCode);
    j += ",\"duration_ms\":" + std::to_string(r.DurationMs);
    j += ",\"tool\":" + text(r.Tool);
    j += ",\"host\":" + text(r.Host);
    return j + "}";
}
