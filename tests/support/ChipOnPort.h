#pragma once
// The chip on a port that most tests talk to: an in-process virtual chip
// (sim/InProcess.h, whose virtual clock is the platform's clock while it
// lives), the settings wired to it, an empty image, a port opened on it, a
// status line that records, the beeps and a job.
//
// Settings::Wired (the default) is the board of WiredChip: reset on DTR
// ("DTR hi", 1), boot mode on RTS ("RTS hi", 3) and the chip's own flash in
// IniRec. StartupLayout keeps the wiring but the start-up values' flash,
// as the command line has them before it takes over a chip. Bare is the
// protocol tests' state: IniRec cleared once, with the flash at 0x08000000
// and no line wired, and no chip yet: each test wires the lines and starts
// the chip it needs, and Start leaves the settings and the image alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/ComPort.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/Job.h"
#include "core/LoLevel.h"
#include "sim/InProcess.h"
#include "tests/support/Recorders.h"
#include "tests/support/WiredChip.h"

class ChipOnPort : public ::testing::Test {
protected:
    enum class Settings { Wired, StartupLayout, Bare };

    explicit ChipOnPort(Settings settings = Settings::Wired) : settings_(settings) {}

    void SetUp() override {
        if (settings_ != Settings::Bare) {
            Start(WiredChip());
            return;
        }
        ClearIniRec();
        IniRec.Flash = 0x08000000;
        ReadBase = 0x08000000;
    }
    void TearDown() override {
        port_.reset();
        bench_.reset();
    }

    // A fresh chip on the port, and a fresh job for it (a new board); the
    // port is opened on it unless `open` is false.
    void Start(const sim::ChipConfig& cfg, bool open = true) {
        port_.reset();
        bench_.reset();  // the old bench hands the clock and the port back first
        bench_ = std::make_unique<sim::InProcessBench>(cfg);
        job_ = TJob();
        if (settings_ != Settings::Bare) {
            ClearIniRec();
            SetStartupValues();
            IniRec.ResetNum = 1;  // DTR hi
            IniRec.BootNum = 3;   // RTS hi
            if (settings_ == Settings::Wired) {
                IniRec.Flash = cfg.flashBase;
                IniRec.FlashLen = cfg.flashSize;
                IniRec.PageNum = int32_t(cfg.flashSize / cfg.pageSize);
            }
            ReadBase = IniRec.Flash;
            std::memset(ImageBuf, 0xFF, ImageSize);
            LastMsg.clear();
        }
        port_ = std::make_unique<TComPort>();
        port_->SetPort(1);
        port_->SetBaud(115200);
        port_->SetParity(2);
        if (open) {
            ASSERT_TRUE(port_->Open());
        }
    }

    sim::ChipModel& chip() { return bench_->Chip(); }
    TComPort& port() { return *port_; }
    // How often the chip took a command of that code, and how often it
    // refused or failed one.
    int Count(uint8_t code) const {
        const auto& log = bench_->Chip().Commands();
        return int(std::count_if(log.begin(), log.end(), [code](const auto& c) { return c.code == code; }));
    }
    int Refused(uint8_t code) const {
        const auto& log = bench_->Chip().Commands();
        return int(std::count_if(log.begin(), log.end(),
                                 [code](const auto& c) { return c.code == code && !c.completed; }));
    }

    std::unique_ptr<sim::InProcessBench> bench_;
    std::unique_ptr<TComPort> port_;
    RecordingStatus status_;
    BeepRecorder beeps_;
    TJob job_;  // one job per chip, as the window makes one per click

private:
    Settings settings_;
};
