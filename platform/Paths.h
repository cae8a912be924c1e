#pragma once
#include <string>

namespace platform {

// Folder of the running executable, ending with the path delimiter.
std::string ExecutableDir();
// Tests may point it elsewhere; an empty text restores the real folder.
void SetExecutableDirForTesting(const std::string& dir);

char PathDelimiter();
// The characters after which a path's last component begins: '/', and on
// Windows also '\' and the ':' of a drive.
const char* PathSeparators();

// A file of that name exists; a folder does not count, an empty name never.
// Links count by what they lead to: a link loop or a dangling link is
// missing.
bool FileExists(const std::string& name);

// --- folders of an installed program ------------------------------------
// Every folder name below ends with the path delimiter.

// The user's own settings folder for this program: $XDG_CONFIG_HOME/brennwerk/
// (only an absolute $XDG_CONFIG_HOME counts), else ~/.config/brennwerk/.
// On Windows %APPDATA%\Brennwerk\ (only an absolute %APPDATA% counts), else
// in the roaming application-data folder that the shell names. Empty when
// neither names a home.
std::string UserConfigDir();

// A folder of that name exists.
bool DirExists(const std::string& dir);

// A new file can be created in the folder. Tried, not read from permission
// bits, so read-only mounts and the file-system user of the process count.
bool DirWritable(const std::string& dir);

// Creates the folder and any missing parents (new ones private to the user);
// true when it exists afterwards.
bool MakeDirs(const std::string& dir);

// The group whose members may read and write the device, when this process
// may not and joining that group would help; empty otherwise (also when the
// device does not exist).
std::string DeviceAccessGroup(const std::string& device);

// Where $XDG_RUNTIME_DIR is not set (a root shell, a service, a container
// without a login session), sets it to the user's /run/user/<uid>, or else
// to a private folder of its own in the temporary folder, so that the
// window's toolkit finds one without a warning. Does nothing elsewhere.
void PrepareRuntimeDir();

}  // namespace platform
