#pragma once
// The status line on a console: the commands' progress texts go to stderr,
// on a terminal as one line that updates in place (percent, amount, rate,
// time left), into a pipe or file as a line every few percent.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "core/Status.h"

namespace cli {

// How far a block loop has got, as the core reports it (IStatusBar::Progress).
struct ProgressPoint {
    std::string Label;  // "programmiere", "vergleiche", "teste", "lese", "Lösche Page"
    uint64_t Done = 0;
    uint64_t Total = 0;
    const char* Unit = "Bytes";
};

// The point a loop's numbers make; Done is limited to Total.
ProgressPoint PointOf(TStage stage, uint64_t done, uint64_t total);

// "12,5 KiB/s", "870 B/s".
std::string FormatRate(double perSecond, const char* unit);
// "7 s", "2:05 min".
std::string FormatDuration(uint32_t seconds);

class ConsoleStatus : public IStatusBar {
public:
    enum class Style { Bar, Lines, None };

    ConsoleStatus(Style style, int stepPercent, std::FILE* out,
                  std::function<uint32_t()> clock = nullptr);
    ~ConsoleStatus() override;

    std::string Text() const override { return text_; }
    void SetText(const std::string& text) override {
        text_ = text;
        havePoint_ = false;
    }
    void Repaint() override;
    void Progress(TStage stage, uint64_t done, uint64_t total) override;

    void SetColumns(int columns) { columns_ = columns; }
    // The command stops at its next block once this many stop signals
    // (Ctrl+C) have come; 0: a signal never stops it from here.
    void SetStopAt(int signals) { stopAt_ = signals; }
    bool StopRequested() const override;
    // Clears the in-place line, so that results can follow on a clean line.
    void Finish();
    // `line` is the last thing printed, as a line of its own, on `stream`.
    bool JustPrinted(const std::string& line, std::FILE* stream) const {
        return stream == out_ && !drawn_ && lastPrinted_ == line && lastWasLine_;
    }

private:
    void DrawPoint(const ProgressPoint& p, uint32_t now);
    std::string Describe(const ProgressPoint& p, uint32_t now) const;
    void DrawInPlace(const std::string& line);
    void PrintLine(const std::string& line);

    Style style_;
    int step_;
    std::FILE* out_;
    std::function<uint32_t()> clock_;
    std::string text_;
    // The numbers of the step whose text is about to be repainted.
    bool havePoint_ = false;
    ProgressPoint point_;
    int columns_ = 80;
    int stopAt_ = 0;

    // The step in progress: where and when it began, for the rate.
    std::string label_;
    uint64_t startDone_ = 0;
    uint32_t startTime_ = 0;
    int nextPercent_ = 0;
    bool lastWasFull_ = false;
    uint32_t lastDraw_ = 0;
    bool drawn_ = false;
    std::string lastPrinted_;
    bool lastWasLine_ = false;  // nothing was drawn in place after lastPrinted_
};

}  // namespace cli
