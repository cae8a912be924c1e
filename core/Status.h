#pragma once
// The status line: where operations put their progress and results. The
// window's status bar, the tests and the command-line front end implement it.
#include <string>

class IStatusBar {
public:
    virtual ~IStatusBar() = default;
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string& text) = 0;  // UTF-8
    // Make the current text visible now, while the caller keeps running.
    virtual void Repaint() = 0;
    // True once the user has asked the running command to stop (Esc, or the
    // window closed). Operations look at it before each block and end with
    // "abgebrochen ..." instead of going on.
    virtual bool StopRequested() const { return false; }
};

// Keeps the text and nothing else; for callers without a display.
class NullStatusBar : public IStatusBar {
public:
    std::string Text() const override { return text_; }
    void SetText(const std::string& text) override { text_ = text; }
    void Repaint() override {}

private:
    std::string text_;
};
