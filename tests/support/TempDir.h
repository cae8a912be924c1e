#pragma once
// A scratch folder of its own under the system's temporary folder, removed
// with what it holds. Portable, so that the same tests run on Windows.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "brennwerk-") {
        namespace fs = std::filesystem;
        static std::atomic<unsigned> serial{0};
        const auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const fs::path p = fs::temp_directory_path() /
                               (prefix + std::to_string(seed % 1000000007) + "-" +
                                std::to_string(serial++));
            std::error_code ec;
            if (fs::create_directory(p, ec)) {
                path_ = p;
                break;
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::filesystem::path& Path() const { return path_; }
    // A name inside the folder, in UTF-8 as the program takes file names.
    std::string File(const std::string& name) const { return (path_ / name).u8string(); }
    std::string Name() const { return path_.u8string(); }

private:
    std::filesystem::path path_;
};
