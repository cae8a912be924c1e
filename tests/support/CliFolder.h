#pragma once
// The end-to-end tests of brennwerk-cli share this: a scratch folder with a
// copy of the program, targets.cfi, chipregs.cfi and families.cfi (the copy finds the
// simulators' ports/COM<n> links there and no default.cfp, so it runs with
// the start-up values), the simulators started into it, and file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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

    fs::path dir_;
    std::string exe_;
    std::vector<std::unique_ptr<sim::SimProcess>> sims_;

private:
    std::string prefix_;
    std::unique_ptr<TempDir> scratch_;
};

}  // namespace clitest
