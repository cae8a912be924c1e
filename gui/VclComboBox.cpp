#include "gui/VclComboBox.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QWheelEvent>

VclComboBox::VclComboBox(QWidget* parent) : QComboBox(parent) {
    // When editing ends (the focus leaves the field, as it does when the list
    // drops down, or Enter is pressed), Qt selects the entry whose text the
    // field holds and reports it as activated. The user has picked nothing:
    // the two handlers around Qt's own, connected before and after it, mark
    // that report and undo the selection.
    auto* edit = new QLineEdit(this);
    connect(edit, &QLineEdit::editingFinished, this, [this] { editingEnds_ = true; });
    setLineEdit(edit);
    connect(edit, &QLineEdit::editingFinished, this, &VclComboBox::AfterEditingFinished);
    // Typed text never becomes a list entry, and no completion rewrites what
    // the user types: the text is exactly the keystrokes so far.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    setCurrentIndex(-1);
    // Qt's default, WheelFocus, would let a passing wheel take the focus
    // and then the entry.
    setFocusPolicy(Qt::StrongFocus);
    connect(lineEdit(), &QLineEdit::textEdited, this, &VclComboBox::OnTextEdited);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        if (isEnabled() || text == kept_) return;
        const QSignalBlocker block(lineEdit());
        lineEdit()->setText(kept_);
    });
    connect(this, QOverload<int>::of(&QComboBox::activated), this, &VclComboBox::OnActivated);
}

std::string VclComboBox::Text() const { return currentText().toStdString(); }

void VclComboBox::SetText(const std::string& text) {
    setEditText(QString::fromStdString(text));
}

void VclComboBox::SetItemIndex(int index) {
    if (index < 0 || index >= count()) index = -1;
    itemIndex_ = index;
    const QSignalBlocker block(this);
    setCurrentIndex(index);
    setEditText(index >= 0 ? itemText(index) : QString());
}

void VclComboBox::AddItem(const std::string& text) {
    // Qt selects the first entry of an empty list and shows its text; the
    // program's text and selection must survive filling the list.
    const QString keep = currentText();
    const QSignalBlocker block(this);
    addItem(QString::fromStdString(text));
    if (currentIndex() != itemIndex_) setCurrentIndex(itemIndex_);
    if (currentText() != keep) setEditText(keep);
}

void VclComboBox::Clear() {
    const QSignalBlocker block(this);
    clear();
    itemIndex_ = -1;
    setEditText(QString());
}

void VclComboBox::OnTextEdited() {
    itemIndex_ = -1;
    emit Change();
}

void VclComboBox::OnActivated(int index) {
    if (editingEnds_) return;
    itemIndex_ = index;
    emit Change();
}

void VclComboBox::AfterEditingFinished() {
    editingEnds_ = false;
    if (currentIndex() == itemIndex_) return;
    const QString keep = currentText();
    const QSignalBlocker block(this);
    setCurrentIndex(itemIndex_);
    setEditText(keep);
}

void VclComboBox::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

void VclComboBox::showPopup() {
    // An accessibility action opens the list without asking the widget.
    if (!isEnabled()) return;
    QComboBox::showPopup();
}

void VclComboBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && !isEnabled()) kept_ = currentText();
    QComboBox::changeEvent(event);
}
