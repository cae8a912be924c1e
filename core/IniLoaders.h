#pragma once
// Firmware file loaders: Intel HEX, Motorola S-records, raw binary, ELF,
// and the dispatch by extension. Each returns true on success and a message for the
// status line (the amount loaded, or the error).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class IStatusBar;

bool LoadIntelHex(const std::string& fileName, std::string& msg);
bool LoadSRecords(const std::string& fileName, std::string& msg);
bool LoadBinary(const std::string& fileName, std::string& msg);
// The raw binary from image offset `offset` on instead of 0: the file must
// fit between there and the end of the flash (FlashLen). `fileBytes` gets
// the file's length once it is open, so that a caller can tell a file that
// reaches past the flash from one that cannot be read.
bool LoadBinaryAt(const std::string& fileName, uint32_t offset, std::string& msg, uint64_t* fileBytes = nullptr);
// The PT_LOAD segments with file bytes of a 32-bit little-endian ARM
// executable, each at its physical address; .bss and the like are left out.
// The whole file is checked before anything goes into ImageBuf, so a
// refused file leaves it all 0xFF.
bool LoadElf(const std::string& fileName, std::string& msg);
// Reads n bytes at a file offset; false when they cannot be had.
using TElfRead = std::function<bool(uint64_t at, void* buf, size_t n)>;
bool LoadElfImage(const TElfRead& read, uint64_t fileSize, std::string& msg);
// The extension of a file name, from the last '.' of its last component
// (after the OS's path separators: '/', on Windows also '\' and ':') on, in
// lower case; empty when it has none.
std::string FileExtension(const std::string& fileName);
// The one rule for which files are firmware, for the window and the core
// alike: the extensions .hex, .s19, .bin, .elf, .axf and .out in any case.
bool IsFirmwareFile(const std::string& fileName);
// Chooses the loader by extension (IsFirmwareFile's).
// The status bar is accepted for the callers' convenience; no loader uses it.
bool LoadImageFile(const std::string& fileName, std::string& msg, IStatusBar* status = nullptr);

// --- Intel HEX line reader ---------------------------------------------------
// One line of a HEX file while it is read: the position (1-based, so 2 is the
// character after the colon), the running checksum and the first error seen.
// A failed digit yields 0 and leaves the position where it is, so every later
// digit of the record fails the same way and the record reads to its end.
struct THexLine {
    std::string_view Line;
    size_t Pos = 2;
    uint8_t Sum = 0;
    std::string_view Error;  // pending error text; empty when none

    explicit THexLine(std::string_view line) : Line(line) {}
};

// One digit at the position, lower case accepted; 0 on error.
uint8_t ReadHexDigit(THexLine& r);
// Two digits, high half first; the byte is added to the line checksum.
uint8_t ReadHexByte(THexLine& r);

// --- S-record line reader ----------------------------------------------------
// Digit values are the index in this table; lower case is not accepted.
inline constexpr char HexDigits[] = "0123456789ABCDEF";

// One S-record line while it is read: position (1-based), running checksum,
// bytes of the record still to come, the line number for messages, and the
// error text once something went wrong.
struct TSRecordLine {
    std::string_view Line;
    size_t Pos = 3;
    uint32_t Sum = 0;
    int Remaining = 0;
    int64_t LineNo = 0;
    std::string Error;  // empty when none
};

// Two digits at the position as one byte. Sets Error (and yields 0) for a
// character outside HexDigits or a line that ends before both digits.
uint8_t ReadSRecordByte(TSRecordLine& r);
// Reads the data record on r.Line (kind chosen by addressBytes: 2, 3 or 4)
// into ImageBuf. False with r.Error set when the record is bad.
bool ReadSRecordLine(TSRecordLine& r, int addressBytes);
