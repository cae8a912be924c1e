#include "core/Inifile_Reader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "platform/Files.h"

TLineReader::TLineReader(ReadFn read, size_t blockSize)
    : read_(std::move(read)), size_(blockSize > 0 ? blockSize : 1) {
    buf_.reset(new char[size_]);
}

bool TLineReader::Refill() {
    if (eof_ || failed_) return false;
    const long n = read_(buf_.get(), size_);
    if (n < 0) {
        failed_ = true;
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return false;
    }
    begin_ = 0;
    end_ = size_t(n) < size_ ? size_t(n) : size_;
    return true;
}

void TLineReader::Carry(const char* p, size_t n) {
    if (!carrying_) {
        carry_.clear();
        carrying_ = true;
        truncated_ = false;
    }
    const size_t room = kMaxLine - carry_.size();
    if (n > room) {
        n = room;
        truncated_ = true;
    }
    carry_.append(p, n);
}

bool TLineReader::Next(std::string_view& line) {
    for (;;) {
        if (begin_ < end_) {
            const char* p = buf_.get() + begin_;
            const size_t avail = end_ - begin_;
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', avail));
            if (nl != nullptr) {
                const size_t len = size_t(nl - p);
                begin_ += len + 1;
                bool cut = false;
                if (carrying_) {
                    Carry(p, len);
                    line = carry_;
                    cut = truncated_;
                    carrying_ = false;
                } else {
                    line = std::string_view(p, len);
                }
                if (!cut && !line.empty() && line.back() == '\r') line.remove_suffix(1);
                return true;
            }
            // No line end in the rest of this block: keep what there is.
            Carry(p, avail);
            begin_ = end_;
        }
        if (!Refill()) {
            if (failed_ || !carrying_) return false;
            // The last line of a file without a final line end.
            line = carry_;
            carrying_ = false;
            if (!truncated_ && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            return true;
        }
    }
}

bool LoaderFileExists(const std::string& name) {
    std::error_code ec;
    return !name.empty() && std::filesystem::is_regular_file(platform::FilePath(name), ec);
}

bool LoadTextFile(const std::string& fileName, bool (*load)(TLineReader&, std::string&),
                  std::string& msg) {
    msg = "keine Datei";
    if (!LoaderFileExists(fileName)) return false;
    std::FILE* f = platform::OpenFile(fileName, "rb");
    if (f == nullptr) {
        msg = kUnreadableFile;
        return false;
    }
    // A small file gets a small buffer; a large one is read 1 MiB at a time.
    struct stat st {};
    size_t block = TLineReader::kDefaultBlock;
    if (fstat(fileno(f), &st) == 0 && uint64_t(st.st_size) < block) block = size_t(st.st_size) + 1;
    TLineReader lines(
        [f](char* buf, size_t n) -> long {
            const size_t got = std::fread(buf, 1, n, f);
            if (got == 0 && std::ferror(f)) return -1;
            return long(got);
        },
        block);
    const bool ok = load(lines, msg);
    std::fclose(f);
    return ok;
}
