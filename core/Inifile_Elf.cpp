// ELF loader: the program segments of an executable as GNU ld writes it for
// ARM chips, each placed at its load (physical) address.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/Inifile_Reader.h"
#include "core/TextUtil.h"
#include "platform/Files.h"

namespace {

constexpr uint32_t kElfHeaderSize = 52;
constexpr uint32_t kProgramHeaderSize = 32;
constexpr uint16_t kTypeExec = 2;
constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kLoadSegment = 1;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A segment with file bytes, where it goes in ImageBuf.
struct Piece {
    uint32_t index;     // in the program header table
    uint32_t fileOffset;
    uint32_t size;
    uint64_t imageOffset;
};

}  // namespace

bool LoadElfImage(const TElfRead& read, uint64_t fileSize, std::string& msg) {
    std::memset(ImageBuf, 0xFF, ImageSize);
    LoadedBytes = 0;

    uint8_t h[kElfHeaderSize];
    if (fileSize < 4 || !read(0, h, 4) || std::memcmp(h, "\x7F" "ELF", 4) != 0) {
        msg = "keine ELF-Datei";
        return false;
    }
    if (fileSize < kElfHeaderSize) {
        msg = "ELF: Dateikopf unvollständig";
        return false;
    }
    if (!read(0, h, kElfHeaderSize)) {
        msg = kUnreadableFile;
        return false;
    }
    if (h[4] != 1) {
        msg = "ELF: keine 32-Bit-Datei";
        return false;
    }
    if (h[5] != 1) {
        msg = "ELF: nicht Little-Endian";
        return false;
    }
    const uint16_t type = Le16(h + 16), machine = Le16(h + 18);
    if (type != kTypeExec) {
        msg = "ELF: kein ausführbares Programm (Typ " + Dec(type) + ")";
        return false;
    }
    if (machine != kMachineArm) {
        msg = "ELF: nicht für ARM (Maschine " + Dec(machine) + ")";
        return false;
    }
    const uint32_t phoff = Le32(h + 28);
    const uint16_t phentsize = Le16(h + 42), phnum = Le16(h + 44);
    if (phnum > 0 && phentsize < kProgramHeaderSize) {
        msg = "ELF: Programmkopf zu kurz";
        return false;
    }
    if (uint64_t(phoff) + uint64_t(phnum) * phentsize > fileSize) {
        msg = "ELF: Programmköpfe reichen über das Dateiende";
        return false;
    }

    // Everything is checked before a byte goes into the image.
    const uint64_t flash = IniRec.Flash;
    const uint64_t last = std::min<uint64_t>(IniRec.FlashLen, ImageSize - 1);
    std::vector<Piece> pieces;
    for (uint32_t i = 0; i < phnum; ++i) {
        uint8_t p[kProgramHeaderSize];
        if (!read(uint64_t(phoff) + uint64_t(i) * phentsize, p, kProgramHeaderSize)) {
            msg = kUnreadableFile;
            return false;
        }
        const uint32_t ptype = Le32(p), offset = Le32(p + 4), paddr = Le32(p + 12);
        const uint32_t filesz = Le32(p + 16);
        // .bss and the stack have no file bytes: nothing to program.
        if (ptype != kLoadSegment || filesz == 0) continue;
        if (uint64_t(offset) + filesz > fileSize) {
            msg = "ELF: Segment " + Dec(i) + " reicht über das Dateiende";
            return false;
        }
        // Addresses below the flash start are taken as offsets, as the
        // other loaders do.
        const uint64_t at = paddr >= flash ? paddr - flash : paddr;
        if (at + filesz - 1 > last) {
            msg = "Code ist ausserhalb: " + Hex8(uint32_t(std::max(at, last + 1)));
            return false;
        }
        pieces.push_back({i, offset, filesz, at});
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.imageOffset < b.imageOffset; });
    for (size_t k = 1; k < pieces.size(); ++k) {
        const Piece& a = pieces[k - 1];
        const Piece& b = pieces[k];
        if (a.imageOffset + a.size > b.imageOffset) {
            msg = "ELF: Segmente " + Dec(std::min(a.index, b.index)) + " und " +
                  Dec(std::max(a.index, b.index)) + " überlappen";
            return false;
        }
    }

    int64_t bytes = 0;
    for (const Piece& piece : pieces) {
        if (!read(piece.fileOffset, ImageBuf + piece.imageOffset, piece.size)) {
            std::memset(ImageBuf, 0xFF, ImageSize);
            msg = kUnreadableFile;
            return false;
        }
        bytes += piece.size;
    }
    LoadedBytes = int32_t(bytes);
    msg = Dec(bytes) + " Bytes geladen, aus " + Dec(int64_t(pieces.size())) + " Segmenten";
    return true;
}

bool LoadElf(const std::string& fileName, std::string& msg) {
    uint64_t size = 0;
    std::FILE* f = OpenLoaderFile(fileName, msg, &size);
    if (f == nullptr) {
        std::memset(ImageBuf, 0xFF, ImageSize);
        return false;
    }
    const TElfRead read = [f](uint64_t at, void* buf, size_t n) {
        if (n == 0) return true;
        return platform::SeekFile(f, at) && std::fread(buf, 1, n, f) == n;
    };
    const bool ok = LoadElfImage(read, size, msg);
    std::fclose(f);
    return ok;
}
