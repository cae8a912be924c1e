#pragma once
// The audible result of an operation. The window installs a handler that
// rings the desktop bell; tests install one that records the kind.
#include <cstdint>
#include <functional>

namespace platform {

enum : uint32_t {
    MB_OK = 0x00000000u,
    MB_ICONWARNING = 0x00000030u,
    MB_ICONINFORMATION = 0x00000040u,
};

void MessageBeep(uint32_t kind);

using BeepHandler = std::function<void(uint32_t kind)>;
// Replaces the handler; an empty one restores the default (terminal bell on
// stderr when it is a terminal, else silence). Returns the previous handler.
BeepHandler SetBeepHandler(BeepHandler handler);

}  // namespace platform
