// The window where the platform decides: where it opens on screens scaled
// to 150 %, and which bytes the terminal sends for keys that X turns into
// characters, typed by xdotool into the real window. Run on a virtual X
// display and on the offscreen platform with two screens (CMakeLists.txt);
// the key tests need X and skip elsewhere.
#include <QGuiApplication>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "core/IniSettings.h"
#include "gui/AppStyle.h"
#include "gui/mainwindow.h"
#include "tests/gui/WindowFixture.h"
#include "tests/support/FakeSerial.h"

namespace {

std::unique_ptr<TMainForm> Start() {
    auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
    // The terminal button starts the timer; its ticks then go nowhere.
    w->LiBoTimer->blockSignals(true);
    return w;
}

void ShowAndWait(TMainForm& w) {
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

QRect Outer(const TMainForm& w) { return QRect(w.pos(), QSize(w.OuterWidth(), w.OuterHeight())); }

}  // namespace

class PlatformWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ApplyDesktopStyle(*qApp); }
    void init() { IniRec = TIniRec(); }

    // --- on screen -----------------------------------------------------------------------
    // A 1600 x 1000 screen at 150 % offers 1067 x 667; the second screen of
    // the offscreen run 800 x 600. Places are relative to the corner of the
    // screen's available area: left, top, outer width, outer height.
    void opensWhollyOnAScreen_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("fits: as saved") << 0 << QRect(40, 50, 700, 420) << QRect(40, 50, 700, 420);
        QTest::newRow("the form's place: moved, not shrunk")
            << 0 << QRect(686, 386, 600, 380) << QRect(467, 287, 600, 380);
        QTest::newRow("right of the screen: moved left only")
            << 0 << QRect(1000, 100, 600, 380) << QRect(467, 100, 600, 380);
        QTest::newRow("taller than the screen: only the height shrinks")
            << 0 << QRect(100, 100, 700, 900) << QRect(100, 0, 700, 667);
        QTest::newRow("larger than the screen")
            << 0 << QRect(100, 100, 1400, 900) << QRect(0, 0, 1067, 667);
        QTest::newRow("off every screen: onto the primary one")
            << 0 << QRect(5000, 4000, 600, 380) << QRect(467, 287, 600, 380);
        QTest::newRow("second screen: stays there")
            << 1 << QRect(10, 20, 600, 380) << QRect(10, 20, 600, 380);
        QTest::newRow("second screen, past its corner: moved on it")
            << 1 << QRect(500, 300, 600, 380) << QRect(200, 220, 600, 380);
    }
    void opensWhollyOnAScreen() {
        QFETCH(int, screen);
        QFETCH(QRect, saved);
        QFETCH(QRect, expected);
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screen >= screens.size()) QSKIP("one screen only");
        const QRect area = screens[screen]->availableGeometry();
        QCOMPARE(area.size(), screen == 0 ? QSize(1067, 667) : QSize(800, 600));
        saved.translate(area.topLeft());
        expected.translate(area.topLeft());
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"SCRNPL  " + QString::number(saved.x()),
                                  "SCRNPT  " + QString::number(saved.y()),
                                  "SCRNPH  " + QString::number(saved.height()),
                                  "SCRNPW  " + QString::number(saved.width())});
        auto w = Start();
        QCOMPARE(Outer(*w), expected);
        // Shown, with the platform's frame in place of the assumed one.
        ShowAndWait(*w);
        QTRY_COMPARE(Outer(*w), expected);
        QVERIFY(area.contains(w->frameGeometry()));
        // The next start opens it there again.
        w->close();
        const QByteArray cfp = dir.Read("default.cfp");
        QVERIFY(cfp.contains("SCRNPL  " + QByteArray::number(expected.x()) + "\r\n"));
        QVERIFY(cfp.contains("SCRNPW  " + QByteArray::number(expected.width()) + "\r\n"));
    }

    // --- keys typed into the terminal ------------------------------------------------------
    // What X types for a key is not what a Windows list box gets: the bytes
    // sent are those of the Windows keyboard layout.
    void keysTypedIntoTheTerminal_data() {
        QTest::addColumn<QString>("key");  // as xdotool names it
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("a") << "a" << QByteArray("a");
        QTest::newRow("Enter: CR LF") << "Return" << QByteArray("\r\n");
        QTest::newRow("keypad Enter: CR LF") << "KP_Enter" << QByteArray("\r\n");
        QTest::newRow("Ctrl+Enter: LF alone") << "ctrl+Return" << QByteArray("\n");
        QTest::newRow("Ctrl+keypad Enter: LF alone") << "ctrl+KP_Enter" << QByteArray("\n");
        QTest::newRow("Ctrl+Space: a blank") << "ctrl+space" << QByteArray(" ");
        QTest::newRow("Delete: nothing") << "Delete" << QByteArray();
        QTest::newRow("Shift+Delete: nothing") << "shift+Delete" << QByteArray();
        QTest::newRow("Backspace: BS") << "BackSpace" << QByteArray("\b");
        QTest::newRow("Ctrl+Backspace: DEL") << "ctrl+BackSpace" << QByteArray("\x7f");
        QTest::newRow("Escape") << "Escape" << QByteArray("\x1b");
        QTest::newRow("Ctrl+C: ETX") << "ctrl+c" << QByteArray("\x03");
        QTest::newRow("Ctrl+[: ESC") << "ctrl+bracketleft" << QByteArray("\x1b");
        QTest::newRow("Ctrl+@: NUL") << "ctrl+at" << QByteArray(1, '\0');
        QTest::newRow("Ctrl+2: nothing") << "ctrl+2" << QByteArray();
        QTest::newRow("Ctrl+3: nothing") << "ctrl+3" << QByteArray();
        QTest::newRow("Ctrl+A selects, sends nothing") << "ctrl+a" << QByteArray();
        QTest::newRow("Insert: nothing") << "Insert" << QByteArray();
    }
    void keysTypedIntoTheTerminal() {
        QFETCH(QString, key);
        QFETCH(QByteArray, sent);
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("keys typed by X need the xcb platform");
        const QString xdotool = QStandardPaths::findExecutable("xdotool");
        if (xdotool.isEmpty()) QSKIP("xdotool is not installed (scripts/install-deps.sh)");
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"HEX     fw.hex"});  // the port opens at start-up
        auto w = Start();
        ShowAndWait(*w);
        w->TerminalButton->click();
        QVERIFY(w->LaberBox->hasFocus());
        std::vector<uint8_t>& tx = fake.state().tx;
        tx.clear();

        // A "z" after the key marks the end of what the key sent.
        QCOMPARE(QProcess::execute(xdotool, {"key", key, "z"}), 0);
        QTRY_VERIFY(!tx.empty() && tx.back() == 'z');
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(tx.data()), int(tx.size()) - 1), sent);
    }
};

QTEST_MAIN(PlatformWindowTest)
#include "platform_window.moc"
