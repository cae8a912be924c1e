// The window while a command runs: it paints, drops the user's input instead
// of queuing it, and stops the command on Esc or when closed. The virtual
// chip lets real time pass along with its virtual time here, so that a
// command lasts long enough for events to arrive in the middle of it.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "gui/AppStyle.h"
#include "gui/CommandRunner.h"
#include "gui/VclEdit.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"
#include "sim/InProcess.h"
#include "tests/gui/WindowFixture.h"
#include "tests/support/WiredChip.h"

namespace {

QStringList HexLines(int n) {
    return IntelHexLines(n, [](int k) { return k * 7 + 3; });
}

int Count(sim::InProcessBench& bench, uint8_t code) {
    const auto& log = bench.Chip().Commands();
    return int(std::count_if(log.begin(), log.end(), [code](const auto& c) { return c.code == code; }));
}

sim::ChipConfig SlowChip() {
    sim::ChipConfig cfg = WiredChip(256 * 1024);
    cfg.timing = sim::ChipTimings::Realistic();
    cfg.paceBaud = 115200;
    return cfg;
}

// A window on a chip that takes real time, with a firmware of `bytes`.
struct BusyFixture {
    explicit BusyFixture(int bytes, int appStart = 0) : bench(SlowChip()) {
        dir.Write("fw.hex", HexLines(bytes));
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "APSTART " + QString::number(appStart),
                                  "BAUD    115200", "FLENG   " + QString::number(std::max(bytes, 0x4000)),
                                  "HEX     " + Q(dir.File("fw.hex"))});
        // Half a real millisecond for every virtual one.
        bench.SetRealTimeScale(0.5);
    }
    Scratch dir;
    sim::InProcessBench bench;
};

// Runs `during` once the command that `start` begins has run for a while,
// and records whether the window was still busy then.
struct Midway {
    Midway(TMainForm& w, int afterMs, std::function<void()> during) {
        QTimer::singleShot(afterMs, &w, [this, &w, during] {
            busyThen = w.Runner()->Busy();
            const QCursor* c = QGuiApplication::overrideCursor();
            waitCursorThen = c && c->shape() == Qt::WaitCursor;
            during();
        });
    }
    bool busyThen = false;
    bool waitCursorThen = false;
};

QPoint CenterIn(const TMainForm& w, const QWidget* child) {
    return child->mapTo(&w, child->rect().center());
}

}  // namespace

class BusyWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ApplyDesktopStyle(*qApp); }
    void init() { IniRec = TIniRec(); }

    // A click or a key during AUTO reaches nothing, neither then nor once
    // AUTO is done: the chip holds exactly what AUTO left.
    void inputDuringACommandIsDropped_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("click on alles Löschen") << "click";
        QTest::newRow("space on the focused button") << "space";
        QTest::newRow("double click") << "double";
        QTest::newRow("click on a panel button") << "panel";
    }
    void inputDuringACommandIsDropped() {
        QFETCH(QString, what);
        BusyFixture f(0x2000);
        TMainForm w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWindow* win = w.windowHandle();

        Midway midway(w, 100, [&] {
            if (what == "click") {
                QTest::mouseClick(win, Qt::LeftButton, {}, CenterIn(w, w.EraseAllButton));
            } else if (what == "space") {
                w.EraseAllButton->setFocus();
                QTest::keyClick(win, Qt::Key_Space);
            } else if (what == "double") {
                QTest::mouseDClick(win, Qt::LeftButton, {}, CenterIn(w, w.EraseAllButton));
            } else {
                QTest::mouseClick(win, Qt::LeftButton, {}, CenterIn(w, w.PortSetupButton));
            }
        });
        w.AutoButton->click();
        QVERIFY(midway.busyThen);
        QVERIFY(midway.waitCursorThen);  // the window showed it was busy
        QTest::qWait(100);  // anything queued would act now

        const QString text = Q(w.StaBar->Text());
        QVERIFY2(text.startsWith("programmiert in "), qPrintable(text));
        QCOMPARE(Count(f.bench, 0x43), 1);  // AUTO's own erase, no second one
        QVERIFY(std::equal(ImageBuf, ImageBuf + 0x2000, f.bench.Chip().Flash().begin()));
        QVERIFY(w.MainPanel->isVisible());  // no panel switch either
        QVERIFY(!w.Runner()->Busy());
    }

    // The window's thread runs while the chip works: the status bar paints
    // each command's progress texts as they come, not only the last one.
    void progressIsPaintedDuringACommand_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("progress");
        QTest::newRow("AUTO") << "auto" << "programmiere $";
        QTest::newRow("Verifizieren") << "verify" << "vergleiche $";
        QTest::newRow("Leertest") << "blank" << "teste $";
        QTest::newRow("Chip auslesen") << "read" << "lese $";
    }
    void progressIsPaintedDuringACommand() {
        QFETCH(QString, command);
        QFETCH(QString, progress);
        BusyFixture f(0x2000);
        TMainForm w({});
        w.AusleseBisEdit->SetText("bis 1FFF");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        struct PaintLog : QObject {
            QStringList texts;
            QLabel* panel = nullptr;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) texts << panel->text();
                return false;
            }
        } log;
        log.panel = w.StaBar->Panel();
        w.StaBar->Panel()->installEventFilter(&log);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);

        DialogAnswer answer(f.dir.File("out.bin"));
        if (command == "auto") w.AutoButton->click();
        if (command == "verify") {
            w.AutoButton->click();
            log.texts.clear();
            ticks = 0;
            w.VerifyButton->click();
        }
        if (command == "blank") w.LeertestButton->click();
        if (command == "read") w.AusleseButton->click();

        QStringList painted = log.texts.filter(progress);
        QVERIFY2(painted.size() >= 3, qPrintable(log.texts.join(" | ")));
        // Different blocks were shown, not one text painted again and again.
        painted.removeDuplicates();
        QVERIFY2(painted.size() >= 3, qPrintable(painted.join(" | ")));
        QVERIFY(ticks >= 5);  // timers ran meanwhile
    }

    // Esc and closing the window stop the command at its next block. The
    // status says so, never with a success text; after Esc the chip stays
    // in its bootloader, after closing the window closes as always.
    void escAndCloseStopACommand_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("Esc") << false;
        QTest::newRow("window closed") << true;
    }
    void escAndCloseStopACommand() {
        QFETCH(bool, close);
        BusyFixture f(0x8000, 1);  // APSTART 1: a finished AUTO would start it
        TMainForm w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QStringList texts;
        Midway midway(w, 200, [&] {
            if (close)
                w.close();
            else
                QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
        });
        w.AutoButton->click();
        QVERIFY(midway.busyThen);
        const int writes = Count(f.bench, 0x31);
        QVERIFY(writes > 0 && writes < 0x80);  // stopped before the end

        const QString text = Q(w.StaBar->Text());
        QVERIFY2(text.startsWith("abgebrochen bei $"), qPrintable(text));
        if (close) {
            QTRY_VERIFY(!w.isVisible());
            // Closed the ordinary way: settings written, chip restarted.
            QVERIFY(f.dir.Read("default.cfp").contains("AUTOVFY"));
            f.bench.Advance(5);
            QCOMPARE(int(f.bench.Chip().CurrentMode()), int(sim::ChipModel::Mode::Application));
        } else {
            QTest::qWait(50);
            QVERIFY(w.isVisible());
            f.bench.Advance(5);
            QCOMPARE(int(f.bench.Chip().CurrentMode()), int(sim::ChipModel::Mode::Bootloader));
        }
        QCOMPARE(Count(f.bench, 0x31), writes);  // nothing sent after the stop
    }

    // The next command after a stopped one runs in full.
    void aStoppedCommandLeavesTheWindowReady() {
        BusyFixture f(0x2000);
        TMainForm w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Midway midway(w, 100, [&] { QTest::keyClick(w.windowHandle(), Qt::Key_Escape); });
        w.AutoButton->click();
        QVERIFY(Q(w.StaBar->Text()).startsWith("abgebrochen"));
        QVERIFY(!w.Runner()->StopRequested());
        f.bench.SetRealTimeScale(0);
        w.AutoButton->click();
        QVERIFY2(Q(w.StaBar->Text()).startsWith("programmiert in "), qPrintable(Q(w.StaBar->Text())));
        QVERIFY(std::equal(ImageBuf, ImageBuf + 0x2000, f.bench.Chip().Flash().begin()));
        // The cursor is the window's own again.
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }
};

QTEST_MAIN(BusyWindowTest)
#include "test_busy_window.moc"
