#include "core/SerialNumbers.h"

#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/Status.h"
#include "core/TextUtil.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

// Decimal digits, blanks and line ends around them allowed.
bool ParseNumberText(const std::string& text, uint64_t& value) {
    size_t i = 0, end = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < end && blank(text[i])) ++i;
    while (end > i && blank(text[end - 1])) --end;
    if (i == end || end - i > 10) return false;
    value = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + uint64_t(text[i] - '0');
    }
    return true;
}

}  // namespace

namespace {

// The file itself, links followed; false with the text for a missing one.
bool ResolveSerialFile(const std::string& fileName, std::string& resolved, std::string& error) {
    if (platform::ResolvePath(fileName, resolved)) return true;
    error = "Seriennummer: " + fileName + " fehlt";
    return false;
}

// The number the file holds; false with the text why there is none to give.
bool ReadNextNumber(const std::string& fileName, const std::string& resolved, uint64_t& value, std::string& error) {
    std::string text;
    const platform::FileStatus read = platform::ReadRegularFile(resolved, 64, text);
    if (read != platform::FileStatus::Ok) {
        error = "Seriennummer: " + fileName +
                (read == platform::FileStatus::Missing ? " fehlt" : " nicht lesbar");
        return false;
    }
    if (!ParseNumberText(text, value) || value > 0xFFFFFFFFull) {
        error = "Seriennummer: " + fileName + " enthält keine Zahl von 0 bis 4294967295";
        return false;
    }
    if (value == 0xFFFFFFFFull) {
        error = "Seriennummer: " + fileName + " ist erschöpft";
        return false;
    }
    return true;
}

}  // namespace

bool TakeSerialNumber(const std::string& fileName, uint32_t& number, std::string& error) {
    // One lock per file, whatever name leads to it: two stations that name
    // it differently must not both read the same number.
    std::string resolved;
    if (!ResolveSerialFile(fileName, resolved, error)) return false;
    platform::ExclusiveFileLock lock;
    std::string reason;
    if (!lock.Acquire(resolved + ".lock", &reason)) {
        error = "Seriennummer: " + resolved + ".lock nicht sperrbar (" + reason + ")";
        return false;
    }
    uint64_t value = 0;
    if (!ReadNextNumber(fileName, resolved, value, error)) return false;
    // The next number is on disk before this one is used.
    if (!platform::ReplaceFileContents(resolved, std::to_string(value + 1) + "\n", &reason)) {
        error = "Seriennummer: " + fileName + " nicht geschrieben (" + reason + ")";
        return false;
    }
    number = uint32_t(value);
    return true;
}

bool SerialFileUsable(const std::string& fileName, std::string& error) {
    std::string resolved;
    if (!ResolveSerialFile(fileName, resolved, error)) return false;
    uint64_t value = 0;
    if (!ReadNextNumber(fileName, resolved, value, error)) return false;
    const size_t cut = resolved.find_last_of(platform::PathSeparators());
    const std::string folder = cut == std::string::npos ? "." : resolved.substr(0, cut + 1);
    if (!platform::DirWritable(folder)) {
        error = "Seriennummer: " + fileName + " nicht geschrieben (Ordner nicht beschreibbar)";
        return false;
    }
    return true;
}

bool SerialAddressInFlash(uint32_t address) {
    if (address < IniRec.Flash) return false;
    const uint64_t offset = uint64_t(address) - IniRec.Flash;
    return offset + 4 <= IniRec.FlashLen && offset + 4 <= ImageSize;
}

std::string SerialAddressText(uint32_t address) {
    return "Seriennummer-Adresse " + Hex8(address) + " liegt nicht im Flash (" + Hex8(IniRec.Flash) +
           " + " + Hex8(IniRec.FlashLen) + ")";
}

bool SerialAddressInImageData(uint32_t address) {
    const uint64_t offset = uint64_t(address) - IniRec.Flash;
    for (uint64_t k = offset; k < offset + 4 && k < ImageSize; ++k)
        if (ImageBuf[k] != 0xFF) return true;
    return false;
}

std::string SerialInDataText(uint32_t address) {
    return "Seriennummer-Adresse " + Hex8(address) + " liegt in den Daten der Firmware";
}

bool PlaceSerialNumber(uint32_t address, uint32_t number, std::string& error) {
    if (!SerialAddressInFlash(address)) {
        error = SerialAddressText(address);
        return false;
    }
    const uint32_t offset = address - IniRec.Flash;
    for (int i = 0; i < 4; ++i) ImageBuf[offset + uint32_t(i)] = uint8_t(number >> (8 * i));
    return true;
}

TFailure ApplySerialNumbering(IStatusBar& status, TSerialNumbering& numbering) {
    if (!numbering.Active) return TFailure::None;
    // The address first: a number is not spent on an image it cannot go into.
    if (!SerialAddressInFlash(numbering.Address)) {
        status.SetText(SerialAddressText(numbering.Address));
        return TFailure::Range;
    }
    if (!numbering.Overwrite && SerialAddressInImageData(numbering.Address)) {
        status.SetText(SerialInDataText(numbering.Address));
        return TFailure::Range;
    }
    std::string error;
    uint32_t number = 0;
    if (!TakeSerialNumber(numbering.File, number, error) ||
        !PlaceSerialNumber(numbering.Address, number, error)) {
        status.SetText(error);
        return TFailure::File;
    }
    numbering.Given = number;
    status.SetText("Seriennummer " + std::to_string(number));
    status.Repaint();
    return TFailure::None;
}
