#pragma once
// A group box of radio buttons with one selected index. Its click signal
// fires only when the user picks another item; setting the index from the
// program raises nothing. An index beyond the last item selects the last,
// a negative one selects none (ItemIndex then reads -1).
#include <QGroupBox>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QRadioButton;

class VclRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    VclRadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

    int ItemIndex() const;
    void SetItemIndex(int index);
    int Count() const { return int(buttons_.size()); }
    QRadioButton* Button(int index) const { return buttons_.at(size_t(index)); }

signals:
    void Click();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Arrange();

    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
    bool settingIndex_ = false;
};
