#pragma once
#include <string>

namespace platform {

// Folder of the running executable, ending with the path delimiter.
std::string ExecutableDir();
// Tests may point it elsewhere; an empty text restores the real folder.
void SetExecutableDirForTesting(const std::string& dir);

char PathDelimiter();

// A file of that name exists; a folder does not count, an empty name never.
bool FileExists(const std::string& name);

}  // namespace platform
