#pragma once
// The status line: where operations put their progress and results. The
// window's status bar, the tests and the command-line front end implement it.
#include <cstdint>
#include <string>

// The step a block loop is in, for a display that shows how far it has got.
enum class TStage {
    Program,     // "programmiere $...": bytes of the image written
    Verify,      // "vergleiche $...": bytes of the image compared
    BlankCheck,  // "teste $...": bytes of the flash checked
    ReadOut,     // "lese $...": bytes of the flash read out
    ErasePages,  // "Lösche Page ...": pages erased one by one or in groups
};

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
    // How far a block loop has got: `done` of `total` (bytes, or pages for
    // ErasePages), the block about to go counted in, so the last block
    // reaches `total`. The loops make this call between setting a step's
    // text and repainting it (ShowStep); a display may then show the numbers
    // in place of that text. A text set afterwards belongs to no step.
    virtual void Progress(TStage /*stage*/, uint64_t /*done*/, uint64_t /*total*/) {}

    // A text shown at once, as the operations show their progress.
    void Show(const std::string& text) {
        SetText(text);
        Repaint();
    }
    // A block loop's step: its text, its numbers, shown at once.
    void ShowStep(const std::string& text, TStage stage, uint64_t done, uint64_t total) {
        SetText(text);
        Progress(stage, done, total);
        Repaint();
    }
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
