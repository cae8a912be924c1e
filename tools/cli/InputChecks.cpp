// The checks before the chip: a job that would fail on its inputs fails
// before a board is reset, erased or numbered, and a station before its
// first board.
#include "tools/cli/InputChecks.h"

#include <cstdio>
#include <string>

#include "core/IniImage.h"
#include "core/IniLoaders.h"
#include "core/IniSettings.h"
#include "core/SerialNumbers.h"
#include "platform/FileLock.h"
#include "tools/cli/Cli.h"
#include "tools/cli/CommandTable.h"
#include "tools/cli/Run.h"

namespace cli {

int CheckInputs(TRun& run) {
    const Options& o = run.o;
    const CommandDef& c = run.command;
    auto refuse = [&run](int code, const std::string& text) {
        PrintResult(run, text);
        return code;
    };
    const bool numbering = o.serialAt && o.serialFile && c.Needs(kSerial);

    if (numbering && LayoutGiven(o) && !SerialAddressInFlash(*o.serialAt))
        return refuse(kExitUsage, SerialAddressText(*o.serialAt));

    if (o.log) {
        std::string reason;
        if (!platform::CanAppendLines(*o.log, &reason)) {
            std::fprintf(stderr, "%s: Protokoll nicht geschrieben (%s)\n", o.log->c_str(), reason.c_str());
            run.logFailed = true;
            return kExitFile;
        }
    }

    const std::string* file = c.Needs(kFirmware) ? &o.file : o.usedPagesFile ? &*o.usedPagesFile : nullptr;
    if (file) {
        // Whether it loads at all. Without a configured size the chip's
        // decides later; until then any size the image can hold is fine.
        const uint32_t flashLen = IniRec.FlashLen;
        if (!LayoutGiven(o)) IniRec.FlashLen = ImageSize - 1;
        std::string text;
        const bool loaded = LoadImageFile(*file, text);
        IniRec.FlashLen = flashLen;
        if (!loaded) return refuse(kExitFile, text);
        const bool inImage =
            numbering && *o.serialAt >= IniRec.Flash && uint64_t(*o.serialAt) - IniRec.Flash + 4 <= ImageSize;
        if (inImage && !o.serialOverwrite && SerialAddressInImageData(*o.serialAt))
            return refuse(kExitUsage, SerialInDataText(*o.serialAt) + " (--serial-overwrite erlaubt das)");
    }

    if (numbering) {
        std::string error;
        if (!SerialFileUsable(*o.serialFile, error)) return refuse(kExitFile, error);
    }
    return -1;
}

}  // namespace cli
