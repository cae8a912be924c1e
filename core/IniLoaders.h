#pragma once
// Firmware file loaders: Intel HEX, Motorola S-records, raw binary, and the
// dispatch by extension. Each returns true on success and a message for the
// status line (the amount loaded, or the error).
#include <string>

class IStatusBar;

bool LoadIntelHex(const std::string& fileName, std::string& msg);
bool LoadSRecords(const std::string& fileName, std::string& msg);
bool LoadBinary(const std::string& fileName, std::string& msg);
// Chooses the loader by extension (.hex, .s19, .bin in any letter case).
// The status bar is accepted for the callers' convenience; no loader uses it.
bool LoadImageFile(const std::string& fileName, std::string& msg, IStatusBar* status = nullptr);
