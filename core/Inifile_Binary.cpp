// Raw binary loader: the file's bytes from offset 0 of the image.
#include <cstdio>
#include <cstring>

#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/Inifile_Reader.h"
#include "core/TextUtil.h"

bool LoadBinary(const std::string& fileName, std::string& msg) {
    uint64_t size = 0;
    std::FILE* f = OpenLoaderFile(fileName, msg, &size);
    if (f == nullptr && msg == "keine Datei") return false;
    std::memset(ImageBuf, 0xFF, ImageSize);
    if (f == nullptr) return false;
    const uint64_t length = size;
    bool ok = false;
    if (length > ImageSize) {
        msg = "Datei ist zu groß";
    } else if (length > uint64_t(IniRec.FlashLen) + 1) {
        msg = "Datei ist zu groß für diesen Chip";
    } else {
        const size_t got = std::fread(ImageBuf, 1, size_t(length), f);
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
