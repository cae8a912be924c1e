// Raw binary loader: the file's bytes from offset 0 of the image.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/Inifile_Reader.h"
#include "core/TextUtil.h"
#include "platform/Files.h"

bool LoadBinary(const std::string& fileName, std::string& msg) {
    msg = "keine Datei";
    if (!LoaderFileExists(fileName)) return false;
    std::memset(ImageBuf, 0xFF, ImageSize);

    std::FILE* f = platform::OpenFile(fileName, "rb");
    if (f == nullptr) {
        msg = kUnreadableFile;
        return false;
    }
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) {
        std::fclose(f);
        msg = kUnreadableFile;
        return false;
    }
    const uint64_t length = uint64_t(st.st_size);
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
