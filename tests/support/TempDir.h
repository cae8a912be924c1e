#pragma once
// The one scratch folder of the tests: a folder of its own under the
// system's temporary folder ($TMPDIR where set), removed with everything it
// holds when the TempDir goes, also when the test fails. Portable, so that
// the same tests run on Windows.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

class TempDir {
public:
    // "<prefix><number>-<serial>", for instance "brennwerk-123456-0"; any
    // character of the prefix but letters, digits, '-', '_' and '.' becomes
    // '_'.
    explicit TempDir(const std::string& prefix = "brennwerk-") {
        namespace fs = std::filesystem;
        static std::atomic<unsigned> serial{0};
        const auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        for (unsigned attempt = 0; !ec && attempt < 100; ++attempt) {
            const fs::path p = base / (SafeName(prefix) + std::to_string(seed % 1000000007) + "-" +
                                       std::to_string(serial++));
            if (fs::create_directory(p, ec)) {
                path_ = p;
                break;
            }
            ec.clear();
        }
    }
    ~TempDir() {
        namespace fs = std::filesystem;
        if (path_.empty()) return;
        std::error_code ec;
        if (fs::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
        // A test that took away its own rights to a folder in it: give them
        // back to the owner, then remove again.
        ec.clear();
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code ignored;
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        ec.clear();
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::filesystem::path& Path() const { return path_; }
    // A name inside the folder, in UTF-8 as the program takes file names.
    std::string File(const std::string& name) const { return (path_ / name).u8string(); }
    std::string Name() const { return path_.u8string(); }

private:
    // One folder, whatever the prefix holds: a parameterised test's name
    // has a '/' in it, which would make a folder inside a folder that the
    // removal would leave behind.
    static std::string SafeName(std::string name) {
        for (char& c : name) {
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_' || c == '.';
            if (!keep) c = '_';
        }
        return name;
    }

    std::filesystem::path path_;
};
