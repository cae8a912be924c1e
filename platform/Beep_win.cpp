#include <windows.h>

#include "platform/System.h"

namespace platform {
namespace os {

void SystemBeep(uint32_t kind) { ::MessageBeep(kind); }

}  // namespace os
}  // namespace platform
