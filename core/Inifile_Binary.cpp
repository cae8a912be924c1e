// Raw binary loader: the file's bytes from offset 0 of the image, or from
// the offset of the address it is placed at.
#include <cstdio>
#include <cstring>

#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/Inifile_Reader.h"
#include "core/TextUtil.h"

bool LoadBinary(const std::string& fileName, std::string& msg) { return LoadBinaryAt(fileName, 0, msg); }

bool LoadBinaryAt(const std::string& fileName, uint32_t offset, std::string& msg, uint64_t* fileBytes) {
    uint64_t size = 0;
    std::FILE* f = OpenLoaderFile(fileName, msg, &size);
    if (f == nullptr && msg == "keine Datei") return false;
    std::memset(ImageBuf, 0xFF, ImageSize);
    if (f == nullptr) return false;
    if (fileBytes) *fileBytes = size;
    const uint64_t length = size;
    // From the flash start a file may be one byte longer than the flash, as
    // it always could; placed further up it must fit what is left.
    const uint64_t room = offset == 0 ? uint64_t(IniRec.FlashLen) + 1
                                      : (offset < IniRec.FlashLen ? uint64_t(IniRec.FlashLen - offset) : 0);
    bool ok = false;
    if (offset >= ImageSize || length > ImageSize - offset) {
        msg = "Datei ist zu groß";
    } else if (length > room) {
        msg = "Datei ist zu groß für diesen Chip";
    } else {
        const size_t got = std::fread(ImageBuf + offset, 1, size_t(length), f);
        if (got < length) {
            msg = "Lesefehler: gelesen " + Dec(int64_t(got)) + ", Dateilänge " + Dec(int64_t(length));
        } else {
            msg = fileName + " gelesen. " + Dec(int64_t(got)) + " Bytes";
            ok = true;
        }
    }
    std::fclose(f);
    return ok;
}
