#pragma once
// An editable drop-down list whose change signal means "the user changed
// the text": typing in its edit field or picking an entry. Whatever the
// program does (setting the text, selecting an entry, filling the list)
// raises nothing, so handlers can fill the control without re-entering.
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

signals:
    void Change();

private:
    void OnTextEdited();
    void OnActivated(int index);

    int itemIndex_ = -1;
};
