// Where the Windows program keeps its settings: beside the executable when
// the zip was unpacked into a folder the user can write, else in the user's
// application-data folder, with the target list still taken from beside the
// executable.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/Installed.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace {

// Sets or removes an environment variable for one test, then restores it.
class EnvVar {
public:
    EnvVar(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
        if (const wchar_t* old = _wgetenv(name)) old_ = old;
        SetTo(value);
    }
    ~EnvVar() { SetTo(old_); }

private:
    void SetTo(const std::optional<std::wstring>& value) {
        // "NAME=" removes it; SetEnvironmentVariableW alone would not reach
        // the C runtime's copy that _wgetenv reads.
        _wputenv((std::wstring(name_) + L"=" + value.value_or(L"")).c_str());
    }
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

std::string Folder(const TempDir& t, const std::string& rel) {
    const std::string dir = t.File(rel) + "\\";
    EXPECT_TRUE(platform::MakeDirs(dir)) << dir;
    return dir;
}

void Touch(const std::string& file) { std::ofstream(file) << "x\n"; }

TEST(InstalledDataDirWindows, OnlyABinFolderBesideShare) {
    const struct {
        const char* exeDir;
        const char* dataDir;
    } cases[] = {
        {"C:\\Programme\\bw\\bin\\", "C:\\Programme\\bw\\share\\brennwerk\\"},
        {"C:\\Programme\\bw\\bin", "C:\\Programme\\bw\\share\\brennwerk\\"},
        {"C:\\Users\\u\\Downloads\\brennwerk-1.06\\", ""},  // the unpacked zip
        {"C:\\tools\\sbin\\", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(InstalledDataDir(c.exeDir), c.dataDir) << c.exeDir;
}

TEST(SettingsPlacesWindows, ZipInAWritableFolderElseApplicationData) {
    const struct {
        const char* name;
        bool writable;
        bool appData;      // the user has an application-data folder
        bool portable;
    } cases[] = {
        {"unpacked into Downloads", true, true, true},
        {"unpacked into Program Files", false, true, false},
        {"no application-data folder", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        ASSERT_TRUE(t.Ok());
        const std::string exe = Folder(t, "brennwerk-1.06");
        const std::string user = Folder(t, "AppData\\Roaming\\Brennwerk");
        Touch(exe + "targets.cfi");
        Touch(exe + "chipregs.cfi");
        Touch(user + "targets.cfi");

        const TSettingsPlaces p = ChooseSettingsPlaces(exe, c.writable, c.appData ? user : "");
        EXPECT_EQ(p.Portable, c.portable);
        EXPECT_EQ(p.DefaultCfp, (c.portable ? exe : user) + "default.cfp");
        // The zip's lists beside the program win, also over an older copy
        // in the user's folder.
        EXPECT_EQ(p.TargetsCfi, exe + "targets.cfi");
        EXPECT_EQ(p.ChipRegsCfi, exe + "chipregs.cfi");
    }
}

// A folder the program cannot write (here: one that is not there, which
// Wine as root cannot tell from a read-only one): default.cfp goes to
// %APPDATA%\Brennwerk\, which the first start creates.
TEST(SettingsPlacesWindows, FirstStartCreatesTheApplicationDataFolder) {
    TempDir t;
    ASSERT_TRUE(t.Ok());
    const std::wstring roaming = t.Path().wstring() + L"\\Roaming";
    EnvVar appData(L"APPDATA", roaming);
    platform::SetExecutableDirForTesting(t.File("Programme\\Brennwerk") + "\\");
    const TSettingsPlaces p = FindSettingsPlaces();
    platform::SetExecutableDirForTesting("");
    const std::string expected = t.File("Roaming") + "\\Brennwerk\\";
    EXPECT_FALSE(p.Portable);
    EXPECT_EQ(p.CfgDir, expected);
    EXPECT_FALSE(platform::DirExists(expected));  // finding it writes nothing
    EXPECT_TRUE(MakeSettingsFolder(p));
    EXPECT_TRUE(platform::DirExists(expected));
}

TEST(UserConfigDirWindows, AbsoluteAppDataElseTheShellsFolder) {
    const struct {
        std::optional<std::wstring> appData;
        const char* expected;  // nullptr: the shell's roaming folder
    } cases[] = {
        {L"C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Roaming\\Brennwerk\\"},
        {L"C:\\Users\\u\\AppData\\Roaming\\", "C:\\Users\\u\\AppData\\Roaming\\Brennwerk\\"},
        {L"\\\\server\\profiles\\u", "\\\\server\\profiles\\u\\Brennwerk\\"},
        {L"Roaming", nullptr},  // relative: it would follow the current folder
        {L"", nullptr},
        {std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        EnvVar appData(L"APPDATA", c.appData);
        const std::string dir = platform::UserConfigDir();
        if (c.expected) {
            EXPECT_EQ(dir, c.expected);
            continue;
        }
        const std::string tail = "\\Brennwerk\\";
        ASSERT_GT(dir.size(), tail.size() + 3);
        EXPECT_EQ(dir.substr(1, 2), ":\\") << dir;
        EXPECT_EQ(dir.substr(dir.size() - tail.size()), tail);
        // The shell's folder exists; Brennwerk's own is made on first use.
        EXPECT_TRUE(platform::DirExists(dir.substr(0, dir.size() - tail.size() + 1))) << dir;
    }
}

TEST(DirWritableWindows, ProbesWithoutLeavingAFile) {
    TempDir t;
    ASSERT_TRUE(t.Ok());
    const std::string dir = t.Name() + "\\";
    EXPECT_TRUE(platform::DirWritable(dir));
    EXPECT_TRUE(std::filesystem::is_empty(t.Path()));
    EXPECT_FALSE(platform::DirWritable(dir + "missing\\"));
}

}  // namespace
