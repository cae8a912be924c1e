#include "gui/VclRadioGroup.h"

#include <QButtonGroup>
#include <QEvent>
#include <QRadioButton>

VclRadioGroup::VclRadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
    group_->setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        group_->addButton(b, i);
        buttons_.push_back(b);
    }
    // Toggled-on covers mouse and keyboard picks; clicking the item that is
    // already selected toggles nothing and so raises nothing.
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked && !settingIndex_) emit Click();
    });
    Arrange();
}

int VclRadioGroup::ItemIndex() const { return group_->checkedId(); }

void VclRadioGroup::SetItemIndex(int index) {
    settingIndex_ = true;
    if (index >= Count()) index = Count() - 1;
    if (index >= 0) {
        buttons_[size_t(index)]->setChecked(true);
    } else if (QAbstractButton* on = group_->checkedButton()) {
        // An exclusive group refuses to uncheck its last checked button.
        group_->setExclusive(false);
        on->setChecked(false);
        group_->setExclusive(true);
    }
    settingIndex_ = false;
}

void VclRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    Arrange();
}

void VclRadioGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) Arrange();
}

// The items share the space below the caption evenly, one per row.
void VclRadioGroup::Arrange() {
    if (buttons_.empty()) return;
    const int top = fontMetrics().height() + 2;
    const int left = fontMetrics().averageCharWidth() + 2;
    const int avail = height() - top - 3;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        QRadioButton* b = buttons_[size_t(i)];
        const int bh = b->sizeHint().height();
        const int y0 = top + avail * i / n;
        const int slot = top + avail * (i + 1) / n - y0;
        b->setGeometry(left, y0 + (slot - bh) / 2, width() - left - 4, bh);
    }
}
