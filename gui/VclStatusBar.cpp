#include "gui/VclStatusBar.h"

#include <QLabel>

VclStatusBar::VclStatusBar(QWidget* parent) : QStatusBar(parent), panel_(new QLabel(this)) {
    panel_->setObjectName("StaBarPanel");
    panel_->setTextFormat(Qt::PlainText);
    panel_->setMinimumWidth(50);
    // A long text is cut at the panel's edge instead of widening the bar.
    panel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panel_->setFrameShape(QFrame::StyledPanel);
    panel_->setFrameShadow(QFrame::Sunken);
    // The one panel reaches to the right end of the bar.
    addWidget(panel_, 1);
}

void VclStatusBar::SetText(const std::string& text) {
    text_ = text;
    const QString shown = QString::fromStdString(text);
    panel_->setText(shown);
    emit TextSet(shown);
}

void VclStatusBar::Repaint() {
    // repaint(), not update(): the caller keeps the thread, so a queued
    // paint would only show once the handler has returned.
    panel_->repaint();
}
