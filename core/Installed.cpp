#include "core/Installed.h"

#include "platform/Paths.h"
#include "platform/SerialDevice.h"

// Where an installed tree keeps programs and data, relative to its prefix
// (or absolute, when the build chose absolute folders).
#ifndef BRENNWERK_INSTALL_BINDIR
#define BRENNWERK_INSTALL_BINDIR "bin"
#endif
#ifndef BRENNWERK_INSTALL_DATADIR
#define BRENNWERK_INSTALL_DATADIR "share"
#endif

namespace {

const char kDefaultCfp[] = "default.cfp";
const char kTargetsCfi[] = "targets.cfi";
// The chips' register addresses (flash size, unique ID) lie beside the
// target list and are looked for in the same places.
const char kChipRegsCfi[] = "chipregs.cfi";
const char kFamiliesCfi[] = "families.cfi";

std::string WithDelimiter(std::string dir) {
    const char d = platform::PathDelimiter();
    if (!dir.empty() && dir.back() != d && dir.back() != '/') dir += d;
    return dir;
}

bool IsAbsolute(const std::string& dir) { return !dir.empty() && dir[0] == '/'; }

}  // namespace

std::string InstalledDataDir(const std::string& exeDir) {
    const std::string bindir = WithDelimiter(BRENNWERK_INSTALL_BINDIR);
    const std::string datadir = WithDelimiter(BRENNWERK_INSTALL_DATADIR);
    const std::string dir = WithDelimiter(exeDir);
    std::string prefix;
    if (IsAbsolute(bindir)) {
        if (dir != bindir) return {};
    } else {
        // <prefix>/bin/: the folder must end in the whole bindir, not just
        // in a name that happens to end the same way.
        if (dir.size() <= bindir.size() || dir.compare(dir.size() - bindir.size(), bindir.size(), bindir) != 0)
            return {};
        prefix = dir.substr(0, dir.size() - bindir.size());
        if (prefix.back() != '/' && prefix.back() != platform::PathDelimiter()) return {};
    }
    return (IsAbsolute(datadir) ? datadir : prefix + datadir) + "brennwerk" + platform::PathDelimiter();
}

TSettingsPlaces ChooseSettingsPlaces(const std::string& exeDir, bool exeDirWritable,
                                     const std::string& userDir) {
    const std::string dataDir = InstalledDataDir(exeDir);
    const bool installedTree = !dataDir.empty() && platform::DirExists(dataDir);
    TSettingsPlaces p;
    p.Portable = (exeDirWritable && !installedTree) || userDir.empty();
    p.CfgDir = p.Portable ? exeDir : userDir;
    p.DefaultCfp = p.CfgDir + kDefaultCfp;
    const struct {
        const char* name;
        std::string& found;
    } tables[] = {{kTargetsCfi, p.TargetsCfi}, {kChipRegsCfi, p.ChipRegsCfi}, {kFamiliesCfi, p.FamiliesCfi}};
    if (p.Portable) {
        for (const auto& t : tables)
            if (platform::FileExists(exeDir + t.name)) t.found = exeDir + t.name;
        return p;
    }
    for (const auto& t : tables) {
        const char* name = t.name;
        std::string& found = t.found;
        for (const std::string& dir : {exeDir, userDir, dataDir}) {
            if (!dir.empty() && platform::FileExists(dir + name)) {
                found = dir + name;
                break;
            }
        }
    }
    return p;
}

TSettingsPlaces FindSettingsPlaces() {
    const std::string exeDir = platform::ExecutableDir();
    return ChooseSettingsPlaces(exeDir, platform::DirWritable(exeDir), platform::UserConfigDir());
}

void LookForPortsBesideSettings(const TSettingsPlaces& places) {
    platform::SetUserPortsFolder(places.Portable ? std::string() : places.CfgDir);
}

bool MakeSettingsFolder(const TSettingsPlaces& places) {
    if (places.Portable) return platform::DirExists(places.CfgDir);
    return platform::MakeDirs(places.CfgDir);
}

std::string SerialAccessHint(int32_t comNum) {
    const std::string device = platform::SerialDevicePath(comNum);
    const std::string group = platform::DeviceAccessGroup(device);
    if (group.empty()) return {};
    return "Kein Zugriff auf " + device + ": nur die Gruppe " + group +
           " darf es öffnen. Beitreten mit  sudo usermod -aG " + group +
           " $USER  und neu anmelden.";
}
