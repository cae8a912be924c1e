#pragma once
// Status line and beep recorders for tests.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Status.h"
#include "platform/Beep.h"

class RecordingStatus : public IStatusBar {
public:
    struct Entry {
        std::string text;
        bool repainted;
    };
    std::string Text() const override { return text_; }
    void SetText(const std::string& text) override {
        text_ = text;
        history.push_back({text, false});
    }
    void Repaint() override {
        if (!history.empty() && history.back().text == text_)
            history.back().repainted = true;
        else
            history.push_back({text_, true});
        ++repaints;
    }
    // What the block loops said about how far they had got, with the text
    // of the step each call belongs to.
    struct Step {
        TStage stage;
        uint64_t done, total;
        std::string text;
    };
    void Progress(TStage stage, uint64_t done, uint64_t total) override {
        steps.push_back({stage, done, total, text_});
    }
    // Texts that were visible while the operation ran (set and repainted).
    std::vector<std::string> Shown() const {
        std::vector<std::string> out;
        for (const auto& e : history)
            if (e.repainted) out.push_back(e.text);
        return out;
    }
    std::vector<Entry> history;
    std::vector<Step> steps;
    int repaints = 0;

private:
    std::string text_;
};

class BeepRecorder {
public:
    BeepRecorder() {
        prev_ = platform::SetBeepHandler([this](uint32_t kind) { beeps.push_back(kind); });
    }
    ~BeepRecorder() { platform::SetBeepHandler(std::move(prev_)); }
    BeepRecorder(const BeepRecorder&) = delete;
    BeepRecorder& operator=(const BeepRecorder&) = delete;
    std::vector<uint32_t> beeps;

private:
    platform::BeepHandler prev_;
};
