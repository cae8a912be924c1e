#pragma once
// A file dialog described by its settings and run on demand: open or save,
// a filter of description/pattern pairs separated by '|', a default
// extension. Tests answer it through a hook instead of showing it.
#include <QObject>
#include <QStringList>
#include <functional>
#include <string>

class QWidget;

class VclFileDialog : public QObject {
    Q_OBJECT
public:
    enum Kind { OpenDialog, SaveDialog };
    VclFileDialog(Kind kind, const std::string& filter, const std::string& defaultExt,
                  QWidget* owner);

    // Shows the dialog; true when the user chose a file (then FileName()).
    bool Execute();
    std::string FileName() const { return fileName_; }

    Kind DialogKind() const { return kind_; }
    const std::string& Filter() const { return filter_; }
    const std::string& DefaultExt() const { return defaultExt_; }
    // The filter as Qt name filters. "*.*" means every file, as on Windows.
    QStringList NameFilters() const;

    // Replaces every dialog's Execute: return true and set the name to
    // "choose" it, false to cancel. An empty hook shows real dialogs again.
    using Answer = std::function<bool(const VclFileDialog& dialog, std::string& fileName)>;
    static void SetAnswerForTesting(Answer answer);

private:
    Kind kind_;
    std::string filter_;
    std::string defaultExt_;
    QWidget* owner_;
    std::string fileName_;
};
