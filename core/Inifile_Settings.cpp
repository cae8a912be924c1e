#include "core/IniSettings.h"

#include <vector>

#include "core/Cp1252.h"
#include "core/TextUtil.h"
#include "platform/Files.h"

TIniRec IniRec;

void ClearIniRec() { IniRec = TIniRec{}; }

void SetStartupValues() {
    IniRec.BaudNum = 28800;
    IniRec.LaberBaud = 9600;
    IniRec.ComNum = 1;
    IniRec.ResetNum = 1;
    // One past the last item of the boot-mode choice: the window shows
    // "RTS lo", yet no line is driven until the first HWChanged stores the
    // item shown.
    IniRec.BootNum = 5;
    IniRec.ChipName = "STM32F???";
    IniRec.Flash = 0x08000000;
    IniRec.FlashLen = 0x00040000;
    IniRec.PageNum = 1;
    IniRec.PageTyp = 'P';
    IniRec.Appstart = 0;
    IniRec.Entsperr = 0;
    IniRec.Inifilename.clear();
    IniRec.Hexfilename.clear();
    IniRec.iScan = false;
    IniRec.iVerify = true;
}

int32_t ExtractNumber(const std::string& text) {
    int64_t value = 0;
    bool found = false;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        found = true;
        value = value * 10 + (c - '0');
        // Any value past the 32-bit range reads as 0, however many digits
        // follow; stop accumulating before int64 could overflow.
        if (value > 2147483647) return 0;
    }
    return found ? int32_t(value) : 0;
}

char ExtractValueChar(const std::string& line) {
    if (line.empty()) return ' ';
    const size_t last = line.size() - 1;
    size_t i = 0;
    while (i < last && line[i] != ' ') ++i;
    while (i < last && line[i] == ' ') ++i;
    return line[i];
}

namespace {

bool StartsWith(const std::string& line, const char* key) { return line.rfind(key, 0) == 0; }

// The value of a text keyword: drop the eight-column field's first seven
// bytes and then the blanks in front. The cut counts bytes of the file.
std::string CutTextValue(const std::string& line) {
    std::string rest = line.size() > 7 ? line.substr(7) : std::string();
    const size_t first = rest.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : rest.substr(first);
}

}  // namespace

bool ReadConfig(const std::string& fileName) {
    if (fileName.empty()) return false;
    std::string bytes;
    // A file that cannot be read changes nothing; neither does a pipe, a
    // device or anything far larger than a configuration can be.
    if (platform::ReadRegularFile(fileName, kMaxConfigBytes, bytes) != platform::FileStatus::Ok)
        return false;
    ReadConfigText(bytes);
    return true;
}

bool ConfigNamesFlash(const std::string& fileName) {
    std::string bytes;
    if (platform::ReadRegularFile(fileName, kMaxConfigBytes, bytes) != platform::FileStatus::Ok)
        return false;
    for (const std::string& line : SplitLines(bytes))
        if (StartsWith(line, "FLASH ") || StartsWith(line, "FLENG ")) return true;
    return false;
}

void ReadConfigText(const std::string& bytes) {
    IniRec.ChipName.clear();
    IniRec.Inifilename.clear();
    int32_t L = -1, T = -1, H = -1, W = -1;

    struct NumberRow {
        const char* key;
        int32_t* target;
    };
    for (std::string line : SplitLines(bytes)) {
        int32_t flash = -1, fleng = -1;
        const NumberRow firstRows[] = {
            {"BAUD ", &IniRec.BaudNum}, {"LABER ", &IniRec.LaberBaud},
            {"FLASH ", &flash},         {"FLENG ", &fleng},
            {"PAGES ", &IniRec.PageNum},
        };
        for (const auto& row : firstRows)
            if (StartsWith(line, row.key)) *row.target = ExtractNumber(line);
        if (flash >= 0) IniRec.Flash = uint32_t(flash);
        if (fleng >= 0) IniRec.FlashLen = uint32_t(fleng);
        if (StartsWith(line, "PAGETYP ")) IniRec.PageTyp = ExtractValueChar(line);
        const NumberRow laterRows[] = {
            {"COM ", &IniRec.ComNum},        {"RESET ", &IniRec.ResetNum},
            {"BOOT ", &IniRec.BootNum},      {"APSTART ", &IniRec.Appstart},
            {"UNLOCK ", &IniRec.Entsperr},   {"SCRNPL ", &L},
            {"SCRNPT ", &T},                 {"SCRNPH ", &H},
            {"SCRNPW ", &W},
        };
        for (const auto& row : laterRows)
            if (StartsWith(line, row.key)) *row.target = ExtractNumber(line);
        // The text rows cut the line, and the rows after them see the cut line.
        if (StartsWith(line, "CHIPNAM ")) {
            line = CutTextValue(line);
            IniRec.ChipName = Cp1252ToUtf8(line);
        }
        if (StartsWith(line, "INI ")) {
            line = CutTextValue(line);
            IniRec.Inifilename = Cp1252ToUtf8(line);
        }
        if (StartsWith(line, "HEX ")) {
            line = CutTextValue(line);
            IniRec.Hexfilename = Cp1252ToUtf8(line);
        }
        if (line.find("COMSCAN") != std::string::npos) IniRec.iScan = ExtractNumber(line) != 0;
        if (line.find("AUTOVFY") != std::string::npos) IniRec.iVerify = ExtractNumber(line) != 0;
    }

    if (L >= 0 && T > 0 && H >= 0 && W > 0) {
        IniRec.iLeft = L;
        IniRec.iTop = T;
        IniRec.iHeight = H;
        IniRec.iWidth = W;
    }
}

namespace {

std::string Field(const char* key, const std::string& value) {
    std::string line = key;
    line.resize(8, ' ');
    return line + value + "\r\n";
}

}  // namespace

std::string ConfigText() {
    const TIniRec& r = IniRec;
    std::string s;
    s += Field("BAUD", std::to_string(r.BaudNum));
    s += Field("COM", std::to_string(r.ComNum));
    s += Field("RESET", std::to_string(r.ResetNum));
    s += Field("BOOT", std::to_string(r.BootNum));
    s += Field("APSTART", std::to_string(r.Appstart));
    s += Field("UNLOCK", std::to_string(r.Entsperr));
    s += Field("CHIPNAM", Utf8ToCp1252(r.ChipName));
    s += Field("FLASH", std::to_string(r.Flash));
    s += Field("FLENG", std::to_string(r.FlashLen));
    s += Field("PAGES", std::to_string(r.PageNum));
    s += Field("PAGETYP", std::string(1, r.PageTyp));
    s += Field("INI", Utf8ToCp1252(r.Inifilename));
    s += Field("HEX", Utf8ToCp1252(r.Hexfilename));
    s += Field("LABER", std::to_string(r.LaberBaud));
    s += Field("SCRNPL", std::to_string(r.iLeft));
    s += Field("SCRNPT", std::to_string(r.iTop));
    s += Field("SCRNPH", std::to_string(r.iHeight));
    s += Field("SCRNPW", std::to_string(r.iWidth));
    s += Field("COMSCAN", r.iScan ? "1" : "0");
    s += Field("AUTOVFY", r.iVerify ? "1" : "0");
    return s;
}

bool WriteConfig(const std::string& fileName, std::string* reason) {
    if (fileName.empty()) {
        if (reason) *reason = "kein Dateiname";
        return false;
    }
    // The whole text first: whichever way the file is written, nothing half
    // made ever reaches it.
    return platform::ReplaceFileContents(fileName, ConfigText(), reason);
}
