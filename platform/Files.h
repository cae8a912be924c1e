#pragma once
// Files by name. Names are UTF-8 throughout the program; on Windows they go
// through the wide-character API, so that names with umlauts work there too.
#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

// std::fopen for a UTF-8 name.
std::FILE* OpenFile(const std::string& name, const char* mode);

// A UTF-8 name as a path for std::filesystem and the file streams.
inline std::filesystem::path FilePath(const std::string& name) { return std::filesystem::u8path(name); }

}  // namespace platform
