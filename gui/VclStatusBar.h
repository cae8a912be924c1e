#pragma once
// The status line along the bottom of the window: one panel whose text is
// the program's channel for progress and results. Repaint draws the panel
// at once, so a text stays visible while a long handler keeps the thread.
#include <QStatusBar>
#include <string>

#include "core/Status.h"

class QLabel;

class VclStatusBar : public QStatusBar, public IStatusBar {
    Q_OBJECT
public:
    explicit VclStatusBar(QWidget* parent = nullptr);

    std::string Text() const override { return text_; }
    void SetText(const std::string& text) override;
    void Repaint() override;

    QLabel* Panel() const { return panel_; }

signals:
    // Each text set, in its order (for what follows the status line).
    void TextSet(const QString& text);

private:
    QLabel* panel_;
    std::string text_;
};
