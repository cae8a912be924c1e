#pragma once
#include <string>

namespace platform {

// Folder of the running executable, ending with the path delimiter.
std::string ExecutableDir();
// Tests may point it elsewhere; an empty text restores the real folder.
void SetExecutableDirForTesting(const std::string& dir);

char PathDelimiter();

}  // namespace platform
