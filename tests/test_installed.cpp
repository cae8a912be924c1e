// An installed program: which default.cfp and targets.cfi are used, the
// user's settings folder, the writability probe, and the hint for a user
// whom the serial device turns away.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Installed.h"
#include "platform/Paths.h"
#include "platform/SerialDevice.h"
#include "tests/support/TempDir.h"

namespace {

constexpr uid_t kNobody = 65534;

// The scratch folder with the folders and files the cases build in it.
class Scratch {
public:
    // With the path delimiter at the end, as the settings' folders have it.
    std::string Path() const { return dir_.Name() + "/"; }
    std::string Dir(const std::string& rel) const {
        const std::string d = Path() + rel + (rel.empty() || rel.back() == '/' ? "" : "/");
        std::error_code ec;
        std::filesystem::create_directories(d, ec);
        return d;
    }
    void Touch(const std::string& file) const { std::ofstream(file) << "x\n"; }

private:
    TempDir dir_{"bw-installed-"};
};

// Sets or unsets environment variables for one test, then restores them.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs `f` in a child process as user nobody and hands back what it
// returns; needs root.
std::string AsNobody(const std::function<std::string()>& f) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = "setuid failed";
        if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) out = f();
        [[maybe_unused]] ssize_t n = write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

bool CanRunAsNobody() {
    return geteuid() == 0 && AsNobody([] { return std::string("ok"); }) == "ok";
}

// --- the rule -------------------------------------------------------------------

TEST(InstalledDataDir, BelongsOnlyToABinFolder) {
    const struct {
        const char* exeDir;
        const char* dataDir;
    } cases[] = {
        {"/usr/bin/", "/usr/share/brennwerk/"},
        {"/opt/bw/bin/", "/opt/bw/share/brennwerk/"},
        {"/opt/bw/bin", "/opt/bw/share/brennwerk/"},  // without the delimiter
        {"/usr/sbin/", ""},                           // a name that only ends in bin
        {"/home/u/brennwerk/build/", ""},
        {"bin/", ""},                                 // no prefix at all
    };
    for (const auto& c : cases) EXPECT_EQ(InstalledDataDir(c.exeDir), c.dataDir) << c.exeDir;
}

TEST(SettingsPlaces, FolderOfDefaultCfpAndTheTargetListUsed) {
    enum Where { None, Exe, User, Share };
    const struct {
        const char* name;
        bool installedTree;  // exe folder is <prefix>/bin/ beside <prefix>/share/brennwerk/
        bool writable;
        bool userDir;        // the environment names a home
        bool exeTargets, userTargets, shareTargets;
        Where cfg, targets;
    } cases[] = {
        // A writable folder of its own: everything next to the executable,
        // also when the user's folder holds a target list.
        {"portable", false, true, true, true, true, false, Exe, Exe},
        {"portable without list", false, true, true, false, true, false, Exe, None},
        // A read-only copy: settings go home, the list is looked for in turn.
        {"read-only, own list", false, false, true, true, true, false, User, Exe},
        {"read-only, user's list", false, false, true, false, true, false, User, User},
        {"read-only, no list", false, false, true, false, false, false, User, None},
        // An installed tree: home even when root could write to bin/.
        {"installed, root", true, true, true, false, false, true, User, Share},
        {"installed, user's list first", true, false, true, false, true, true, User, User},
        {"installed, list beside the program first", true, false, true, true, true, true, User, Exe},
        {"installed, no list", true, false, true, false, false, false, User, None},
        // No home to go to: the old behaviour, files next to the executable.
        {"read-only, no home", false, false, false, true, false, false, Exe, Exe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch t;
        const std::string exe = t.Dir(c.installedTree ? "usr/bin" : "portable");
        const std::string share = t.Path() + "usr/share/brennwerk/";
        const std::string user = t.Dir("home/.config/brennwerk");
        if (c.installedTree) t.Dir("usr/share/brennwerk");
        if (c.exeTargets) t.Touch(exe + "targets.cfi");
        if (c.userTargets) t.Touch(user + "targets.cfi");
        if (c.shareTargets) t.Touch(share + "targets.cfi");

        const TSettingsPlaces p = ChooseSettingsPlaces(exe, c.writable, c.userDir ? user : "");
        const std::string dirs[] = {"", exe, user, share};
        EXPECT_EQ(p.Portable, c.cfg == Exe);
        EXPECT_EQ(p.CfgDir, dirs[c.cfg]);
        EXPECT_EQ(p.DefaultCfp, dirs[c.cfg] + "default.cfp");
        EXPECT_EQ(p.TargetsCfi, c.targets == None ? "" : dirs[c.targets] + "targets.cfi");
    }
}

TEST(SettingsPlaces, FirstStartCreatesTheUserFolderOnly) {
    Scratch t;
    EnvVar xdg("XDG_CONFIG_HOME", t.Path() + "cfg");
    platform::SetExecutableDirForTesting(t.Dir("opt/bin"));
    t.Dir("opt/share/brennwerk");
    const TSettingsPlaces p = FindSettingsPlaces();
    platform::SetExecutableDirForTesting("");
    EXPECT_FALSE(p.Portable);
    EXPECT_EQ(p.CfgDir, t.Path() + "cfg/brennwerk/");
    EXPECT_FALSE(platform::DirExists(p.CfgDir));  // finding it writes nothing
    EXPECT_TRUE(MakeSettingsFolder(p));
    EXPECT_TRUE(platform::DirExists(p.CfgDir));

    // A portable folder is not created, only confirmed.
    TSettingsPlaces portable;
    portable.CfgDir = t.Path() + "missing/";
    EXPECT_FALSE(MakeSettingsFolder(portable));
    EXPECT_FALSE(platform::DirExists(portable.CfgDir));
}

// The ports/COM<n> entries of an installed program can be the user's own:
// those in the folder of default.cfp count, after the program's folder.
TEST(SettingsPlaces, PortEntriesAlsoBesideTheUsersSettings) {
    Scratch t;
    EnvVar xdg("XDG_CONFIG_HOME", t.Path() + "cfg");
    platform::SetExecutableDirForTesting(t.Dir("opt/bin"));
    t.Dir("opt/share/brennwerk");
    const TSettingsPlaces installed = FindSettingsPlaces();
    t.Touch(t.Dir("cfg/brennwerk/ports") + "COM9");
    LookForPortsBesideSettings(installed);
    EXPECT_EQ(platform::PortEntryPath(9), t.Path() + "cfg/brennwerk/ports/COM9");
    // Portable, the program's folder is the settings folder: nothing else.
    TSettingsPlaces portable;
    portable.CfgDir = t.Path() + "cfg/brennwerk/";
    LookForPortsBesideSettings(portable);
    EXPECT_EQ(platform::PortEntryPath(9), "");
    platform::SetExecutableDirForTesting("");
}

// --- the platform's folders ------------------------------------------------------

TEST(UserConfigDir, XdgConfigHomeElseHome) {
    const struct {
        std::optional<std::string> xdg, home;
        const char* expected;  // nullptr: the password entry's home
    } cases[] = {
        {"/x/cfg", "/h", "/x/cfg/brennwerk/"},
        {"/x/cfg/", "/h", "/x/cfg/brennwerk/"},
        {"relative/cfg", "/h", "/h/.config/brennwerk/"},  // only an absolute path counts
        {"", "/h/", "/h/.config/brennwerk/"},
        {std::nullopt, "/h", "/h/.config/brennwerk/"},
        {std::nullopt, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
        EnvVar home("HOME", c.home);
        const std::string dir = platform::UserConfigDir();
        if (c.expected) {
            EXPECT_EQ(dir, c.expected) << c.xdg.value_or("(unset)");
        } else {
            const std::string tail = "/.config/brennwerk/";
            ASSERT_GT(dir.size(), tail.size());
            EXPECT_EQ(dir.front(), '/');
            EXPECT_EQ(dir.substr(dir.size() - tail.size()), tail);
        }
    }
}

TEST(DirWritable, ProbesWithoutLeavingAFile) {
    Scratch t;
    const std::string dir = t.Dir("w");
    EXPECT_TRUE(platform::DirWritable(dir));
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir + "')\"").c_str()), 0);
    EXPECT_FALSE(platform::DirWritable(t.Path() + "missing/"));
    t.Touch(dir + "file");
    EXPECT_FALSE(platform::DirWritable(dir + "file"));

    chmod(dir.c_str(), 0555);
    if (geteuid() == 0) {
        // Root writes anywhere; another user does not.
        EXPECT_TRUE(platform::DirWritable(dir));
        if (!CanRunAsNobody()) GTEST_SKIP() << "cannot switch to user nobody";
        EXPECT_EQ(AsNobody([&] { return platform::DirWritable(dir) ? "yes" : "no"; }), "no");
    } else {
        EXPECT_FALSE(platform::DirWritable(dir));
    }
}

TEST(MakeDirs, CreatesMissingParentsPrivately) {
    Scratch t;
    const std::string dir = t.Path() + "a/b/c/";
    EXPECT_TRUE(platform::MakeDirs(dir));
    EXPECT_TRUE(platform::MakeDirs(dir));  // already there
    struct stat st {};
    ASSERT_EQ(stat((t.Path() + "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    t.Touch(t.Path() + "file");
    EXPECT_FALSE(platform::MakeDirs(t.Path() + "file/sub/"));
    EXPECT_FALSE(platform::MakeDirs(""));
}

// --- serial access ------------------------------------------------------------------

TEST(DeviceAccess, GroupToJoinOnlyWhenItHelps) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root to hand files to user nobody";
    const group* dialout = getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "no group dialout";
    Scratch t;
    chmod(t.Path().c_str(), 0755);
    const struct {
        mode_t mode;
        uid_t owner;
        const char* group;  // what user nobody is told
    } cases[] = {
        {0660, 0, "dialout"},  // the usual serial device
        {0620, 0, ""},         // the group may not read: joining it does not help
        {0666, 0, ""},         // open to everyone
        {0600, 0, ""},
        {0600, kNobody, ""},   // nobody's own device
        {0060, kNobody, ""},   // the owner's bits decide for the owner
    };
    for (const auto& c : cases) {
        const std::string dev = t.Path() + "ttyTEST";
        t.Touch(dev);
        ASSERT_EQ(chown(dev.c_str(), c.owner, dialout->gr_gid), 0);
        chmod(dev.c_str(), c.mode);
        EXPECT_EQ(AsNobody([&] { return platform::DeviceAccessGroup(dev); }), c.group)
            << std::oct << c.mode;
        EXPECT_EQ(platform::DeviceAccessGroup(dev), "");  // root may open anything
        unlink(dev.c_str());
    }
    EXPECT_EQ(AsNobody([&] { return platform::DeviceAccessGroup(t.Path() + "none"); }), "");

    // The line the command line prints names the device and the group.
    const std::string exe = t.Dir("bin");
    const std::string dev = t.Path() + "ttyUSB9";
    t.Touch(dev);
    ASSERT_EQ(chown(dev.c_str(), 0, dialout->gr_gid), 0);
    chmod(dev.c_str(), 0660);
    t.Dir("bin/ports");
    ASSERT_EQ(symlink(dev.c_str(), (exe + "ports/COM7").c_str()), 0);
    platform::SetExecutableDirForTesting(exe);
    const std::string hint = AsNobody([] { return SerialAccessHint(7); });
    EXPECT_EQ(SerialAccessHint(7), "");
    EXPECT_EQ(AsNobody([] { return SerialAccessHint(99); }), "");  // a number without a device
    platform::SetExecutableDirForTesting("");
    EXPECT_NE(hint.find(exe + "ports/COM7"), std::string::npos) << hint;
    EXPECT_NE(hint.find("Gruppe dialout"), std::string::npos) << hint;
    EXPECT_NE(hint.find("usermod -aG dialout"), std::string::npos) << hint;
}

}  // namespace
