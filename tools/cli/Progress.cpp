#include "tools/cli/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ConsoleIO.h"
#include "platform/Tick.h"

namespace cli {

namespace {

constexpr uint32_t kRedrawMs = 100;
// Below this the rate is mostly noise; show none.
constexpr uint32_t kRateAfterMs = 300;

std::string Percent(const ProgressPoint& p) {
    const uint64_t pct = p.Total ? std::min<uint64_t>(100, p.Done * 100 / p.Total) : 100;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%3u %%", unsigned(pct));
    return buf;
}

}  // namespace

bool ConsoleStatus::StopRequested() const { return stopAt_ > 0 && platform::StopRequests() >= stopAt_; }

ProgressPoint PointOf(TStage stage, uint64_t done, uint64_t total) {
    ProgressPoint p;
    switch (stage) {
        case TStage::Program: p.Label = "programmiere"; break;
        case TStage::Verify: p.Label = "vergleiche"; break;
        case TStage::BlankCheck: p.Label = "teste"; break;
        case TStage::ReadOut: p.Label = "lese"; break;
        case TStage::ErasePages:
            p.Label = "Lösche Page";
            p.Unit = "Pages";
            break;
    }
    p.Total = total;
    p.Done = std::min(done, total);
    return p;
}

std::string FormatRate(double perSecond, const char* unit) {
    char buf[48];
    const bool bytes = std::strcmp(unit, "Bytes") == 0;
    if (bytes && perSecond >= 1024.0) {
        std::snprintf(buf, sizeof buf, "%.1f KiB/s", perSecond / 1024.0);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f %s/s", perSecond, bytes ? "B" : unit);
    }
    std::string s = buf;
    std::replace(s.begin(), s.end(), '.', ',');  // German decimal comma
    return s;
}

std::string FormatDuration(uint32_t seconds) {
    char buf[32];
    if (seconds < 100)
        std::snprintf(buf, sizeof buf, "%u s", seconds);
    else
        std::snprintf(buf, sizeof buf, "%u:%02u min", seconds / 60, seconds % 60);
    return buf;
}

ConsoleStatus::ConsoleStatus(Style style, int stepPercent, std::FILE* out,
                             std::function<uint32_t()> clock)
    : style_(style), step_(std::max(1, stepPercent)), out_(out), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return platform::GetTickCount(); };
}

ConsoleStatus::~ConsoleStatus() { Finish(); }

void ConsoleStatus::Progress(TStage stage, uint64_t done, uint64_t total) {
    // Without a total there is nothing to measure: the text stands alone.
    havePoint_ = total > 0;
    if (havePoint_) point_ = PointOf(stage, done, total);
}

void ConsoleStatus::Repaint() {
    if (style_ == Style::None) return;
    const uint32_t now = clock_();
    if (havePoint_) {
        havePoint_ = false;
        DrawPoint(point_, now);
        return;
    }
    label_.clear();
    if (style_ == Style::Bar)
        DrawInPlace(text_);
    else if (text_ != lastPrinted_)
        PrintLine(text_);
}

std::string ConsoleStatus::Describe(const ProgressPoint& p, uint32_t now) const {
    std::string s = p.Label + " " + Percent(p) + "  " + std::to_string(p.Done) + "/" +
                    std::to_string(p.Total) + " " + p.Unit;
    const uint32_t elapsed = now - startTime_;
    if (elapsed >= kRateAfterMs && p.Done > startDone_) {
        const double rate = double(p.Done - startDone_) * 1000.0 / elapsed;
        s += "  " + FormatRate(rate, p.Unit);
        if (p.Done < p.Total)
            // Rounded up: "noch 0 s" while work is left would read wrong.
            s += "  noch " + FormatDuration(uint32_t(std::ceil(double(p.Total - p.Done) / rate)));
    }
    return s;
}

void ConsoleStatus::DrawPoint(const ProgressPoint& p, uint32_t now) {
    if (p.Label != label_) {
        // A new step: the rate counts from here.
        label_ = p.Label;
        startTime_ = now;
        startDone_ = p.Done;
        nextPercent_ = step_;
        lastWasFull_ = false;
        lastDraw_ = now - kRedrawMs;
    }
    const bool full = p.Done >= p.Total;
    const int pct = int(p.Total ? p.Done * 100 / p.Total : 100);
    if (style_ == Style::Bar) {
        if (now - lastDraw_ >= kRedrawMs || full) {
            DrawInPlace(Describe(p, now));
            lastDraw_ = now;
        }
        return;
    }
    if (full ? !lastWasFull_ : pct >= nextPercent_) {
        PrintLine(Describe(p, now));
        nextPercent_ = (pct / step_ + 1) * step_;
        lastWasFull_ = full;
    }
}

void ConsoleStatus::DrawInPlace(const std::string& line) {
    // Cut to the terminal's width, counting characters, not UTF-8 bytes.
    std::string cut;
    int chars = 0;
    for (char c : line) {
        if ((uint8_t(c) & 0xC0) != 0x80 && ++chars >= columns_) break;
        cut += c;
    }
    std::fprintf(out_, "\r%s\033[K", cut.c_str());
    std::fflush(out_);
    drawn_ = true;
    lastWasLine_ = false;
}

void ConsoleStatus::PrintLine(const std::string& line) {
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    lastPrinted_ = line;
    lastWasLine_ = true;
}

void ConsoleStatus::Finish() {
    if (!drawn_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
}

}  // namespace cli
