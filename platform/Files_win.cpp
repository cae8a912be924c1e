#include "platform/Files.h"

#include "platform/Utf16_win.h"

namespace platform {

std::FILE* OpenFile(const std::string& name, const char* mode) {
    return _wfopen(win::Widen(name).c_str(), win::Widen(mode).c_str());
}

}  // namespace platform
