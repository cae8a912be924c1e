// The hardware setup panel (port list refresh and scan, the four line test
// buttons) and the serial terminal (what arrives, what is typed, its baud
// rate, the clipboard), against fake devices, ptys and the virtual chip.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "core/IniSettings.h"
#include "core/Terminal.h"
#include "gui/AppStyle.h"
#include "gui/VclComboBox.h"
#include "gui/VclRadioGroup.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"
#include "platform/Paths.h"
#include "platform/SerialDevice.h"
#include "sim/InProcess.h"
#include "tests/gui/WindowFixture.h"
#include "tests/support/FakeSerial.h"
#include "tests/support/WiredChip.h"

namespace {

#ifdef Q_OS_UNIX
// Pseudo-terminals linked as ports/COM<n> in the scratch folder. Only these
// ports open: the opener refuses every number without a link, so serial
// devices of the machine running the test never show up in a scan.
class PtyPorts {
public:
    PtyPorts(const Scratch& dir, std::initializer_list<int> ports) : dir_(dir.Path()) {
        QDir().mkpath(QString::fromStdString(dir_ + "ports"));
        for (int n : ports) {
            const int fd = posix_openpt(O_RDWR | O_NOCTTY);
            QVERIFY(fd >= 0 && grantpt(fd) == 0 && unlockpt(fd) == 0);
            masters_.push_back(fd);
            QVERIFY(::symlink(ptsname(fd), Link(n).c_str()) == 0);
        }
        const std::string base = dir_;
        prev_ = platform::SetSerialOpener([base](const std::string& name) {
            const int n = platform::PortNumberOfName(name);
            if (n < 0 || ::access((base + "ports/COM" + std::to_string(n)).c_str(), F_OK) != 0)
                return std::unique_ptr<platform::SerialDevice>();
            return platform::OpenSystemSerialDevice(name);
        });
    }
    ~PtyPorts() {
        platform::SetSerialOpener(prev_);
        for (int fd : masters_) ::close(fd);
    }
    std::string Link(int n) const { return dir_ + "ports/COM" + std::to_string(n); }
    // What the device at the other end of the `i`-th port sends; the window
    // keeps running meanwhile, so a long text cannot fill the pty for good.
    void Send(size_t i, const QByteArray& bytes) const {
        const int fd = masters_.at(i);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t w = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (w > 0) done += w;
            else QTest::qWait(5);
        }
    }

private:
    std::string dir_;
    std::vector<int> masters_;
    platform::SerialOpener prev_;
};
#endif

// The window without its timer's ticks: the tests tick it themselves.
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

QStringList Lines(const QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

QStringList Entries(const QComboBox* c) {
    QStringList entries;
    for (int i = 0; i < c->count(); ++i) entries << c->itemText(i);
    return entries;
}

QList<int> Selected(const QListWidget* list) {
    QList<int> rows;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected()) rows << i;
    return rows;
}

// The user picks item `i` of a radio group: a click on its round mark (a
// short text leaves the middle of the button outside the clickable part).
void Pick(VclRadioGroup* radio, int i) {
    QRadioButton* b = radio->Button(i);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->height() / 2, b->height() / 2));
}

// Types `text` into `w`, one key press per character (also beyond ASCII,
// which QTest::keyClicks does not take).
void Type(QWidget* w, const QString& text) {
    for (QChar c : text) {
        const int key =
            c.isLetterOrNumber() && c.unicode() < 128 ? int(c.toUpper().unicode()) : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

void Queue(FakeSerial& fake, const QByteArray& bytes) {
    fake.Queue(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Lines that fill the list before a tick.
void Fill(QListWidget* list, const QStringList& lines) {
    list->clear();
    list->addItems(lines);
}

}  // namespace

class HardwareTerminalTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ApplyDesktopStyle(*qApp); }
    void init() {
        IniRec = TIniRec();
        QGuiApplication::clipboard()->setText("before");
    }

    // --- port list ----------------------------------------------------------------
    // On ptys, so not on Windows; the fake devices of the next cases are.
#ifdef Q_OS_UNIX
    void portListRefresh_data() {
        QTest::addColumn<bool>("scan");
        QTest::addColumn<QString>("text");      // of the port box before
        QTest::addColumn<QStringList>("list");  // afterwards
        QTest::addColumn<QString>("shown");     // text afterwards
        QTest::addColumn<QString>("status");
        QStringList all;
        for (int n = 1; n <= 99; ++n) all << QString("COM %1").arg(n);
        // Ports 3 and 7 are there in every row.
        QTest::newRow("no scan, COM 3")
            << false << "COM 3" << all << "COM 3" << "COM 3 (28800 Bd) offen";
        QTest::newRow("no scan, COM 12 absent")
            << false << "COM 12" << all << "COM 12" << "COM 12 (28800 Bd) kein Zugriff";
        QTest::newRow("scan, empty text: the last port found")
            << true << "" << QStringList{"COM 3", "COM 7"} << "COM 7" << "COM 7 (28800 Bd) offen";
        QTest::newRow("scan, COM 12 absent: the text stays")
            << true << "COM 12" << QStringList{"COM 3", "COM 7"} << "COM 12"
            << "COM 12 (28800 Bd) kein Zugriff";
        QTest::newRow("scan, COM 3 kept")
            << true << "COM 3" << QStringList{"COM 3", "COM 7"} << "COM 3" << "COM 3 (28800 Bd) offen";
        QTest::newRow("scan, a text that is no port")
            << true << "irgendwas" << QStringList{"COM 3", "COM 7"} << "irgendwas"
            << "COM 0 (28800 Bd) kein Zugriff";
    }
    void portListRefresh() {
        QFETCH(bool, scan);
        QFETCH(QString, text);
        QFETCH(QStringList, list);
        QFETCH(QString, shown);
        QFETCH(QString, status);
        Scratch dir;
        PtyPorts ports(dir, {3, 7});
        auto w = Start();
        w->PortSetupButton->click();
        w->CbCOMScan->setChecked(scan);
        w->PortComboBox->SetText(S(text));

        w->ComAktuButton->click();

        QCOMPARE(Entries(w->PortComboBox), list);
        QCOMPARE(Q(w->PortComboBox->Text()), shown);
        QCOMPARE(w->PortComboBox->ItemIndex(), -1);
        // HWChanged ran: the number from the text, the port re-opened.
        QCOMPARE(Q(w->StaBar->Text()), status);
        QCOMPARE(IniRec.ComNum, ExtractNumber(S(shown)));
        QCOMPARE(w->ComPort.Port(), IniRec.ComNum);
        QCOMPARE(w->ComPort.Opened(), status.endsWith("offen"));
        QCOMPARE(w->ComPort.Parity(), 2);
        // The probes left no other port open: every pty can be opened again.
        w->ComPort.Close();
        for (int n : {3, 7}) {
            TComPort other;
            other.SetPort(n);
            QVERIFY(other.Open());
        }
    }
#endif

    void scanWithoutAnyPort() {
        Scratch dir;
        FakeSerial fake;
        for (int n = 1; n <= 99; ++n) fake.state().failOpen.insert(TComPort::DeviceName(n));
        fake.state().failOpen.insert(TComPort::DeviceName(0));
        auto w = Start();
        w->CbCOMScan->setChecked(true);
        w->PortComboBox->SetText("");
        w->ComAktuButton->click();
        QCOMPARE(w->PortComboBox->count(), 0);
        QCOMPARE(Q(w->PortComboBox->Text()), QString());
        QCOMPARE(IniRec.ComNum, 0);
        QCOMPARE(w->ComPort.Port(), 0);
        QCOMPARE(Q(w->StaBar->Text()), QString("COM 0 (28800 Bd) kein Zugriff"));
        QCOMPARE(int(fake.state().openedNames.size()), 100);  // 99 probes and HWChanged
        QCOMPARE(fake.state().openCount, 0);
    }

    // The port that the window had open is closed by the first probe, found
    // like any other, and opened again by HWChanged.
    void scanClosesTheOpenPortFirst() {
        Scratch dir;
        FakeSerial fake;
        for (int n = 1; n <= 99; ++n)
            if (n != 5) fake.state().failOpen.insert(TComPort::DeviceName(n));
        dir.Write("default.cfp", {"COM     5", "HEX     fw.hex"});
        auto w = Start();
        QVERIFY(w->ComPort.Opened());
        QCOMPARE(fake.state().openCount, 1);
        w->CbCOMScan->setChecked(true);
        w->ComAktuButton->click();
        QCOMPARE(Entries(w->PortComboBox), QStringList{"COM 5"});
        QCOMPARE(Q(w->PortComboBox->Text()), QString("COM 5"));
        QVERIFY(w->ComPort.Opened());
        QCOMPARE(Q(w->StaBar->Text()), QString("COM 5 (28800 Bd) offen"));
        // Never two devices at once: each open follows the close before it.
        QCOMPARE(fake.state().openCount - fake.state().closeCount, 1);
    }

    // --- line test buttons ---------------------------------------------------------
    void testButtons_data() {
        QTest::addColumn<QString>("group");   // the radio group that names the line
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("chipSeesIt");  // the pin wired to that line is active
        struct Line {
            int code;
            const char* active;
            const char* inactive;
        };
        const Line lines[] = {{0, nullptr, nullptr},
                              {1, "DTR+", "DTR-"},
                              {2, "DTR-", "DTR+"},
                              {3, "RTS+", "RTS-"},
                              {4, "RTS-", "RTS+"}};
        const char* items[] = {"aus", "DTR hi", "DTR lo", "RTS hi", "RTS lo"};
        for (const Line& l : lines) {
            auto calls = [](const char* c) { return c ? QStringList{c} : QStringList{}; };
            QTest::addRow("Reset ein, %s", items[l.code])
                << "ChipresetRadio" << l.code << "Reset_ein_Button" << calls(l.active) << (l.code != 0);
            QTest::addRow("Reset aus, %s", items[l.code])
                << "ChipresetRadio" << l.code << "Reset_aus_Button" << calls(l.inactive) << false;
            QTest::addRow("zum Bootlader, %s", items[l.code])
                << "BootmodeRadio" << l.code << "Bootlader_Button" << calls(l.active) << (l.code != 0);
            QTest::addRow("Normal-Start, %s", items[l.code])
                << "BootmodeRadio" << l.code << "Normal_Button" << calls(l.inactive) << false;
        }
    }
    void testButtons() {
        QFETCH(QString, group);
        QFETCH(int, code);
        QFETCH(QString, button);
        QFETCH(QStringList, calls);
        QFETCH(bool, chipSeesIt);
        const bool reset = group == "ChipresetRadio";
        Scratch dir;
        sim::ChipConfig chip;
        // The pin under test hangs on the line of the code, the other on none.
        (reset ? chip.resetWire : chip.bootWire) = sim::Wire(code);
        chip.bootStrapBootloader = false;
        sim::InProcessBench bench(chip);
        bench.SetLinesFollowOpen(false);
        dir.Write("default.cfp", {"HEX     fw.hex"});
        auto w = Start();
        ShowAndWait(*w);
        w->PortSetupButton->click();
        // The wiring reaches IniRec through the user's click (HWChanged).
        auto* radio = w->findChild<VclRadioGroup*>(group);
        auto* other = reset ? w->BootmodeRadio : w->ChipresetRadio;
        Pick(other, 0);
        if (radio->ItemIndex() == code) Pick(radio, (code + 1) % 5);
        Pick(radio, code);
        QCOMPARE(reset ? IniRec.ResetNum : IniRec.BootNum, code);
        QCOMPARE(reset ? IniRec.BootNum : IniRec.ResetNum, 0);
        QVERIFY(w->ComPort.Opened());
        // Start from the level opposite to what the button should leave.
        const bool dtr0 = !(calls.value(0) == "DTR+"), rts0 = !(calls.value(0) == "RTS+");
        w->ComPort.AssignDTR(dtr0);
        w->ComPort.AssignRTS(rts0);
        bench.Advance(1);
        const std::string status = w->StaBar->Text();
        bench.ClearTranscript();
        const uint32_t t0 = bench.Now();

        QTest::mouseClick(w->findChild<QPushButton*>(button), Qt::LeftButton);

        std::vector<std::string> expected;
        for (const QString& c : calls) expected.push_back(S(c));
        QCOMPARE(bench.LineCalls(), expected);
        QCOMPARE(bench.Dtr(), calls.value(0) == "DTR+" || (calls.value(0) != "DTR-" && dtr0));
        QCOMPARE(bench.Rts(), calls.value(0) == "RTS+" || (calls.value(0) != "RTS-" && rts0));
        QCOMPARE(bench.Now(), t0);  // no wait, no pulse
        QCOMPARE(w->StaBar->Text(), status);
        bench.Advance(1);
        if (reset)
            QCOMPARE(bench.Chip().ResetPinActive(), chipSeesIt);
        else
            QCOMPARE(bench.Chip().BootPinBootloader(), chipSeesIt);
    }

    void testButtonsOnAClosedPort() {
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"RESET   2", "BOOT    3"});
        auto w = Start();
        QVERIFY(!w->ComPort.Opened());
        for (QPushButton* b : {w->Reset_ein_Button, w->Reset_aus_Button, w->Bootlader_Button,
                               w->Normal_Button})
            b->click();
        QVERIFY(fake.state().lineCalls.empty());
        QVERIFY(fake.state().openedNames.empty());
        QCOMPARE(Q(w->StaBar->Text()), QString("...pause"));
    }

    // "Port Setup" undoes the terminal's 9600 baud without parity.
    void portSetupAfterTheTerminal() {
        Scratch dir;
        sim::InProcessBench bench;
        dir.Write("default.cfp", {"BAUD    28800", "LABER   9600", "HEX     fw.hex"});
        auto w = Start();
        w->TerminalButton->click();
        QCOMPARE(int(bench.HostSettings().BaudRate), 9600);
        QCOMPARE(int(bench.HostSettings().Parity), 0);
        w->PortSetupButton->click();
        QVERIFY(!w->PortSetupPanel->isHidden());
        QVERIFY(w->TerminalBox->isHidden());
        QVERIFY(w->LaberBaudBox->isHidden());
        QVERIFY(w->ComPort.Opened());
        QCOMPARE(int(bench.HostSettings().BaudRate), 28800);
        QCOMPARE(int(bench.HostSettings().Parity), 2);
    }

    // --- terminal: what arrives ----------------------------------------------------
    void received_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");  // after the header
        QTest::newRow("CR LF") << QByteArray("AB\r\nC") << QStringList{"AB", "C"};
        QTest::newRow("TAB") << QByteArray("ab\tc") << QStringList{"ab      c"};
        QTest::newRow("TAB after 8") << QByteArray("12345678\t|")
                                     << QStringList{"12345678        |"};
        QTest::newRow("BS on an empty line") << QByteArray("\b") << QStringList{""};
        QTest::newRow("BS after abc") << QByteArray("abc\b") << QStringList{"ab"};
        QTest::newRow("0xE4") << QByteArray("\xE4") << QStringList{QString(QChar(0xE4))};
        QTest::newRow("0x80") << QByteArray("\x80") << QStringList{QString(QChar(0x80))};
        QTest::newRow("controls dropped")
            << QByteArray("a\x00\x1b" "b\n", 5) << QStringList{"ab"};
    }
    void received() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"HEX     fw.hex"});
        auto w = Start();
        w->TerminalButton->click();
        w->OnLiBoTimer();
        QCOMPARE(Lines(w->LaberBox), (QStringList{"Terminal 9600 baud", ""}));
        Queue(fake, bytes);
        w->OnLiBoTimer();
        QCOMPARE(Lines(w->LaberBox), QStringList{"Terminal 9600 baud"} + lines);
        QCOMPARE(w->LaberBox->currentRow(), w->LaberBox->count() - 1);
        QCOMPARE(w->ComPort.InCount(), 0);  // one tick takes everything
    }

    // A line grows across ticks and stays the current one; a selection made
    // meanwhile is kept.
    void lineGrowsAcrossTicks() {
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"HEX     fw.hex"});
        auto w = Start();
        w->TerminalButton->click();
        w->OnLiBoTimer();
        Queue(fake, "eins\r\nzw");
        w->OnLiBoTimer();
        w->LaberBox->item(1)->setSelected(true);
        Queue(fake, "ei\tx\r\n");
        w->OnLiBoTimer();
        QCOMPARE(Lines(w->LaberBox), (QStringList{"Terminal 9600 baud", "eins", "zwei    x", ""}));
        QCOMPARE(Selected(w->LaberBox), QList<int>{1});
        QCOMPARE(w->LaberBox->currentRow(), 3);
        // A quiet tick changes nothing.
        w->OnLiBoTimer();
        QCOMPARE(w->LaberBox->count(), 4);
    }

    void trimTo200AtTheStartOfATick() {
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"HEX     fw.hex"});
        auto w = Start();
        w->TerminalButton->click();
        QStringList old;
        for (int i = 0; i < 250; ++i) old << QString("Zeile %1").arg(i);
        Fill(w->LaberBox, old);
        // Lines of one tick come on top of the 200.
        QByteArray many;
        for (int i = 0; i < 30; ++i) many += "neu\r";
        Queue(fake, "!\r" + many);
        w->OnLiBoTimer();
        QCOMPARE(w->LaberBox->count(), 200 + 31);
        QCOMPARE(w->LaberBox->item(0)->text(), QString("Zeile 50"));
        QCOMPARE(w->LaberBox->item(199)->text(), QString("Zeile 249!"));
        QCOMPARE(w->LaberBox->item(230)->text(), QString());
        w->OnLiBoTimer();
        QCOMPARE(w->LaberBox->count(), 200);
        QCOMPARE(w->LaberBox->item(0)->text(), QString("Zeile 81"));
    }

    // A flood is shown a share per tick, so the timer and the window stay
    // responsive; what waits comes with the next ticks, in order.
    void floodTakenABoundedShareEachTick() {
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"HEX     fw.hex"});
        auto w = Start();
        w->TerminalButton->click();
        w->OnLiBoTimer();
        const int total = 3 * int(kTerminalTickBytes) + 100;
        QByteArray flood;
        for (int i = 0; i < total; ++i) flood += (i % 100 == 99) ? '\r' : char('0' + i % 10);
        Queue(fake, flood);
        w->OnLiBoTimer();
        QCOMPARE(w->ComPort.InCount(), total - int(kTerminalTickBytes));
        for (int i = 0; i < 3; ++i) w->OnLiBoTimer();
        QCOMPARE(w->ComPort.InCount(), 0);
        // Lines cut between two shares are whole: the header, 123 lines of
        // 99 characters, and the line still growing.
        const QString digits = QString("0123456789").repeated(10);
        QStringList expected{"Terminal 9600 baud"};
        for (int i = 0; i < total / 100; ++i) expected << digits.left(99);
        expected << digits.left(total % 100);
        QCOMPARE(Lines(w->LaberBox), expected);
    }

    // The window's own timer, which runs only while the terminal is shown:
    // it shows what arrives, and the focus countdown that a new rate starts
    // stands still while another panel is shown and goes on after.
    void timerShowsBytesAndCountsDownWhileTheTerminalIsShown_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("Chip Setup") << "ChipSetupButton";
        QTest::newRow("Programmierung") << "ProgButton";
        QTest::newRow("Port Setup") << "PortSetupButton";
    }
    void timerShowsBytesAndCountsDownWhileTheTerminalIsShown() {
        QFETCH(QString, button);
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"HEX     fw.hex"});
        auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
        ShowAndWait(*w);
        QVERIFY(!w->LiBoTimer->isActive());
        w->TerminalButton->click();
        QVERIFY(w->LiBoTimer->isActive());
        Queue(fake, "eins\r\n");
        QTRY_COMPARE(Lines(w->LaberBox), (QStringList{"Terminal 9600 baud", "eins", ""}));

        w->LaberBaudCombo->lineEdit()->selectAll();
        QTest::keyClicks(w->LaberBaudCombo->lineEdit(), "4800");
        QVERIFY(w->GetLaberDelay() > 50);  // a few ticks at most
        w->findChild<QPushButton*>(button)->click();
        QVERIFY(!w->LiBoTimer->isActive());
        const int32_t left = w->GetLaberDelay();
        QTest::qWait(100);  // 20 ticks' time
        QCOMPARE(w->GetLaberDelay(), left);

        w->TerminalButton->click();
        QVERIFY(w->LiBoTimer->isActive());
        QTRY_COMPARE(w->LaberBox->count(), 2);  // the header of the new rate
        QCOMPARE(w->LaberBox->item(0)->text(), QString("Terminal 4800 baud"));
        w->LaberBaudCombo->setFocus();
        QVERIFY(!w->LaberBox->hasFocus());
        QTRY_VERIFY(w->LaberBox->hasFocus());  // the countdown ran out
        QCOMPARE(w->GetLaberDelay(), 0);
        Queue(fake, "zwei\r\n");
        QTRY_COMPARE(Lines(w->LaberBox), (QStringList{"Terminal 4800 baud", "zwei", ""}));
    }

#ifdef Q_OS_UNIX
    // On a port with a data signal the terminal sleeps: its timer runs while
    // a tick has work (the header, bytes, lines to trim, the focus
    // count-down) and stops after; bytes wake it, also on the device that a
    // new rate opened, and nothing is missed of a text longer than a tick
    // takes. With another panel shown the bytes stay in the port.
    void terminalSleepsUntilBytesCome() {
        Scratch dir;
        PtyPorts ports(dir, {3});
        dir.Write("default.cfp", {"COM     3", "HEX     fw.hex"});
        auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
        ShowAndWait(*w);
        QVERIFY(w->ComPort.Opened());
        w->TerminalButton->click();
        QTRY_COMPARE(Lines(w->LaberBox), (QStringList{"Terminal 9600 baud", ""}));
        QTRY_VERIFY(!w->LiBoTimer->isActive());

        ports.Send(0, "eins\r\n");
        QTRY_COMPARE(Lines(w->LaberBox), (QStringList{"Terminal 9600 baud", "eins", ""}));
        QTRY_VERIFY(!w->LiBoTimer->isActive());

        const int total = 3 * int(kTerminalTickBytes) + 100;
        QByteArray text;
        for (int i = 0; i < total; ++i) text += (i % 100 == 99) ? '\r' : char('0' + i % 10);
        ports.Send(0, text);
        QTRY_COMPARE(w->LaberBox->count(), 3 + total / 100);
        QTRY_VERIFY(!w->LiBoTimer->isActive());
        QCOMPARE(w->LaberBox->item(w->LaberBox->count() - 1)->text(), QString("0123456789").repeated(10).left(total % 100));
        QCOMPARE(w->ComPort.InCount(), 0);

        const uint32_t opens = w->ComPort.Opens();
        w->LaberBaudCombo->lineEdit()->selectAll();
        QTest::keyClicks(w->LaberBaudCombo->lineEdit(), "4800");
        QVERIFY(w->ComPort.Opens() > opens);
        w->LaberBaudCombo->setFocus();
        QVERIFY(w->LiBoTimer->isActive());
        QTRY_VERIFY(w->LaberBox->hasFocus());  // the count-down ran out
        QCOMPARE(w->GetLaberDelay(), 0);
        QTRY_VERIFY(!w->LiBoTimer->isActive());
        ports.Send(0, "zwei\r\n");
        QTRY_COMPARE(Lines(w->LaberBox), (QStringList{"Terminal 4800 baud", "zwei", ""}));

        w->ProgButton->click();
        ports.Send(0, "drei");
        QTest::qWait(50);
        QCOMPARE(w->ComPort.InCount(), 4);
        QVERIFY(!w->LiBoTimer->isActive());
    }
#endif

    void hiddenTerminalLeavesTheBytes() {
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"HEX     fw.hex"});
        auto w = Start();
        Queue(fake, "wartet\r\n");
        w->OnLiBoTimer();
        QCOMPARE(w->LaberBox->count(), 0);
        QCOMPARE(w->ComPort.InCount(), 8);
    }

    // --- terminal: what is typed -----------------------------------------------------
    void typed_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");  // what the key types ("" for Qt's own)
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QList<int>>("selected");  // lines selected afterwards
        const int ctrl = int(Qt::ControlModifier);
        const QList<int> none, all{0, 1, 2}, kept{0, 2};
        QTest::newRow("a") << int(Qt::Key_A) << 0 << "a" << QByteArray("a") << none;
        QTest::newRow("Enter") << int(Qt::Key_Return) << 0 << "\r" << QByteArray("\r\n") << none;
        QTest::newRow("keypad Enter")
            << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r" << QByteArray("\r\n") << none;
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << "\b" << QByteArray("\b") << none;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << "\x1b" << QByteArray("\x1b") << none;
        QTest::newRow("ä") << int(Qt::Key_Adiaeresis) << 0 << "ä" << QByteArray("\xE4") << none;
        // The terminal's code page is Windows-1252: "€" is 0x80 there, "Ω"
        // has no byte at all.
        QTest::newRow("€") << int(Qt::Key_unknown) << 0 << "€" << QByteArray("\x80") << none;
        QTest::newRow("„ (0x84)") << int(Qt::Key_unknown) << 0 << "„" << QByteArray("\x84") << none;
        QTest::newRow("Ω is not sent") << int(Qt::Key_unknown) << 0 << "Ω" << QByteArray() << none;
        QTest::newRow("Ctrl+A selects") << int(Qt::Key_A) << ctrl << "\x01" << QByteArray() << all;
        QTest::newRow("Ctrl+A without text") << int(Qt::Key_A) << ctrl << "" << QByteArray() << all;
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << "\x03" << QByteArray("\x03") << none;
        QTest::newRow("Ctrl+C without text")
            << int(Qt::Key_C) << ctrl << "" << QByteArray("\x03") << none;
        // As X types them; a Windows list box gets nothing, LF alone, a blank.
        QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << "\x7f" << QByteArray() << kept;
        QTest::newRow("Ctrl+Enter")
            << int(Qt::Key_Return) << ctrl << "\r" << QByteArray("\n") << none;
        QTest::newRow("Ctrl+Space (the list toggles its current line)")
            << int(Qt::Key_Space) << ctrl << QString(QChar(0)) << QByteArray(" ") << QList<int>{0};
        QTest::newRow("Tab moves on") << int(Qt::Key_Tab) << 0 << "\t" << QByteArray() << kept;
        QTest::newRow("Down arrow") << int(Qt::Key_Down) << 0 << "" << QByteArray() << QList<int>{1};
    }
    void typed() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(QByteArray, sent);
        QFETCH(QList<int>, selected);
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"HEX     fw.hex"});
        auto w = Start();
        ShowAndWait(*w);
        w->TerminalButton->click();
        Fill(w->LaberBox, {"x", "y", "z"});
        w->LaberBox->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        w->LaberBox->item(0)->setSelected(true);
        w->LaberBox->item(2)->setSelected(true);
        fake.state().tx.clear();

        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
        QApplication::sendEvent(w->LaberBox, &press);

        QCOMPARE(Bytes(fake.state().tx), sent);
        QCOMPARE(Selected(w->LaberBox), selected);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
    }

    void ctrlInsertCopiesTheSelectedLines_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("x and y") << QList<int>{1, 3} << "\r\nx\r\ny";
        QTest::newRow("nothing selected") << QList<int>{} << "";
        QTest::newRow("an empty line and ä") << QList<int>{0, 4} << "\r\n\r\nä";
    }
    void ctrlInsertCopiesTheSelectedLines() {
        QFETCH(QList<int>, rows);
        QFETCH(QString, clipboard);
        Scratch dir;
        FakeSerial fake;
        auto w = Start();
        ShowAndWait(*w);
        w->TerminalButton->click();
        Fill(w->LaberBox, {"", "x", "-", "y", "ä"});
        for (int r : rows) w->LaberBox->item(r)->setSelected(true);
        QTest::keyClick(w->LaberBox, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        QCOMPARE(Selected(w->LaberBox), rows);
        QVERIFY(fake.state().tx.empty());
    }

    // --- terminal: baud rate, focus, closed port, the chip's application ---------------
    void baudRateChange() {
        Scratch dir;
        sim::ChipConfig chip = WiredChip();
        chip.appBaud = 57600;
        chip.appGreeting = "App 57600";
        sim::InProcessBench bench(chip);
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "HEX     fw.hex"});
        auto w = Start();
        ShowAndWait(*w);
        w->TerminalButton->click();
        bench.Advance(5);
        w->OnLiBoTimer();
        QVERIFY(w->LaberBox->hasFocus());
        QCOMPARE(w->LaberBox->item(0)->text(), QString("Terminal 9600 baud"));
        const size_t resets = bench.Chip().Resets().size();

        // Pick "57600 Baud" from the list; the focus goes to the combo box.
        w->LaberBaudCombo->setFocus();
        w->LaberBaudCombo->showPopup();
        QAbstractItemView* view = w->LaberBaudCombo->view();
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(8, 0)).center());
        QCOMPARE(Q(w->LaberBaudCombo->Text()), QString("57600 Baud"));
        QCOMPARE(IniRec.LaberBaud, 57600);
        QCOMPARE(w->GetLaberDelay(), 100);
        QCOMPARE(w->LaberBox->count(), 0);
        QCOMPARE(int(bench.HostSettings().BaudRate), 57600);
        QCOMPARE(int(bench.HostSettings().Parity), 0);  // the parity stays
        QVERIFY(!w->LaberBox->hasFocus());

        bench.Advance(5);
        QVERIFY(bench.Chip().Resets().size() > resets);  // restarted into its application
        QCOMPARE(int(bench.Chip().Resets().back().into), int(sim::ChipModel::Mode::Application));
        w->OnLiBoTimer();
        QCOMPARE(Lines(w->LaberBox), (QStringList{"Terminal 57600 baud", "App 57600", ""}));
        for (int tick = 2; tick < 100; ++tick) w->OnLiBoTimer();
        QCOMPARE(w->GetLaberDelay(), 1);
        QVERIFY(!w->LaberBox->hasFocus());
        w->OnLiBoTimer();
        QCOMPARE(w->GetLaberDelay(), 0);
        QVERIFY(w->LaberBox->hasFocus());
    }

    void typedBaudRate() {
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"HEX     fw.hex"});
        auto w = Start();
        ShowAndWait(*w);
        w->TerminalButton->click();
        w->LaberBaudCombo->lineEdit()->selectAll();
        QTest::keyClicks(w->LaberBaudCombo->lineEdit(), "192k");  // every keystroke counts
        QCOMPARE(IniRec.LaberBaud, 192);
        QCOMPARE(int(fake.state().applied.back().BaudRate), 192);
        w->LaberBaudCombo->lineEdit()->selectAll();
        QTest::keyClicks(w->LaberBaudCombo->lineEdit(), "k");  // no digits: rate 0
        QCOMPARE(IniRec.LaberBaud, 0);
        QCOMPARE(w->ComPort.Baud(), 0);
        w->OnLiBoTimer();
        QCOMPARE(w->LaberBox->item(0)->text(), QString("Terminal 0 baud"));
    }

    void terminalOnAClosedPort() {
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"LABER   19200"});
        auto w = Start();
        ShowAndWait(*w);
        QVERIFY(!w->ComPort.Opened());
        w->TerminalButton->click();
        QVERIFY(!w->ComPort.Opened());
        w->OnLiBoTimer();
        w->OnLiBoTimer();
        QCOMPARE(Lines(w->LaberBox), (QStringList{"Terminal 19200 baud", ""}));
        QTest::keyClicks(w->LaberBox, "abc");
        QTest::keyClick(w->LaberBox, Qt::Key_Return);
        QVERIFY(fake.state().openedNames.empty());
        QVERIFY(fake.state().tx.empty());
        QCOMPARE(Q(w->StaBar->Text()), QString("...pause"));
    }

    // "Terminal-Fenster" restarts the chip into its application: its greeting
    // arrives, and what is typed comes back as its echo.
    void greetingAndEcho() {
        Scratch dir;
        sim::ChipConfig chip = WiredChip();
        chip.appGreeting = "Hallo vom Chip";
        sim::InProcessBench bench(chip);
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "HEX     fw.hex"});
        auto w = Start();
        ShowAndWait(*w);
        QVERIFY(w->ComPort.Opened());
        w->OnLiBoTimer();  // hidden: nothing happens
        QCOMPARE(w->LaberBox->count(), 0);
        bench.ClearTranscript();

        w->TerminalButton->click();
        QCOMPARE(bench.LineCalls(), (std::vector<std::string>{"DTR+", "RTS-", "DTR-"}));
        QVERIFY(w->LaberBox->hasFocus());
        bench.Advance(5);
        w->OnLiBoTimer();
        QCOMPARE(Lines(w->LaberBox), (QStringList{"Terminal 9600 baud", "Hallo vom Chip", ""}));

        Type(w->LaberBox, "Grüße");
        QTest::keyClick(w->LaberBox, Qt::Key_Return);
        QCOMPARE(Bytes(bench.SentBytes()), QByteArray("Gr\xFC\xDF" "e\r\n"));
        bench.Advance(5);
        w->OnLiBoTimer();
        QCOMPARE(Lines(w->LaberBox),
                 (QStringList{"Terminal 9600 baud", "Hallo vom Chip", "Grüße", ""}));
    }
};

QTEST_MAIN(HardwareTerminalTest)
#include "test_hardware_terminal.moc"
