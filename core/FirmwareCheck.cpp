#include "core/FirmwareCheck.h"

#include "core/IniLoaders.h"
#include "core/Status.h"
#include "platform/Paths.h"

TCommandOutcome CheckCommand(IStatusBar& status, const std::string& fileName) {
    if (!platform::FileExists(fileName)) {
        status.SetText(fileName + " gibt es nicht!");
        return {TFailure::File, false};
    }
    std::string result;
    if (!LoadImageFile(fileName, result, &status)) {
        status.SetText("Err: " + result);
        return {TFailure::File, false};
    }
    status.SetText(fileName + " " + result);
    return {TFailure::None, true};
}
