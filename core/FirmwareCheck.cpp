#include "core/FirmwareCheck.h"

#include "core/IniLoaders.h"
#include "core/Status.h"
#include "platform/Paths.h"

TOutcome CheckCommand(IStatusBar& status, const std::string& fileName) {
    TOutcome outcome;
    std::string result;
    if (!platform::FileExists(fileName))
        outcome = Failed(TFailure::File, fileName + " gibt es nicht!");
    else if (!LoadImageFile(fileName, result, &status))
        outcome = Failed(TFailure::File, "Err: " + result);
    else
        outcome = {TFailure::None, fileName + " " + result, std::nullopt, true};
    status.SetText(outcome.Text);
    return outcome;
}
