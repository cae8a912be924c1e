/*
 * Converts text in two calls each way: the first measures, the second fills a string of that size.
 * Empty input or a failed measurement gives an empty string.
 */
#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API.
#include <windows.h>

#include <string>

namespace platform {
namespace win {

inline std::wstring Widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// len counts UTF-16 units, so w needs no terminator.
inline std::string Narrow(const wchar_t* w, size_t len) {
    if (len == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, int(len), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, int(len), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace win
}  // namespace platform
