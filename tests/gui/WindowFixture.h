#pragma once
// Shared pieces of the window tests: a scratch folder that stands in for
// the executable's folder, answers for the file dialogs, small converters.
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <QtTest>
#include <string>

#include "gui/CommandRunner.h"
#include "gui/VclFileDialog.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

// Intel HEX lines for `n` bytes from offset 0, byte k being byteAt(k), with
// extended address records past 64 KiB.
template <typename ByteAt>
QStringList IntelHexLines(int n, ByteAt byteAt) {
    QStringList lines;
    for (int a = 0; a < n; a += 16) {
        if (a != 0 && (a & 0xFFFF) == 0) {
            const int ext = a >> 16;
            const int sum = 2 + 4 + (ext >> 8) + (ext & 0xFF);
            lines << QString(":02000004%1%2")
                         .arg(ext, 4, 16, QChar('0'))
                         .arg((-sum) & 0xFF, 2, 16, QChar('0'))
                         .toUpper();
        }
        const int len = std::min(16, n - a);
        const int lo = a & 0xFFFF;
        int sum = len + (lo >> 8) + (lo & 0xFF);
        QString line = QString(":%1%2").arg(len, 2, 16, QChar('0')).arg(lo, 4, 16, QChar('0')) + "00";
        for (int i = 0; i < len; ++i) {
            const int b = byteAt(a + i) & 0xFF;
            line += QString("%1").arg(b, 2, 16, QChar('0'));
            sum += b;
        }
        line += QString("%1").arg((-sum) & 0xFF, 2, 16, QChar('0'));
        lines << line.toUpper();
    }
    lines << ":00000001FF";
    return lines;
}

// The ports of these tests (the in-process chip, fakes, pseudo-terminals)
// answer at once, yet a loaded machine may take longer than the window's
// short grace to run the worker: the window waits for its port work here,
// so that what a test sees never depends on the load. Tests of a port that
// hangs set the window's own grace (PortGrace below).
inline const bool kPortWorkAwaited = (TCommandRunner::SetPortGrace(60000), true);

// The grace of the installed window while it lives.
class PortGrace {
public:
    explicit PortGrace(uint32_t ms = 50) { TCommandRunner::SetPortGrace(ms); }
    ~PortGrace() { TCommandRunner::SetPortGrace(60000); }
};

inline std::string S(const QString& s) { return s.toStdString(); }
inline QString Q(const std::string& s) { return QString::fromStdString(s); }

class Scratch {
public:
    Scratch() { platform::SetExecutableDirForTesting(Path()); }
    ~Scratch() { platform::SetExecutableDirForTesting(""); }
    std::string Path() const { return dir_.Name() + "/"; }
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
    QString Expand(QString s) const { return s.replace("%1", QString::fromStdString(dir_.Name())); }

private:
    TempDir dir_{"brennwerk-window-"};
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
