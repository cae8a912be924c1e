#include "gui/VclFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QWidget>

namespace {
VclFileDialog::Answer& Hook() {
    static VclFileDialog::Answer hook;
    return hook;
}
}  // namespace

VclFileDialog::VclFileDialog(Kind kind, const std::string& filter, const std::string& defaultExt,
                             QWidget* owner)
    : QObject(owner), kind_(kind), filter_(filter), defaultExt_(defaultExt), owner_(owner) {}

void VclFileDialog::SetAnswerForTesting(Answer answer) { Hook() = std::move(answer); }

QStringList VclFileDialog::NameFilters() const {
    const QStringList parts = QString::fromStdString(filter_).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString desc = parts[i];
        const QString pattern = parts[i + 1];
        QString qtPattern = pattern;
        qtPattern.replace(';', ' ');
        // On Linux "*.*" would hide files without a dot.
        if (qtPattern == "*.*") qtPattern = "*";
        const QString shown = "(" + pattern + ")";
        if (desc.endsWith(shown)) desc.chop(shown.size());
        out << desc.trimmed() + " (" + qtPattern + ")";
    }
    return out;
}

bool VclFileDialog::Execute() {
    if (Hook()) {
        std::string name;
        if (!Hook()(*this, name)) return false;
        fileName_ = name;
        return true;
    }
    QFileDialog dlg(owner_);
    dlg.setAcceptMode(kind_ == SaveDialog ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(kind_ == SaveDialog ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setNameFilters(NameFilters());
    dlg.setDefaultSuffix(QString::fromStdString(defaultExt_));
    // A save dialog asks before it overwrites an existing file (Qt's default).
    dlg.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    // Qt names files with slashes everywhere; a Windows user reads and types
    // backslashes.
    fileName_ = QDir::toNativeSeparators(dlg.selectedFiles().first()).toStdString();
    return true;
}
