#pragma once
// The settings record and its configuration file (.cfp): keyword lines with
// an eight-column keyword field, decimal values, CR LF, Windows-1252 on disk.
#include <cstdint>
#include <string>

struct TIniRec {
    int32_t BaudNum = 0;
    int32_t ComNum = 0;
    int32_t ResetNum = 0;
    int32_t BootNum = 0;
    std::string ChipName;  // UTF-8 inside the program
    uint32_t Flash = 0;
    uint32_t FlashLen = 0;
    int32_t PageNum = 0;
    char PageTyp = 0;  // the raw byte from the file
    int32_t Appstart = 0;
    int32_t Entsperr = 0;
    int32_t LaberBaud = 0;
    std::string Inifilename;
    std::string Hexfilename;
    int32_t iLeft = 0;
    int32_t iTop = 0;
    int32_t iHeight = 0;
    int32_t iWidth = 0;
    bool iScan = false;
    bool iVerify = false;
};

extern TIniRec IniRec;

// Zero every field (texts empty, Booleans false).
void ClearIniRec();
// The values a first start works with before any file is read; the window
// geometry is left to the caller, which knows its window.
void SetStartupValues();

// The digits anywhere in the text, read as one decimal number; 0 when there
// are none or the value exceeds 2147483647.
int32_t ExtractNumber(const std::string& text);
// The first non-blank character after the keyword of a configuration line.
char ExtractValueChar(const std::string& line);

// No real configuration comes near this; a larger file is refused.
constexpr uint64_t kMaxConfigBytes = uint64_t(1) << 20;

// False for an empty name or a file that cannot be read: missing, no regular
// file (a pipe or device is never read), a link loop, larger than
// kMaxConfigBytes. IniRec is then unchanged.
bool ReadConfig(const std::string& fileName);
// False for an empty name or a file that cannot be written, with the reason
// when asked for; an existing file is then left as it was, unless only
// writing in place was possible and that failed. A link keeps leading to
// the file it names, and the file keeps its mode (and owner).
bool WriteConfig(const std::string& fileName, std::string* reason = nullptr);

// True when the configuration file has a FLASH or an FLENG line, so that it
// says where the flash lies (a file that cannot be read says nothing).
bool ConfigNamesFlash(const std::string& fileName);

// The two halves without the file: what ReadConfig makes of a file's bytes,
// and the bytes WriteConfig writes for IniRec.
void ReadConfigText(const std::string& bytes);
std::string ConfigText();
