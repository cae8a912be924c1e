#pragma once
// An editable drop-down list whose change signal means "the user changed
// the text": typing in its edit field or picking an entry. Whatever the
// program does (setting the text, selecting an entry, filling the list)
// raises nothing, so handlers can fill the control without re-entering; nor
// does opening the list and closing it without a pick, or leaving the field.
// The wheel changes the entry only of a box that has the focus: turned
// while the pointer merely passes over a box, it picks nothing (and
// scrolls what lies beneath, if anything). A disabled box does not open
// its list, however it is asked to, and keeps its text (an accessibility
// client can set the text of a disabled field).
#include <QComboBox>
#include <string>

class VclComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit VclComboBox(QWidget* parent = nullptr);

    std::string Text() const;
    void SetText(const std::string& text);

    // Index of the selected entry, -1 when none. Setting the text from the
    // program keeps it; typing makes it -1; picking an entry sets it.
    int ItemIndex() const { return itemIndex_; }
    // Selects entry `index` and shows its text; out of range selects none
    // and empties the text.
    void SetItemIndex(int index);

    // Appends an entry; the text and the selection stay as they are.
    void AddItem(const std::string& text);
    // Empties the list and the text.
    void Clear();

    void showPopup() override;

signals:
    void Change();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OnTextEdited();
    void OnActivated(int index);
    void AfterEditingFinished();

    int itemIndex_ = -1;
    QString kept_;  // the text when the box was disabled
    bool editingEnds_ = false;  // Qt's own handling of the end of editing runs
};
