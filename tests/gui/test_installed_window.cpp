// The window of an installed program (<prefix>/bin beside
// <prefix>/share/brennwerk): default.cfp in the user's folder, created on the
// first start; the target list from the program's, the user's or the data
// folder; nothing written next to the executable.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <unistd.h>

#include "core/IniSettings.h"
#include "gui/AppStyle.h"
#include "gui/VclComboBox.h"
#include "gui/VclEdit.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"
#include "platform/Paths.h"
#include "tests/gui/WindowFixture.h"
#include "tests/support/FakeSerial.h"

namespace {

// An installed tree in a scratch folder, with the user's folder beside it
// named by XDG_CONFIG_HOME.
class InstalledTree {
public:
    InstalledTree() {
        QDir root(Q(scratch_.Path()));
        root.mkpath("usr/bin");
        root.mkpath("usr/share/brennwerk");
        platform::SetExecutableDirForTesting(Bin());
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(scratch_.Path() + "cfg"));
    }
    ~InstalledTree() { qunsetenv("XDG_CONFIG_HOME"); }
    std::string Bin() const { return scratch_.Path() + "usr/bin/"; }
    std::string Share() const { return scratch_.Path() + "usr/share/brennwerk/"; }
    std::string User() const { return scratch_.Path() + "cfg/brennwerk/"; }
    // A target list with one chip, named after where it lies.
    void WriteTargets(const std::string& dir, const QString& chip) const {
        QDir().mkpath(Q(dir));
        QFile f(Q(dir + "targets.cfi"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write((chip + ";0410;08000000;400;0801FFFF;0;128;P\r\n").toLatin1());
    }
    static QByteArray Read(const std::string& file) {
        QFile f(Q(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList FilesInBin() const { return QDir(Q(Bin())).entryList(QDir::Files | QDir::Hidden); }

private:
    Scratch scratch_;
};

bool HasLine(const QByteArray& file, const QString& line) {
    return file.split('\n').contains((line + "\r").toLatin1());
}

}  // namespace

class InstalledWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ApplyDesktopStyle(*qApp); }
    void init() { IniRec = TIniRec(); }

    void firstStartKeepsTheSettingsInTheUserFolder() {
        InstalledTree tree;
        FakeSerial fake;
        tree.WriteTargets(tree.Share(), "Aus share");
        const std::string cfp = tree.User() + "default.cfp";
        {
            auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
            QCOMPARE(Q(w->GetMyPath()), Q(tree.Bin()));  // still the program's folder
            QCOMPARE(Q(w->GetMyDefault()), Q(cfp));
            QVERIFY(HasLine(tree.Read(cfp), "BAUD    28800"));  // created with the start-up values
            QCOMPARE(w->ChipTypCombo->count(), 1);
            QVERIFY(w->ChipTypCombo->itemText(0).startsWith("Aus share ("));
            w->BaudrateBox->SetText("57600 Baud");
            w->close();
        }
        QVERIFY(HasLine(tree.Read(cfp), "INI     " + Q(cfp)));
        QCOMPARE(tree.FilesInBin(), QStringList());

        // The next start reads it back from there.
        auto again = std::make_unique<TMainForm>(std::vector<std::string>{});
        QCOMPARE(Q(again->KonfigDateiEdit->Text()), Q(cfp));
        again->close();
        QCOMPARE(tree.FilesInBin(), QStringList());
    }

    void targetListFoundInTurn_data() {
        QTest::addColumn<bool>("inBin");
        QTest::addColumn<bool>("inUser");
        QTest::addColumn<bool>("inShare");
        QTest::addColumn<QString>("chip");
        QTest::newRow("beside the program first") << true << true << true << "Aus bin";
        QTest::newRow("then the user's") << false << true << true << "Aus cfg";
        QTest::newRow("then the installed one") << false << false << true << "Aus share";
        QTest::newRow("none") << false << false << false << "";
    }
    void targetListFoundInTurn() {
        QFETCH(bool, inBin);
        QFETCH(bool, inUser);
        QFETCH(bool, inShare);
        QFETCH(QString, chip);
        InstalledTree tree;
        FakeSerial fake;
        if (inBin) tree.WriteTargets(tree.Bin(), "Aus bin");
        if (inUser) tree.WriteTargets(tree.User(), "Aus cfg");
        if (inShare) tree.WriteTargets(tree.Share(), "Aus share");
        auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
        QCOMPARE(w->ChipTypCombo->count(), chip.isEmpty() ? 0 : 1);
        if (!chip.isEmpty()) QVERIFY(w->ChipTypCombo->itemText(0).startsWith(chip + " ("));
    }

    // A port the user points at a device (or a serial server) in the user's
    // own folder: the installed window opens it, as the command line does.
    void portEntryInTheUsersFolder() {
        InstalledTree tree;
        QDir().mkpath(Q(tree.User() + "ports"));
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        QVERIFY(::symlink(ptsname(master), (tree.User() + "ports/COM77").c_str()) == 0);
        QFile cfp(Q(tree.User() + "default.cfp"));
        QVERIFY(cfp.open(QIODevice::WriteOnly));
        cfp.write("COM     77\r\nHEX     fw.hex\r\n");
        cfp.close();
        {
            auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
            QCOMPARE(Q(w->StaBar->Text()), QString("COM 77 (28800 Bd) offen"));
            QVERIFY(w->ComPort.Opened());
        }
        ::close(master);
        QCOMPARE(tree.FilesInBin(), QStringList());
    }

    // A configuration that has gone away by the time the window closes: the
    // settings go to the user's default.cfp, not next to the program.
    void closeFallsBackToTheUsersDefault() {
        InstalledTree tree;
        FakeSerial fake;
        const std::string cfp = tree.User() + "default.cfp";
        const std::string other = tree.User() + "other.cfp";
        QDir().mkpath(Q(tree.User()));
        for (const std::string& file : {cfp, other}) {
            QFile f(Q(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(("INI     " + other + "\r\n").c_str());
        }
        auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
        QCOMPARE(Q(w->GetMyDefault()), Q(other));
        QVERIFY(QFile::remove(Q(other)));
        w->close();
        QVERIFY(HasLine(tree.Read(cfp), "INI     " + Q(cfp)));
        QCOMPARE(tree.FilesInBin(), QStringList());
    }
};

QTEST_MAIN(InstalledWindowTest)
#include "test_installed_window.moc"
