#pragma once
// Shared pieces of the window tests: a scratch folder that stands in for
// the executable's folder, answers for the file dialogs, small converters.
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "gui/VclFileDialog.h"
#include "platform/Paths.h"

inline std::string S(const QString& s) { return s.toStdString(); }
inline QString Q(const std::string& s) { return QString::fromStdString(s); }

class Scratch {
public:
    Scratch() { platform::SetExecutableDirForTesting(Path()); }
    ~Scratch() { platform::SetExecutableDirForTesting(""); }
    std::string Path() const { return dir_.path().toStdString() + "/"; }
    std::string File(const std::string& name) const { return Path() + name; }
    // A text file with CR LF line ends.
    void Write(const std::string& name, const QStringList& lines) const {
        QFile f(QString::fromStdString(File(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (const QString& l : lines) f.write((l + "\r\n").toUtf8());
    }
    QByteArray Read(const std::string& name) const {
        QFile f(QString::fromStdString(File(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool Exists(const std::string& name) const {
        return QFile::exists(QString::fromStdString(File(name)));
    }
    // Puts the folder's path where a table row says %1.
    QString Expand(QString s) const { return s.replace("%1", dir_.path()); }

private:
    QTemporaryDir dir_;
};

// Answers every file dialog with `name` while it lives; an empty name
// cancels.
class DialogAnswer {
public:
    explicit DialogAnswer(const std::string& name) {
        VclFileDialog::SetAnswerForTesting([name](const VclFileDialog&, std::string& chosen) {
            chosen = name;
            return !name.empty();
        });
    }
    ~DialogAnswer() { VclFileDialog::SetAnswerForTesting({}); }
    DialogAnswer(const DialogAnswer&) = delete;
    DialogAnswer& operator=(const DialogAnswer&) = delete;
};
