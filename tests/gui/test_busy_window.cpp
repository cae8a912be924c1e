// The window while a command runs: it paints, drops the user's input instead
// of queuing it, and stops the command on Esc or when closed. The virtual
// chip lets real time pass along with its virtual time here, so that a
// command lasts long enough for events to arrive in the middle of it.
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "core/Commands.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "gui/AppStyle.h"
#include "gui/VclComboBox.h"
#include "gui/CommandRunner.h"
#include "gui/VclEdit.h"
#include "gui/VclRadioGroup.h"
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

    // However a handler is reached during AUTO (a screen reader's press, a
    // click from the program, a call queued before AUTO ends, a signal of a
    // box or a group, the terminal's keys and timer, a direct call), it acts
    // on nothing: not the chip, not the port, not the settings. The chip
    // holds exactly what AUTO left.
    void noWayOfReachingAHandlerActsDuringACommand() {
        BusyFixture f(0x2000);
        DialogAnswer cancel("");  // a dialog that opened would be cancelled
        TMainForm w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QGuiApplication::clipboard()->setText("before");
        const std::string settings = ConfigText();
        const size_t opens = std::count_if(f.bench.Transcript().begin(), f.bench.Transcript().end(),
                                           [](const auto& e) { return e.kind == sim::HostEvent::Open; });
        using Handler = void (TMainForm::*)();
        const Handler handlers[] = {
            &TMainForm::HWChanged, &TMainForm::NachProgRadioClick, &TMainForm::EraRadioClick,
            &TMainForm::ChipSetupButtonClick, &TMainForm::ProgButtonClick, &TMainForm::PortSetupButtonClick,
            &TMainForm::TerminalButtonClick, &TMainForm::TestChipButtonClick, &TMainForm::LeertestButtonClick,
            &TMainForm::EraseAllButtonClick, &TMainForm::ProgStartButtonClick, &TMainForm::VerifyButtonClick,
            &TMainForm::AusleseButtonClick, &TMainForm::AutoButtonClick, &TMainForm::KonfigLadeButtonClick,
            &TMainForm::HexLadeButtonClick, &TMainForm::ComAktuButtonClick, &TMainForm::Reset_ein_ButtonClick,
            &TMainForm::Reset_aus_ButtonClick, &TMainForm::Bootlader_ButtonClick, &TMainForm::Normal_ButtonClick,
            &TMainForm::LaberBaudComboChange, &TMainForm::OnLiBoTimer};
        int pressed = 0;
        Midway midway(w, 100, [&] {
            for (QPushButton* b : w.findChildren<QPushButton*>()) {
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
                if (a && a->actionInterface()) {
                    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                    ++pressed;
                }
                b->click();
                b->animateClick();
            }
            for (Handler h : handlers) {
                (w.*h)();
                QTimer::singleShot(0, &w, h);  // queued, delivered while AUTO runs or as it ends
            }
            w.StartApplication(true);
            emit w.ChipTypCombo->Change();
            emit w.BaudrateBox->Change();
            emit w.HexDateiEdit->Change();
            emit w.BootmodeRadio->Click();
            emit w.NachProgRadio->Click();
            int key = Qt::Key_Insert;
            w.LaberBoxKeyDown(key, Qt::ControlModifier);
            int ch = 'x';
            w.LaberBoxKeyPress(ch);
        });
        w.AutoButton->click();
        QVERIFY(midway.busyThen);
        QTest::qWait(300);  // anything queued or animated would act now

        QVERIFY(pressed >= 18);
        QVERIFY2(Q(w.StaBar->Text()).startsWith("programmiert in "), qPrintable(Q(w.StaBar->Text())));
        QCOMPARE(Count(f.bench, 0x00), 1);  // AUTO's own Get, no chip test
        QCOMPARE(Count(f.bench, 0x43), 1);  // AUTO's own erase
        QCOMPARE(Count(f.bench, 0x31), 0x2000 / 256);
        QCOMPARE(Count(f.bench, 0x11), 0x2000 / 256);  // AUTO's verify, no second one
        QVERIFY(std::equal(ImageBuf, ImageBuf + 0x2000, f.bench.Chip().Flash().begin()));
        QCOMPARE(std::count_if(f.bench.Transcript().begin(), f.bench.Transcript().end(),
                               [](const auto& e) { return e.kind == sim::HostEvent::Open; }),
                 long(opens));  // the port never re-opened
        QVERIFY(w.ComPort.Opened());
        QCOMPARE(int(f.bench.Chip().CurrentMode()), int(sim::ChipModel::Mode::Bootloader));
        QCOMPARE(ConfigText(), settings);
        QVERIFY(w.MainPanel->isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
    }

    // Input that arrives as the command ends (queued behind the command's
    // end, so it still waits when the command is over) is dropped with the
    // rest: it neither erases the chip nor re-opens the port afterwards.
    void inputQueuedAtTheLastMomentIsDropped() {
        BusyFixture f(0x800);
        f.bench.SetRealTimeScale(0);
        TMainForm w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QPoint at = w.EraseAllButton->rect().center();
        const QPointF global = w.EraseAllButton->mapToGlobal(QPointF(at));
        w.Runner()->Run([&](IStatusBar& status) {
            TJob job;
            AutoCommand(w.ComPort, status, job, IniRec.Hexfilename, 0, 4, false);
            // Runs on the window's thread just before the command's end
            // arrives there; what it posts waits behind that end.
            QMetaObject::invokeMethod(
                &w,
                [&] {
                    QWidget* button = w.EraseAllButton;
                    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                        QCoreApplication::postEvent(button, new QMouseEvent(t, QPointF(at), global, Qt::LeftButton,
                                                                            Qt::LeftButton, Qt::NoModifier));
                    for (QEvent::Type t : {QEvent::KeyPress, QEvent::KeyRelease})
                        QCoreApplication::postEvent(button, new QKeyEvent(t, Qt::Key_Space, Qt::NoModifier, " "));
                    QMetaObject::invokeMethod(&w, "EraseAllButtonClick", Qt::QueuedConnection);
                    QMetaObject::invokeMethod(&w, "HWChanged", Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        });
        QTest::qWait(100);
        QVERIFY2(Q(w.StaBar->Text()).startsWith("programmiert in "), qPrintable(Q(w.StaBar->Text())));
        QCOMPARE(Count(f.bench, 0x43), 1);
        QCOMPARE(std::count_if(f.bench.Transcript().begin(), f.bench.Transcript().end(),
                               [](const auto& e) { return e.kind == sim::HostEvent::Open; }),
                 1L);
        QVERIFY(w.EraseAllButton->isEnabled());
    }

    // While a command runs every control that acts is disabled, so that it
    // looks and is announced unavailable; afterwards all are enabled again
    // and the focus is back where the command started.
    void controlsAreDisabledWhileACommandRuns() {
        BusyFixture f(0x2000);
        TMainForm w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        const std::vector<QWidget*> acting = w.ActingControls();
        QStringList enabledDuring;
        bool listsEnabled = false;
        Midway midway(w, 100, [&] {
            for (QWidget* c : acting)
                if (c->isEnabled()) enabledDuring << c->objectName();
            listsEnabled = w.LaberBox->isEnabled() && w.LiBox->isEnabled();
        });
        QTest::mouseClick(w.AutoButton, Qt::LeftButton);
        QVERIFY(midway.busyThen);
        QVERIFY2(enabledDuring.isEmpty(), qPrintable(enabledDuring.join(", ")));
        QVERIFY(listsEnabled);  // they only show; the terminal's list scrolls
        for (QWidget* c : acting) QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
        QCOMPARE(QApplication::focusWidget(), w.AutoButton);
        // Every button, box, field and choice of the window is among them.
        for (QWidget* c : w.findChildren<QWidget*>()) {
            const bool acts = qobject_cast<QAbstractButton*>(c) || qobject_cast<QComboBox*>(c) ||
                              qobject_cast<VclRadioGroup*>(c) ||
                              (qobject_cast<QLineEdit*>(c) && !qobject_cast<QComboBox*>(c->parent()) &&
                               c != w.ChipAnzeige);
            if (acts && !qobject_cast<QRadioButton*>(c))
                QVERIFY2(std::count(acting.begin(), acting.end(), c) == 1, qPrintable(c->objectName()));
        }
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
    // status says so, never with a success text; the half-programmed chip
    // stays in its bootloader either way, and after closing the window
    // closes as always otherwise.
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
            // Closed the ordinary way: settings written.
            QVERIFY(f.dir.Read("default.cfp").contains("AUTOVFY"));
        } else {
            QTest::qWait(50);
            QVERIFY(w.isVisible());
        }
        f.bench.Advance(5);
        QCOMPARE(int(f.bench.Chip().CurrentMode()), int(sim::ChipModel::Mode::Bootloader));
        QVERIFY(w.KeepsChipInBootloader());
        QCOMPARE(Count(f.bench, 0x31), writes);  // nothing sent after the stop
    }

    // A stopped command leaves the chip in its bootloader with half an
    // image, maybe: neither a later command that does not rewrite the flash
    // nor the close starts it then, until an erase, "Programmieren" or AUTO
    // has made the flash whole again. APSTART 1 throughout.
    void aStoppedChipIsNotStartedUntilItsFlashIsWhole_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("modes");  // after each step: B bootloader, A application
        QTest::newRow("close after a stop") << QStringList{"stop", "close"} << "BB";
        QTest::newRow("verify after a stop") << QStringList{"stop", "verify", "close"} << "BBB";
        QTest::newRow("read-out after a stop") << QStringList{"stop", "read", "close"} << "BBB";
        QTest::newRow("erase after a stop") << QStringList{"stop", "erase", "close"} << "BBA";
        QTest::newRow("AUTO after a stop") << QStringList{"stop", "auto", "close"} << "BAA";
        QTest::newRow("no stop") << QStringList{"verify", "close"} << "AA";
    }
    void aStoppedChipIsNotStartedUntilItsFlashIsWhole() {
        QFETCH(QStringList, steps);
        QFETCH(QString, modes);
        BusyFixture f(0x8000, 1);
        DialogAnswer answer(f.dir.File("out.bin"));
        auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
        w->AusleseBisEdit->SetText("bis FF");
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        for (int i = 0; i < steps.size(); ++i) {
            const QString step = steps[i];
            f.bench.SetRealTimeScale(step == "stop" ? 0.5 : 0);
            if (step == "stop") {
                Midway midway(*w, 200, [&] { QTest::keyClick(w->windowHandle(), Qt::Key_Escape); });
                w->AutoButton->click();
                QVERIFY(Q(w->StaBar->Text()).startsWith("abgebrochen"));
            }
            if (step == "verify") w->VerifyButton->click();
            if (step == "read") w->AusleseButton->click();
            if (step == "erase") w->EraseAllButton->click();
            if (step == "auto") w->AutoButton->click();
            if (step == "close") {
                w->close();
                w.reset();
            }
            f.bench.Advance(5);
            const auto expected = modes[i] == 'A' ? sim::ChipModel::Mode::Application : sim::ChipModel::Mode::Bootloader;
            QVERIFY2(f.bench.Chip().CurrentMode() == expected,
                     qPrintable(step + " " + QString::number(int(f.bench.Chip().CurrentMode())) + " " +
                                (w ? Q(w->StaBar->Text()) : QString())));
        }
    }

    // Esc stops the chip test too, during its pause after the
    // synchronisation: no query follows, the list stays empty, and the chip
    // stays in its bootloader.
    void escStopsTheChipTest() {
        BusyFixture f(0x100);
        f.bench.SetRealTimeScale(1.0);  // the pause lasts half a second
        TMainForm w({});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ChipSetupButton->click();
        Midway midway(w, 150, [&] { QTest::keyClick(w.windowHandle(), Qt::Key_Escape); });
        w.TestChipButton->click();
        QVERIFY(midway.busyThen);
        QCOMPARE(Q(w.StaBar->Text()), QString("abgebrochen"));
        QCOMPARE(w.LiBox->count(), 0);
        for (uint8_t query : {0x00, 0x01, 0x02}) QCOMPARE(Count(f.bench, query), 0);
        QVERIFY(w.KeepsChipInBootloader());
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
