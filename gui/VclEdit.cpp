#include "gui/VclEdit.h"

#include <QMouseEvent>
#include <QPalette>
#include <QSignalBlocker>

VclEdit::VclEdit(QWidget* parent) : QLineEdit(parent) {
    // textChanged covers typing and setText alike, and stays silent when the
    // new text equals the old one.
    connect(this, &QLineEdit::textChanged, this, &VclEdit::OnTextChanged);
}

std::string VclEdit::Text() const { return text().toStdString(); }

void VclEdit::SetText(const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (t == QLineEdit::text()) return;
    programSets_ = true;
    setText(t);
    programSets_ = false;
}

void VclEdit::OnTextChanged(const QString& text) {
    if (!programSets_ && (!isEnabled() || isReadOnly())) {
        const QSignalBlocker block(this);
        setText(kept_);
        return;
    }
    kept_ = text;
    emit Change();
}

void VclEdit::SetColor(const QColor& color) {
    color_ = color;
    if (!color.isValid()) {
        setPalette(QPalette());  // back to what the window gives every field
        return;
    }
    QPalette pal = palette();
    pal.setColor(QPalette::Base, color);
    setPalette(pal);
}

void VclEdit::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) emit Click();
}
