// Loader dispatch by the firmware file's extension.
#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "platform/Paths.h"

std::string FileExtension(const std::string& fileName) {
    const size_t folder = fileName.find_last_of(platform::PathSeparators());
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || (folder != std::string::npos && dot < folder)) return {};
    std::string ext = fileName.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

namespace {

enum class TFirmware { None, IntelHex, SRecords, Binary, Elf };

TFirmware FirmwareKind(const std::string& fileName) {
    const std::string ext = FileExtension(fileName);
    if (ext == ".hex") return TFirmware::IntelHex;
    if (ext == ".s19") return TFirmware::SRecords;
    if (ext == ".bin") return TFirmware::Binary;
    if (ext == ".elf" || ext == ".axf" || ext == ".out") return TFirmware::Elf;
    return TFirmware::None;
}

}  // namespace

bool IsFirmwareFile(const std::string& fileName) { return FirmwareKind(fileName) != TFirmware::None; }

bool LoadImageFile(const std::string& fileName, std::string& msg, IStatusBar* /*status*/) {
    msg.clear();
    LoadedBytes = 0;
    switch (FirmwareKind(fileName)) {
        case TFirmware::IntelHex: return LoadIntelHex(fileName, msg);
        case TFirmware::SRecords: return LoadSRecords(fileName, msg);
        case TFirmware::Binary: return LoadBinary(fileName, msg);
        case TFirmware::Elf: return LoadElf(fileName, msg);
        case TFirmware::None: break;
    }
    msg = "...falsche Datei-Endung";
    return false;
}
