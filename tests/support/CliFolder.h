#pragma once
// The end-to-end tests of brennwerk-cli share this: a scratch folder with a
// copy of the program, targets.cfi, chipregs.cfi and families.cfi (the copy finds the
// simulators' ports/COM<n> links there and no default.cfp, so it runs with
// the start-up values), the simulators started into it, and file helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/Process.h"
#include "tests/support/TempDir.h"

namespace clitest {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<uint8_t> ReadBytes(const fs::path& p) {
    const std::string s = Slurp(p);
    return {s.begin(), s.end()};
}

inline void WriteBytes(const fs::path& p, const std::vector<uint8_t>& data) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// `n` bytes from a seeded generator: the same image every run.
inline std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// What a run of the program left: its exit code, stdout and stderr.
struct CliResult {
    int code = -1;
    std::string out, err;
};

class CliFolder : public ::testing::Test {
protected:
    // `prefix` names the folder, so that a failed test's leftovers say whose they are.
    explicit CliFolder(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        // Named after the test, so that what a crashed test leaves says whose it is.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = std::make_unique<TempDir>(prefix_ + test->test_suite_name() + "_" + test->name() + "-");
        ASSERT_TRUE(scratch_->Ok());
        dir_ = scratch_->Path();
        fs::copy_file(BRENNWERK_BUILD_DIR "/brennwerk-cli", dir_ / "brennwerk-cli");
        fs::copy_file(BRENNWERK_SOURCE_DIR "/data/targets.cfi", dir_ / "targets.cfi");
        fs::copy_file(BRENNWERK_SOURCE_DIR "/data/chipregs.cfi", dir_ / "chipregs.cfi");
        fs::copy_file(BRENNWERK_SOURCE_DIR "/data/families.cfi", dir_ / "families.cfi");
        exe_ = (dir_ / "brennwerk-cli").string();
    }
    void TearDown() override {
        sims_.clear();  // first: the simulators' links live in the folder
        scratch_.reset();
    }

    // brennwerk-sim with `args`, linked as COM `com` into the folder.
    sim::SimProcess& LaunchSim(int com, std::vector<std::string> args) {
        args.insert(args.begin(), {"--link-com", std::to_string(com), "--link-dir", dir_.string()});
        sims_.push_back(std::make_unique<sim::SimProcess>());
        EXPECT_TRUE(sims_.back()->Start(BRENNWERK_BUILD_DIR "/brennwerk-sim", args))
            << sims_.back()->Stderr();
        return *sims_.back();
    }

    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    // The program with `args`, stdin from /dev/null, stdout and stderr into
    // files of the folder; killed after a minute.
    CliResult RunCli(const std::vector<std::string>& args) {
        const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv{const_cast<char*>(exe_.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe_.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        CliResult r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(out);
        r.err = Slurp(err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    fs::path dir_;
    std::string exe_;
    std::vector<std::unique_ptr<sim::SimProcess>> sims_;

private:
    std::string prefix_;
    std::unique_ptr<TempDir> scratch_;
};

}  // namespace clitest
