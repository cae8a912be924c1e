// Loader dispatch by the firmware file's extension.
#include "core/IniImage.h"
#include "core/IniLoaders.h"

namespace {

// From the last '.' of the last path component, dot included, upper case;
// empty when the name has none.
std::string UpperExtension(const std::string& fileName) {
#ifdef _WIN32
    const char* separators = "\\/:";
#else
    const char* separators = "/";
#endif
    const size_t slash = fileName.find_last_of(separators);
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = fileName.substr(dot);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return ext;
}

}  // namespace

bool LoadImageFile(const std::string& fileName, std::string& msg, IStatusBar* /*status*/) {
    msg.clear();
    LoadedBytes = 0;
    const std::string ext = UpperExtension(fileName);
    if (ext == ".HEX") return LoadIntelHex(fileName, msg);
    if (ext == ".S19") return LoadSRecords(fileName, msg);
    if (ext == ".BIN") return LoadBinary(fileName, msg);
    if (ext == ".ELF" || ext == ".AXF" || ext == ".OUT") return LoadElf(fileName, msg);
    msg = "...falsche Datei-Endung";
    return false;
}
