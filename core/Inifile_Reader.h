#pragma once
// Line reading shared by the text loaders: the file is read in large blocks
// and cut into lines, so a 6 MB HEX file costs a handful of read calls. The
// loaders themselves work on any byte source, which lets the fuzz targets and
// tests feed them from memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TLineReader {
public:
    // Fills buf with up to n bytes; returns the count, 0 at the end of the
    // input, or a negative value on a read error.
    using ReadFn = std::function<long(char* buf, size_t n)>;

    // Longest line kept in full. The loaders never look further than about
    // 520 characters into a line, so longer lines are cut here and the rest
    // is skipped; a file of one huge line cannot exhaust memory.
    static constexpr size_t kMaxLine = 4096;
    static constexpr size_t kDefaultBlock = size_t(1) << 20;

    explicit TLineReader(ReadFn read, size_t blockSize = kDefaultBlock);

    // The next line without its LF and without one trailing CR. False at the
    // end of the input or after a read error (then Failed() is true).
    bool Next(std::string_view& line);
    bool Failed() const { return failed_; }

private:
    bool Refill();

    ReadFn read_;
    std::unique_ptr<char[]> buf_;  // not zero-filled: only read bytes are used
    size_t size_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    void Carry(const char* p, size_t n);

    std::string carry_;       // start of a line that crossed a block boundary
    bool carrying_ = false;   // carry_ holds the start of the current line
    bool truncated_ = false;  // the current line was longer than kMaxLine
};

// The text loaders over a line source, after the file has been opened.
// ImageBuf is reset to 0xFF first, as the file loaders do.
bool LoadIntelHexLines(TLineReader& lines, std::string& msg);
bool LoadSRecordLines(TLineReader& lines, std::string& msg);

// Text for a file that exists but cannot be opened or read.
inline constexpr const char* kUnreadableFile = "Datei kann nicht gelesen werden";

// Opens a firmware file for reading: a regular file only (after links).
// nullptr with msg "keine Datei" when there is none (or a folder), with
// kUnreadableFile for a pipe, a device, a link loop or no permission.
std::FILE* OpenLoaderFile(const std::string& fileName, std::string& msg, uint64_t* size);

// Opens an existing file and runs one of the text loaders over its lines.
// "keine Datei" when there is no such file, kUnreadableFile when it is no
// regular file, cannot be opened or a read fails part-way.
bool LoadTextFile(const std::string& fileName, bool (*load)(TLineReader&, std::string&),
                  std::string& msg);
