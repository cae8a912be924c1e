#pragma once
// A function from a system DLL that is loaded only when first needed, so
// that a program which never calls it does not pay for loading the DLL at
// start. nullptr when the DLL or the function is missing.
#include <windows.h>

namespace platform {
namespace win {

template <typename Fn>
Fn LoadFunction(const wchar_t* dll, const char* name) {
    HMODULE module = LoadLibraryW(dll);  // stays loaded for the process
    if (module == nullptr) return nullptr;
    // Through void*: FARPROC and Fn are both function pointers of other types.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace win
}  // namespace platform
