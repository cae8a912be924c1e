#pragma once
// A one-line edit field whose change signal fires for every change of its
// text, the program's included; setting the text it already holds is no
// change. It also reports a mouse click into it, and its background colour
// can be set (a field can be marked as holding an unusable value).
// A field that is disabled or read-only keeps its text against everything
// but the program's SetText: an accessibility client can set a field's text
// whatever the field's state.
#include <QColor>
#include <QLineEdit>
#include <string>

class VclEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit VclEdit(QWidget* parent = nullptr);

    std::string Text() const;
    void SetText(const std::string& text);

    // An invalid colour restores the style's own background.
    void SetColor(const QColor& color);
    QColor Color() const { return color_; }

signals:
    void Change();
    void Click();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnTextChanged(const QString& text);

    QColor color_;
    QString kept_;              // the text the field holds by the rules above
    bool programSets_ = false;  // inside SetText
};
