// The seam between the worker and the window, pinned: the texts the status
// bar shows for each command are, in their order, the texts brennwerk-cli
// prints with --progress lines for the same command on the same kind of
// chip (its progress lines stand where the window shows each block; the
// times in the texts differ). The window runs on the in-process virtual
// chip, the command line on brennwerk-sim; both go through the same
// commands in the same order, so the chips go through the same states.
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

#include "core/IniSettings.h"
#include "gui/AppStyle.h"
#include "gui/VclEdit.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"
#include "sim/InProcess.h"
#include "sim/Process.h"
#include "tests/gui/WindowFixture.h"

namespace {

constexpr int kCom = 9;

// The shown texts compared: no block's own text (the command line counts
// blocks in percent instead), the times as "N ms", a text once however
// often it is shown in a row.
QStringList Comparable(const QStringList& texts) {
    static const QRegularExpression block(
        "^((programmiere|vergleiche|teste|lese) \\$[0-9A-F]{8}|Lösche Page \\d+)$");
    static const QRegularExpression percent("^(programmiere|vergleiche|teste|lese|Lösche Page) +\\d+ %  ");
    static const QRegularExpression ms("\\d+ ms");
    QStringList out;
    for (QString t : texts) {
        if (block.match(t).hasMatch() || percent.match(t).hasMatch()) continue;
        t.replace(ms, "N ms");
        if (out.isEmpty() || out.back() != t) out << t;
    }
    return out;
}

}  // namespace

class StatusTextsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ApplyDesktopStyle(*qApp); }

    void windowShowsWhatTheCommandLinePrints_data() {
        QTest::addColumn<bool>("answers");
        QTest::newRow("a chip") << true;
        QTest::newRow("no chip answers") << false;
    }
    void windowShowsWhatTheCommandLinePrints() {
        QFETCH(bool, answers);
        IniRec = TIniRec();
        Scratch dir;
        dir.Write("fw.hex", IntelHexLines(0x500, [](int k) { return k * 5 + 1; }));
        dir.Write("default.cfp", {"COM     " + QString::number(kCom), "BAUD    115200", "RESET   1", "BOOT    3",
                                  "APSTART 0", "UNLOCK  1", "FLASH   134217728", "FLENG   16384", "PAGES   16",
                                  "AUTOVFY 1", "HEX     " + Q(dir.File("fw.hex"))});
        QVERIFY(QFile::copy(BRENNWERK_BUILD_DIR "/brennwerk-cli", Q(dir.File("brennwerk-cli"))));

        // The command line's chip: brennwerk-sim on a pty, linked as COM 9.
        std::vector<std::string> simArgs = {"--link-com", std::to_string(kCom), "--link-dir", dir.Path(),
                                            "--no-delays"};
        if (!answers) simArgs.insert(simArgs.end(), {"--fault-mute", "0"});
        sim::SimProcess simChip;
        QVERIFY2(simChip.Start(BRENNWERK_BUILD_DIR "/brennwerk-sim", simArgs), simChip.Stderr().c_str());
        // The window's: the same chip in process, wired as the settings say.
        sim::ChipConfig cfg;
        cfg.resetWire = sim::Wire::DtrHi;
        cfg.bootWire = sim::Wire::RtsHi;
        cfg.bootStrapBootloader = false;
        sim::InProcessBench bench(cfg);
        if (!answers) bench.Chip().Fault().muteAfterBytes = 0;
        DialogAnswer answer(dir.File("win.bin"));
        auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
        QStringList shown;
        connect(w->StaBar, &VclStatusBar::TextSet, [&](const QString& t) { shown << t; });

        struct Command {
            const char* cli;  // brennwerk-cli's command and argument
            QPushButton* button;
        };
        const Command commands[] = {
            {"auto fw.hex", w->AutoButton},     {"verify fw.hex", w->VerifyButton},
            {"blank", w->LeertestButton},        {"read cli.bin", w->AusleseButton},
            {"erase", w->EraseAllButton},        {"blank", w->LeertestButton},
            {"verify fw.hex", w->VerifyButton}, {"program fw.hex", w->ProgStartButton},
        };
        for (const Command& c : commands) {
            shown.clear();
            c.button->click();

            QProcess cli;
            cli.setWorkingDirectory(Q(dir.Path()));
            cli.start(Q(dir.File("brennwerk-cli")),
                      QStringList{"--cfg", "default.cfp", "--port", QString::number(kCom), "--progress", "lines"} +
                          QString(c.cli).split(' '));
            QVERIFY(cli.waitForFinished(20000));
            QStringList printed = QString::fromUtf8(cli.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
            printed << QString::fromUtf8(cli.readAllStandardOutput()).trimmed();

            const QStringList window = Comparable(shown), line = Comparable(printed);
            QVERIFY2(window == line, qPrintable(QString(c.cli) + "\n  window: " + window.join(" | ") +
                                                "\n  command line: " + line.join(" | ")));
        }
        QCOMPARE(dir.Read("win.bin"), dir.Read("cli.bin"));
    }
};

QTEST_MAIN(StatusTextsTest)
#include "test_status_texts.moc"
