// The main window: start-up in a scratch folder, the command line, the
// binding of the hardware controls to IniRec, panel switching, layout on
// resize, and shutdown (settings file and reset pulse).
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/fsuid.h>
#endif

#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "gui/AppStyle.h"
#include "gui/VclComboBox.h"
#include "gui/VclEdit.h"
#include "gui/VclRadioGroup.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"
#include "platform/Beep.h"
#include "platform/Paths.h"
#include "sim/InProcess.h"
#include "tests/gui/WindowFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSerial.h"
#include "tests/support/Recorders.h"
#include "tests/support/TempDir.h"

namespace {

const QString kCaption = "Brennwerk:   Programmer via Bootlader Rev 1.06";

// The settings line for `key` as the file holds it, without CR LF.
QString CfpLine(const QByteArray& file, const QString& key) {
    for (const QByteArray& l : file.split('\n')) {
        const QString line = QString::fromLatin1(l).remove('\r');
        if (line.startsWith(key.leftJustified(8, ' '))) return line;
    }
    return QString();
}

std::unique_ptr<TMainForm> Start(const std::vector<std::string>& args = {}) {
    return std::make_unique<TMainForm>(args);
}

void ShowAndWait(TMainForm& w) {
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// The panel that is not hidden, by name; "" unless exactly one is.
QString ShownPanel(const TMainForm& w) {
    QStringList shown;
    for (QGroupBox* p : {w.MainPanel, w.ChipSetupPanel, w.PortSetupPanel, w.TerminalBox})
        if (!p->isHidden()) shown << p->objectName();
    return shown.size() == 1 ? shown.first() : QString();
}

#ifdef __linux__
// Makes the folder read-only for this process, also when it runs as root
// (root ignores permission bits, so file access switches to another user).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& dir) : dir_(dir) {
        ::chmod(dir_.c_str(), 0555);
        if (::geteuid() == 0) ::setfsuid(65534);
    }
    ~ReadOnlyFolder() {
        if (::geteuid() == 0) ::setfsuid(0);
        ::chmod(dir_.c_str(), 0700);
    }

private:
    std::string dir_;
};
#endif

// What `body` writes on stderr (fd 2).
template <typename Body>
QByteArray StderrOf(Body body) {
    std::fflush(stderr);
    const TempDir scratch("brennwerk-stderr-");
    const std::string name = scratch.File("stderr.txt");
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return "no file for stderr";
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    body();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    QFile f(QString::fromStdString(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ApplyDesktopStyle(*qApp); }
    void init() { IniRec = TIniRec(); }

    // --- start-up ------------------------------------------------------------
    void firstStartInEmptyFolder() {
        Scratch dir;
        FakeClock clock;
        FakeSerial fake;
        BeepRecorder beeps;
        std::memset(ImageBuf, 0, ImageSize);
        auto w = Start();

        // The file is created from the start-up values and read back.
        const QByteArray cfp = dir.Read("default.cfp");
        QCOMPARE(CfpLine(cfp, "BAUD"), QString("BAUD    28800"));
        QCOMPARE(CfpLine(cfp, "BOOT"), QString("BOOT    5"));
        QCOMPARE(CfpLine(cfp, "CHIPNAM"), QString("CHIPNAM STM32F???"));
        QCOMPARE(CfpLine(cfp, "INI"), QString("INI     "));
        QCOMPARE(Q(w->GetMyDefault()), Q(dir.File("default.cfp")));
        QCOMPARE(Q(w->GetMyPath()), Q(dir.Path()));
        QVERIFY(std::all_of(ImageBuf, ImageBuf + ImageSize, [](uint8_t b) { return b == 0xFF; }));

        // Controls as the start-up values put them.
        QCOMPARE(w->windowTitle(), kCaption);
        QCOMPARE(Q(w->KonfigDateiEdit->Text()), QString());  // the file names no INI
        QCOMPARE(Q(w->HexDateiEdit->Text()), QString());
        QCOMPARE(Q(w->StaBar->Text()), QString("...pause"));
        QCOMPARE(Q(w->ChipAnzeige->Text()), QString("STM32F???,  1 Pages"));
        QVERIFY(w->ChipAnzeige->isReadOnly());
        QCOMPARE(Q(w->AusleseBisEdit->Text()), QString("bis 0003FFFF"));
        QCOMPARE(w->ChipresetRadio->ItemIndex(), 1);
        QCOMPARE(w->BootmodeRadio->ItemIndex(), 4);  // "RTS lo" shown ...
        QCOMPARE(w->BootmodeRadio->Button(4)->text(), QString("RTS lo"));
        QCOMPARE(IniRec.BootNum, 5);                 // ... while 5 is stored
        QCOMPARE(w->NachProgRadio->ItemIndex(), 0);
        QCOMPARE(w->NachProgRadio->Button(0)->text(), QString("im Bootlader bleiben"));
        QCOMPARE(w->EraRadio->ItemIndex(), 0);
        QCOMPARE(w->EraRadio->Button(0)->text(), QString("nur löschen (Bulk)"));
        QCOMPARE(Q(w->PortComboBox->Text()), QString("COM 1"));
        QCOMPARE(w->PortComboBox->count(), 0);
        QCOMPARE(Q(w->BaudrateBox->Text()), QString("28800 Baud"));
        QCOMPARE(Q(w->LaberBaudCombo->Text()), QString("9600 Baud"));
        for (VclComboBox* c : {w->BaudrateBox, w->LaberBaudCombo}) {
            QCOMPARE(c->count(), 10);
            QCOMPARE(c->itemText(0), QString("2400 Baud"));
            QCOMPARE(c->itemText(9), QString("115200 Baud"));
            QCOMPARE(c->ItemIndex(), -1);
        }
        QCOMPARE(w->ChipTypCombo->count(), 0);  // no targets.cfi
        QCOMPARE(Q(w->ChipTypCombo->Text()), QString("STM32F???"));
        QVERIFY(w->VerifyCheckBox->isChecked());
        QVERIFY(!w->CbCOMScan->isChecked());
        QCOMPARE(ShownPanel(*w), QString("MainPanel"));
        QVERIFY(w->LaberBaudBox->isHidden());
        QCOMPARE(w->GetLaberDelay(), 0);
        QVERIFY(!w->LiBoTimer->isActive());  // it runs with the terminal only
        QCOMPARE(w->LiBoTimer->interval(), 5);

        // The port is configured but stays closed.
        QVERIFY(fake.state().openedNames.empty());
        QVERIFY(!w->ComPort.Opened());
        QCOMPARE(w->ComPort.Port(), 1);
        QCOMPARE(w->ComPort.Baud(), 28800);
        QCOMPARE(w->ComPort.Parity(), 2);
        QVERIFY(beeps.beeps.empty());

        w->close();
        const QByteArray written = dir.Read("default.cfp");
        QCOMPARE(CfpLine(written, "INI"), "INI     " + Q(dir.File("default.cfp")));
        QCOMPARE(CfpLine(written, "BOOT"), QString("BOOT    5"));  // HWChanged never ran
        QVERIFY(fake.state().lineCalls.empty());                    // closed port: no pulse
    }

    void targetListFillsTheChipTypes() {
        Scratch dir;
        FakeSerial fake;
        dir.Write("targets.cfi", {"; name;pid;flash;sector;end;opts;pages;kind",
                                  "Typ A;0410;08000000;400;0801FFFF;0;128;P",
                                  "Typ B;0413;08000000;4000;080FFFFF;0;12;S"});
        dir.Write("default.cfp", {"CHIPNAM Typ A (128 K Flash ab $08000000) 128 P"});
        auto w = Start();
        QCOMPARE(w->ChipTypCombo->count(), 2);
        // The text equals entry 0, yet no entry is selected after start-up.
        QCOMPARE(w->ChipTypCombo->Text(), w->ChipTypCombo->itemText(0).toStdString());
        QCOMPARE(w->ChipTypCombo->ItemIndex(), -1);
        QCOMPARE(Q(w->AusleseBisEdit->Text()), QString("bis 0003FFFF"));

        // Picking an entry copies the target; FlashLen is the last offset.
        ShowAndWait(*w);
        w->ChipSetupButton->click();
        w->ChipTypCombo->setFocus();
        QTest::keyClick(w->ChipTypCombo, Qt::Key_Down);
        QTest::keyClick(w->ChipTypCombo, Qt::Key_Down);
        QCOMPARE(w->ChipTypCombo->ItemIndex(), 1);
        QCOMPARE(Q(IniRec.ChipName), QString("Typ B"));
        QCOMPARE(IniRec.Flash, 0x08000000u);
        QCOMPARE(IniRec.FlashLen, 0x000FFFFFu);
        QCOMPARE(IniRec.PageNum, 12);
        QCOMPARE(IniRec.PageTyp, 'S');
        QCOMPARE(Q(w->AusleseBisEdit->Text()), QString("bis 000FFFFF"));
        QCOMPARE(Q(w->ChipAnzeige->Text()), QString("Typ B,  12 Sectors"));
    }

    void configNamingFirmware_data() {
        QTest::addColumn<QStringList>("cfp");
        QTest::addColumn<bool>("portAbsent");
        QTest::addColumn<int>("resetNum");
        QTest::addColumn<int>("bootNum");
        QTest::addColumn<QString>("status");
        QTest::newRow("start-up wiring") << QStringList{"HEX     fw.hex"} << false << 1 << 4
                                         << "COM 1 (28800 Bd) offen";
        QTest::newRow("port cannot be opened") << QStringList{"HEX     fw.hex"} << true << 1 << 4
                                               << "COM 1 (28800 Bd) kein Zugriff";
        QTest::newRow("RESET 0, BOOT 2")
            << QStringList{"RESET   0", "BOOT    2", "HEX     fw.hex"} << false << 0 << 2
            << "COM 1 (28800 Bd) offen";
        QTest::newRow("port and baud rate from the file")
            << QStringList{"COM     7", "BAUD    115200", "HEX     fw.hex"} << false << 1 << 4
            << "COM 7 (115200 Bd) offen";
        QTest::newRow("wiring beyond the last item")
            << QStringList{"RESET   9", "BOOT    7", "HEX     fw.hex"} << false << 4 << 4
            << "COM 1 (28800 Bd) offen";
    }
    void configNamingFirmware() {
        QFETCH(QStringList, cfp);
        QFETCH(bool, portAbsent);
        QFETCH(int, resetNum);
        QFETCH(int, bootNum);
        QFETCH(QString, status);
        Scratch dir;
        FakeSerial fake;
        if (portAbsent) fake.state().failOpen = {"COM1"};
        dir.Write("default.cfp", cfp);
        auto w = Start();
        QCOMPARE(int(fake.state().openedNames.size()), 1);  // HWChanged ran once
        QCOMPARE(Q(w->StaBar->Text()), status);
        QCOMPARE(IniRec.ResetNum, resetNum);
        QCOMPARE(IniRec.BootNum, bootNum);
        QCOMPARE(w->ChipresetRadio->ItemIndex(), resetNum);
        QCOMPARE(w->BootmodeRadio->ItemIndex(), bootNum);
        QCOMPARE(Q(IniRec.Hexfilename), QString("fw.hex"));
        QCOMPARE(Q(w->HexDateiEdit->Text()), QString("fw.hex"));
        QCOMPARE(w->ComPort.Opened(), !portAbsent);
        if (!portAbsent) {
            const auto& s = fake.state().applied.back();
            QCOMPARE(int(s.BaudRate), w->ComPort.Baud());
            QCOMPARE(int(s.Parity), 2);
        }
    }

    void secondConfigurationFile_data() {
        QTest::addColumn<bool>("exists");
        QTest::newRow("named file exists") << true;
        QTest::newRow("named file missing") << false;
    }
    void secondConfigurationFile() {
        QFETCH(bool, exists);
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"BAUD    19200", "INI     " + Q(dir.File("other.cfp"))});
        if (exists) dir.Write("other.cfp", {"BAUD    57600"});
        auto w = Start();
        const std::string inUse = dir.File(exists ? "other.cfp" : "default.cfp");
        QCOMPARE(Q(w->GetMyDefault()), Q(inUse));
        QCOMPARE(Q(w->BaudrateBox->Text()), exists ? QString("57600 Baud") : QString("19200 Baud"));
        w->close();
        // An empty or vanished Inifilename falls back to the file in use.
        QCOMPARE(CfpLine(dir.Read(exists ? "other.cfp" : "default.cfp"), "INI"),
                 "INI     " + Q(inUse));
    }

    // --- the command line -----------------------------------------------------------
    void commandLine_data() {
        QTest::addColumn<QStringList>("files");  // created first; a trailing '/' makes a folder
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hexfile");
        QTest::addColumn<QString>("konfig");  // KonfigDateiEdit after start-up
        QTest::addColumn<int>("warnings");
        const QString def = kCaption;
        QTest::newRow("configuration naming a.hex")
            << QStringList{"cfg.cfp"} << QStringList{"%1/cfg.cfp"} << "%1/cfg.cfp --> a.hex"
            << "a.hex" << "%1/cfg.cfp" << 0;
        QTest::newRow("Test.HEX") << QStringList{"Test.HEX"} << QStringList{"%1/Test.HEX"}
                                  << "%1/Test.HEX" << "%1/Test.HEX" << "" << 0;
        QTest::newRow("S-records, mixed case") << QStringList{"fw.S19"} << QStringList{"%1/fw.S19"}
                                               << "%1/fw.S19" << "%1/fw.S19" << "" << 0;
        QTest::newRow("binary") << QStringList{"fw.bin"} << QStringList{"%1/fw.bin"}
                                << "%1/fw.bin" << "%1/fw.bin" << "" << 0;
        for (const char* name : {"fw.elf", "fw.AXF", "fw.out"})
            QTest::newRow(name) << QStringList{name} << QStringList{QString("%1/") + name}
                                << QString("%1/") + name << QString("%1/") + name << "" << 0;
        QTest::newRow("unknown extension") << QStringList{"notes.txt"} << QStringList{"%1/notes.txt"}
                                           << "%1/notes.txt" << "" << "" << 1;
        QTest::newRow("dot only in a folder name")
            << QStringList{"v1.2/", "v1.2/firmware"} << QStringList{"%1/v1.2/firmware"}
            << "%1/v1.2/firmware" << "" << "" << 1;
        QTest::newRow("missing file") << QStringList{} << QStringList{"%1/missing.hex"} << def << ""
                                      << "" << 1;
        QTest::newRow("folder named like firmware")
            << QStringList{"image.hex/"} << QStringList{"%1/image.hex"} << def << "" << "" << 1;
        QTest::newRow("two arguments") << QStringList{"Test.HEX", "cfg.cfp"}
                                       << QStringList{"%1/Test.HEX", "%1/cfg.cfp"} << def << ""
                                       << "" << 0;
    }
    void commandLine() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, args);
        QFETCH(QString, caption);
        QFETCH(QString, hexfile);
        QFETCH(QString, konfig);
        QFETCH(int, warnings);
        Scratch dir;
        FakeSerial fake;
        BeepRecorder beeps;
        for (const QString& f : files) {
            if (f.endsWith('/'))
                QVERIFY(QDir().mkpath(dir.Expand("%1/" + f)));
            else if (f.endsWith(".cfp"))
                dir.Write(S(f), {"BAUD    57600", "HEX     a.hex"});
            else
                dir.Write(S(f), {":00000001FF"});
        }
        std::vector<std::string> argv;
        for (const QString& a : args) argv.push_back(S(dir.Expand(a)));
        auto w = Start(argv);

        QCOMPARE(w->windowTitle(), dir.Expand(caption));
        QCOMPARE(Q(IniRec.Hexfilename), dir.Expand(hexfile));
        QCOMPARE(Q(w->HexDateiEdit->Text()), dir.Expand(hexfile));
        QCOMPARE(Q(w->KonfigDateiEdit->Text()), dir.Expand(konfig));
        QCOMPARE(int(beeps.beeps.size()), warnings);
        for (uint32_t kind : beeps.beeps) QCOMPARE(kind, uint32_t(platform::MB_ICONWARNING));
        // A firmware name makes HWChanged run and open the port.
        QCOMPARE(fake.state().openedNames.size(), hexfile.isEmpty() ? 0u : 1u);
        if (konfig.endsWith(".cfp")) {
            QCOMPARE(Q(w->GetMyDefault()), dir.Expand(konfig));
            QCOMPARE(Q(w->BaudrateBox->Text()), QString("57600 Baud"));
        }
    }

    // --- binding -------------------------------------------------------------------------
    void typingRunsHWChangedAtEveryKeystroke_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("statuses");  // after each key
        QTest::newRow("port") << "PortComboBox" << "COM 12"
                              << QStringList{"COM 0 (28800 Bd) kein Zugriff",
                                             "COM 0 (28800 Bd) kein Zugriff",
                                             "COM 0 (28800 Bd) kein Zugriff",
                                             "COM 0 (28800 Bd) kein Zugriff",
                                             "COM 1 (28800 Bd) offen", "COM 12 (28800 Bd) offen"};
        QTest::newRow("baud rate") << "BaudrateBox" << "96"
                                   << QStringList{"COM 1 (9 Bd) offen", "COM 1 (96 Bd) offen"};
        QTest::newRow("firmware file") << "HexDateiEdit" << "a.h"
                                       << QStringList{"COM 1 (28800 Bd) offen",
                                                      "COM 1 (28800 Bd) offen",
                                                      "COM 1 (28800 Bd) offen"};
    }
    void typingRunsHWChangedAtEveryKeystroke() {
        QFETCH(QString, control);
        QFETCH(QString, keys);
        QFETCH(QStringList, statuses);
        Scratch dir;
        FakeSerial fake;
        fake.state().failOpen = {"COM0"};
        auto w = Start();
        ShowAndWait(*w);
        w->PortSetupButton->click();
        auto* edit = qobject_cast<QLineEdit*>(w->findChild<QWidget*>(control));
        if (!edit) edit = w->findChild<VclComboBox*>(control)->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QStringList seen;
        for (QChar c : keys) {
            QTest::keyClick(edit, c.toLatin1());
            seen << Q(w->StaBar->Text());
        }
        QCOMPARE(seen, statuses);
        QCOMPARE(int(fake.state().openedNames.size()), keys.size());  // re-opened each time
        if (control == "PortComboBox") QCOMPARE(IniRec.ComNum, 12);
        if (control == "BaudrateBox") QCOMPARE(IniRec.BaudNum, 96);
        if (control == "HexDateiEdit") QCOMPARE(Q(IniRec.Hexfilename), QString("a.h"));
    }

    void pickingABaudRateReopensThePort() {
        Scratch dir;
        FakeSerial fake;
        auto w = Start();
        ShowAndWait(*w);
        w->PortSetupButton->click();
        w->BaudrateBox->setFocus();
        QTest::keyClick(w->BaudrateBox, Qt::Key_Down);  // the first entry: 2400 Baud
        QCOMPARE(w->BaudrateBox->ItemIndex(), 0);
        QCOMPARE(IniRec.BaudNum, 2400);
        QCOMPARE(Q(w->StaBar->Text()), QString("COM 1 (2400 Bd) offen"));
        QCOMPARE(int(fake.state().applied.back().BaudRate), 2400);
        QCOMPARE(int(fake.state().applied.back().Parity), 2);
        // Picking wiring in a radio group is a change too: BootNum 5 becomes real.
        QTest::mouseClick(w->BootmodeRadio->Button(1), Qt::LeftButton);
        QCOMPARE(IniRec.BootNum, 1);
        QCOMPARE(int(fake.state().openedNames.size()), 2);
    }

    // Opening a drop-down list and closing it without a pick, or clicking
    // into its field and leaving it, is no change, even while the field holds
    // the text of an entry: the port is not re-opened, the chip not
    // restarted, the terminal not emptied, and no chip type gets selected
    // (a selected one would be copied by the next HWChanged).
    void dropDownOpenedAndClosedRunsNoHandler_data() {
        QTest::addColumn<QString>("panelButton");
        QTest::addColumn<QString>("combo");
        QTest::newRow("Baudrate") << "PortSetupButton" << "BaudrateBox";
        QTest::newRow("chip type") << "ChipSetupButton" << "ChipTypCombo";
        QTest::newRow("Baud für Terminal") << "TerminalButton" << "LaberBaudCombo";
    }
    void dropDownOpenedAndClosedRunsNoHandler() {
        QFETCH(QString, panelButton);
        QFETCH(QString, combo);
        Scratch dir;
        dir.Write("targets.cfi", {"Typ A;0410;08000000;400;0801FFFF;0;128;P",
                                  "Typ B;0413;08000000;4000;080FFFFF;0;12;S"});
        dir.Write("default.cfp", {"CHIPNAM Typ A (128 K Flash ab $08000000) 128 P",
                                  "FLENG   4096", "HEX     fw.hex"});
        FakeSerial fake;
        auto w = Start();
        ShowAndWait(*w);
        w->findChild<QPushButton*>(panelButton)->click();
        auto* c = w->findChild<VclComboBox*>(combo);
        QVERIFY(c->findText(c->currentText()) >= 0);
        w->LaberBox->addItems({"vom Chip", ""});
        const QString status = Q(w->StaBar->Text());
        const TIniRec before = IniRec;
        const FakeLineState port = fake.state();

        const QPoint arrow(c->width() - 6, c->height() / 2);
        QWidget* popup = c->view()->window();
        auto openList = [&] {
            QTest::mouseClick(c, Qt::LeftButton, {}, arrow);
            QVERIFY(QTest::qWaitForWindowExposed(popup));
        };
        openList();
        QTest::keyClick(c->view(), Qt::Key_Escape);
        QTRY_VERIFY(!popup->isVisible());
        QTest::qWait(QApplication::doubleClickInterval());  // no double click
        openList();
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->mapFromGlobal(c->mapToGlobal(arrow)));
        QTRY_VERIFY(!popup->isVisible());
        QTest::mouseClick(c->lineEdit(), Qt::LeftButton);
        QTest::keyClick(c->lineEdit(), Qt::Key_Tab);
        QVERIFY(!c->lineEdit()->hasFocus());

        QCOMPARE(c->ItemIndex(), -1);
        QCOMPARE(Q(w->StaBar->Text()), status);
        QCOMPARE(fake.state().openCount, port.openCount);
        QCOMPARE(fake.state().closeCount, port.closeCount);
        QCOMPARE(fake.state().applied.size(), port.applied.size());
        QCOMPARE(fake.state().lineCalls, port.lineCalls);
        QCOMPARE(w->LaberBox->count(), 2);
        QCOMPARE(w->GetLaberDelay(), 0);
        QCOMPARE(IniRec.BaudNum, before.BaudNum);
        QCOMPARE(IniRec.LaberBaud, before.LaberBaud);
        QCOMPARE(IniRec.FlashLen, before.FlashLen);
        QCOMPARE(Q(IniRec.ChipName), Q(before.ChipName));
    }

    void radioValuesBeyondTheLastItem_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("cfpLine");
        QTest::addColumn<int>("shown");
        QTest::newRow("Appstart 5") << "NachProgRadio" << "APSTART 5" << 1;
        QTest::newRow("Entsperr 9") << "EraRadio" << "UNLOCK  9" << 3;
    }
    void radioValuesBeyondTheLastItem() {
        QFETCH(QString, group);
        QFETCH(QString, cfpLine);
        QFETCH(int, shown);
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {cfpLine});
        auto w = Start();
        const bool app = group == "NachProgRadio";
        VclRadioGroup* g = app ? w->NachProgRadio : w->EraRadio;
        int32_t& value = app ? IniRec.Appstart : IniRec.Entsperr;
        const int32_t stored = value;
        QCOMPARE(g->ItemIndex(), shown);
        if (app) QCOMPARE(g->Button(shown)->text(), QString("Applikation starten"));
        ShowAndWait(*w);
        w->ChipSetupButton->click();
        QTest::mouseClick(g->Button(shown), Qt::LeftButton);  // already selected: nothing
        QCOMPARE(value, stored);
        QTest::mouseClick(g->Button(0), Qt::LeftButton);
        QCOMPARE(value, 0);
        QTest::mouseClick(g->Button(shown), Qt::LeftButton);
        QCOMPARE(value, shown);
        QVERIFY(fake.state().openedNames.empty());  // these groups touch no port
    }

    void chipLineAndReadOutEnd_data() {
        QTest::addColumn<QStringList>("cfp");
        QTest::addColumn<QString>("chipLine");
        QTest::addColumn<QString>("readOutEnd");
        QTest::newRow("pages") << QStringList{"CHIPNAM STM32F103", "PAGES   128", "PAGETYP P",
                                              "FLENG   131072"}
                               << "STM32F103,  128 Pages" << "bis 0001FFFF";
        QTest::newRow("sectors") << QStringList{"CHIPNAM STM32F4", "PAGES   12", "PAGETYP S"}
                                 << "STM32F4,  12 Sectors" << "bis 0003FFFF";
        QTest::newRow("other kind") << QStringList{"CHIPNAM X", "PAGES   3", "PAGETYP X"}
                                    << "X,  3" << "bis 0003FFFF";
        QTest::newRow("flash length 0")
            << QStringList{"FLENG   0"} << ",  1 Pages" << "bis 00000000";
    }
    void chipLineAndReadOutEnd() {
        QFETCH(QStringList, cfp);
        QFETCH(QString, chipLine);
        QFETCH(QString, readOutEnd);
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", cfp);
        auto w = Start();
        QCOMPARE(Q(w->ChipAnzeige->Text()), chipLine);
        QCOMPARE(Q(w->AusleseBisEdit->Text()), readOutEnd);
    }

    // --- panels -----------------------------------------------------------------------------
    void panelButtons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("panel");
        QTest::addColumn<bool>("portOpen");
        for (bool open : {true, false}) {
            const char* tag = open ? "open port" : "closed port";
            QTest::addRow("Chip Setup, %s", tag) << "ChipSetupButton" << "ChipSetupPanel" << open;
            QTest::addRow("Programmierung, %s", tag) << "ProgButton" << "MainPanel" << open;
            QTest::addRow("Port Setup, %s", tag) << "PortSetupButton" << "PortSetupPanel" << open;
        }
    }
    void panelButtons() {
        QFETCH(QString, button);
        QFETCH(QString, panel);
        QFETCH(bool, portOpen);
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"BAUD    28800", "LABER   9600",
                                  portOpen ? "HEX     fw.hex" : "HEX     "});
        auto w = Start();
        QCOMPARE(w->ComPort.Opened(), portOpen);
        const auto& applied = fake.state().applied;

        // The terminal runs at its own rate without parity ...
        QVERIFY(!w->LiBoTimer->isActive());
        w->TerminalButton->click();
        QCOMPARE(ShownPanel(*w), QString("TerminalBox"));
        QVERIFY(!w->LaberBaudBox->isHidden());
        QVERIFY(w->LiBoTimer->isActive());
        QCOMPARE(w->ComPort.Baud(), 9600);
        QCOMPARE(w->ComPort.Parity(), 0);
        if (portOpen) QCOMPARE(int(applied.back().BaudRate), 9600);

        // ... and the other panel buttons undo that.
        const std::string status = w->StaBar->Text();
        const TIniRec before = IniRec;
        auto* b = w->findChild<QPushButton*>(button);
        b->click();
        QCOMPARE(ShownPanel(*w), panel);
        QVERIFY(w->LaberBaudBox->isHidden());
        QVERIFY(!w->LiBoTimer->isActive());  // the idle window sleeps
        QCOMPARE(w->ComPort.Baud(), 28800);
        QCOMPARE(w->ComPort.Parity(), 2);
        QCOMPARE(w->ComPort.Opened(), portOpen);
        if (portOpen) {
            QCOMPARE(int(applied.back().BaudRate), 28800);
            QCOMPARE(int(applied.back().Parity), 2);
        } else {
            QVERIFY(fake.state().openedNames.empty());
        }
        QCOMPARE(w->StaBar->Text(), status);
        QCOMPARE(IniRec.BaudNum, before.BaudNum);
        QCOMPARE(IniRec.LaberBaud, before.LaberBaud);

        // Pressing it again repeats the steps and changes nothing.
        const size_t opens = fake.state().openedNames.size();
        b->click();
        QCOMPARE(ShownPanel(*w), panel);
        QCOMPARE(fake.state().openedNames.size(), opens);
        QVERIFY(!w->LiBoTimer->isActive());

        // Back to the terminal: the timer runs again.
        w->TerminalButton->click();
        QVERIFY(w->LiBoTimer->isActive());
    }

    // --- layout -------------------------------------------------------------------------------
    void everyControlIsThereByName() {
        Scratch dir;
        FakeSerial fake;
        auto w = Start();
        const char* names[] = {
            "StaBar", "PortSetupPanel", "PortBox", "PortComboBox", "BaudrateBox",
            "ChipresetRadio", "BootmodeRadio", "GroupBox1", "Reset_ein_Button",
            "Reset_aus_Button", "GroupBox2", "Bootlader_Button", "Normal_Button",
            "PortSetupButton", "ChipSetupButton", "ChipSetupPanel", "ChipTypCombo", "MainPanel",
            "ProgButton", "TestChipButton", "LiBox", "EraseAllButton", "GroupBox3",
            "KonfigDateiEdit", "KonfigLadeButton", "KonfigOpenDialog", "Label1", "HexDateiEdit",
            "HexLadeButton", "HexOpenDialog", "ComAktuButton", "AusleseButton", "BinSaveDialog",
            "ProgStartButton", "VerifyButton", "LeertestButton", "ChipAnzeige", "AutoButton",
            "NachProgRadio", "TerminalBox", "TerminalButton", "LaberBox", "LiBoTimer",
            "LaberBaudBox", "LaberBaudCombo", "CbCOMScan", "EraRadio", "AusleseBisEdit",
            "VerifyCheckBox"};
        for (const char* n : names) QVERIFY2(w->findChild<QObject*>(n), n);
    }

    void resizeKeepsTheAnchors() {
        Scratch dir;
        FakeSerial fake;
        auto w = Start();
        auto s = [&](int v) { return w->S(v); };
        QCOMPARE(w->size(), QSize(s(592), s(350)));
        QCOMPARE(w->MainPanel->geometry(), QRect(s(1), s(1), s(457), s(272)));
        QCOMPARE(w->AutoButton->geometry(), QRect(s(352), s(134), s(89), s(73)));
        // Once shown, the client area may change a little: the outer size is
        // what the settings hold, and the real frame replaces the assumed one.
        ShowAndWait(*w);

        auto rects = [&] {
            QMap<QString, QRect> m;
            for (QWidget* c : {(QWidget*)w->MainPanel, (QWidget*)w->PortSetupPanel,
                               (QWidget*)w->TerminalBox, (QWidget*)w->LaberBox,
                               (QWidget*)w->ChipSetupPanel, (QWidget*)w->PortSetupButton,
                               (QWidget*)w->TerminalButton, (QWidget*)w->LaberBaudBox,
                               (QWidget*)w->ChipAnzeige, (QWidget*)w->StaBar,
                               (QWidget*)w->AutoButton})
                m[c->objectName()] = c->geometry();
            return m;
        };
        const auto before = rects();
        const int dw = 200, dh = 100;
        w->resize(w->width() + dw, w->height() + dh);
        QTRY_COMPARE(rects()["MainPanel"].size(), before["MainPanel"].size() + QSize(dw, dh));
        w->TerminalButton->click();  // a hidden panel lays out its list when shown
        const auto after = rects();
        for (const char* grows : {"PortSetupPanel", "TerminalBox"})
            QCOMPARE(after[grows].size(), before[grows].size() + QSize(dw, dh));
        // The terminal list fills its group box.
        QCOMPARE(after["LaberBox"], QRect(s(2), s(15), after["TerminalBox"].width() - s(4),
                                          after["TerminalBox"].height() - s(17)));
        QCOMPARE(after["ChipSetupPanel"], before["ChipSetupPanel"]);
        QCOMPARE(after["AutoButton"], before["AutoButton"]);
        for (const char* moves : {"PortSetupButton", "TerminalButton", "LaberBaudBox"})
            QCOMPARE(after[moves], before[moves].translated(dw, 0));
        QCOMPARE(after["ChipAnzeige"],
                 before["ChipAnzeige"].translated(0, dh).adjusted(0, 0, dw, 0));
        QCOMPARE(after["StaBar"].width(), w->width());
        QCOMPARE(after["StaBar"].bottom(), w->height() - 1);

        // Never smaller than the minimum outer size.
        w->resize(10, 10);
        QCOMPARE(w->OuterWidth(), s(598));
        QCOMPARE(w->OuterHeight(), s(375));
    }

    void geometryFromTheSettings_data() {
        QTest::addColumn<QRect>("saved");     // left, top, outer width, outer height
        QTest::addColumn<QRect>("expected");  // null: anywhere fully on the primary screen
        QTest::newRow("as saved") << QRect(40, 50, 700, 420) << QRect(40, 50, 700, 420);
        QTest::newRow("below the minimum") << QRect(40, 50, 200, 100) << QRect(40, 50, 598, 375);
        QTest::newRow("off every screen") << QRect(5000, 4000, 600, 380) << QRect();
    }
    void geometryFromTheSettings() {
        QFETCH(QRect, saved);
        QFETCH(QRect, expected);
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"SCRNPL  " + QString::number(saved.x()),
                                  "SCRNPT  " + QString::number(saved.y()),
                                  "SCRNPH  " + QString::number(saved.height()),
                                  "SCRNPW  " + QString::number(saved.width())});
        auto w = Start();
        const QRect outer(w->pos(), QSize(w->OuterWidth(), w->OuterHeight()));
        if (expected.isNull()) {
            QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(outer));
            QCOMPARE(outer.size(), saved.size());
        } else {
            QCOMPARE(outer, expected);
        }
    }

    void savedSizeDoesNotDriftAcrossRuns() {
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"SCRNPL  40", "SCRNPT  50", "SCRNPH  420", "SCRNPW  700"});
        for (int run = 0; run < 2; ++run) {
            auto w = Start();
            ShowAndWait(*w);  // the platform's real frame replaces the assumed one
            QTRY_COMPARE(QSize(w->OuterWidth(), w->OuterHeight()), QSize(700, 420));
            w->close();
            const QByteArray cfp = dir.Read("default.cfp");
            QCOMPARE(CfpLine(cfp, "SCRNPW"), QString("SCRNPW  700"));
            QCOMPARE(CfpLine(cfp, "SCRNPH"), QString("SCRNPH  420"));
        }
    }

    // --- shutdown ----------------------------------------------------------------------------
    void closeWritesTheSettingsAndRestartsTheChip_data() {
        QTest::addColumn<uint>("startTick");
        QTest::newRow("tick counter far from wrapping") << 1000u;
        QTest::newRow("tick counter wraps during the pulse") << 0xFFFFFFF6u;
    }
    void closeWritesTheSettingsAndRestartsTheChip() {
        QFETCH(uint, startTick);
        Scratch dir;
        sim::ChipConfig chip;
        chip.resetWire = sim::Wire::DtrHi;
        chip.bootWire = sim::Wire::RtsHi;
        sim::InProcessBench bench(chip, startTick);
        // DTR hi resets, RTS hi selects the bootloader; Appstart 0 does not
        // matter when the window closes.
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "APSTART 0", "HEX     fw.hex"});
        auto w = Start();
        QVERIFY(w->ComPort.Opened());
        w->move(60, 70);
        w->CbCOMScan->setChecked(true);
        w->VerifyCheckBox->setChecked(false);
        bench.ClearTranscript();
        const size_t resets = bench.Chip().Resets().size();

        w->close();

        QCOMPARE(bench.LineCalls(), (std::vector<std::string>{"DTR+", "RTS-", "DTR-"}));
        std::vector<sim::Micros> at;
        for (const sim::HostEvent& e : bench.Transcript())
            if (e.kind == sim::HostEvent::Dtr) at.push_back(e.atUs);
        QCOMPARE(at.size(), size_t(2));
        QVERIFY(at[1] - at[0] >= 20000);  // reset held for 20 ms, wrap or not
        QVERIFY(at[1] - at[0] < 30000);
        bench.Advance(1);  // let the chip act on the released pin
        const auto& r = bench.Chip().Resets();
        QVERIFY(r.size() > resets);
        QCOMPARE(int(r.back().into), int(sim::ChipModel::Mode::Application));
        QCOMPARE(Q(r.back().cause), QString("pin"));

        const QByteArray cfp = dir.Read("default.cfp");
        QCOMPARE(CfpLine(cfp, "INI"), "INI     " + Q(dir.File("default.cfp")));
        QCOMPARE(CfpLine(cfp, "HEX"), QString("HEX     fw.hex"));
        QCOMPARE(CfpLine(cfp, "SCRNPL"), QString("SCRNPL  60"));
        QCOMPARE(CfpLine(cfp, "SCRNPT"), QString("SCRNPT  70"));
        QCOMPARE(CfpLine(cfp, "SCRNPW"), "SCRNPW  " + QString::number(w->OuterWidth()));
        QCOMPARE(CfpLine(cfp, "SCRNPH"), "SCRNPH  " + QString::number(w->OuterHeight()));
        QCOMPARE(CfpLine(cfp, "COMSCAN"), QString("COMSCAN 1"));
        QCOMPARE(CfpLine(cfp, "AUTOVFY"), QString("AUTOVFY 0"));
        QCOMPARE(CfpLine(cfp, "BOOT"), QString("BOOT    3"));
    }

    // The file in use vanished, or became a link that leads nowhere: the
    // settings go to default.cfp, and the link is left as it is.
    void closeFallsBackToDefaultWhenTheFileIsGone_data() {
        QTest::addColumn<QString>("replacement");  // what other.cfp becomes; empty: nothing
        QTest::newRow("removed") << QString();
#ifdef Q_OS_UNIX
        // Windows' QFile::link makes shortcuts, which no file access follows.
        QTest::newRow("link to itself") << QString("other.cfp");
        QTest::newRow("link loop") << QString("loop.cfp");
#endif
    }
    void closeFallsBackToDefaultWhenTheFileIsGone() {
        QFETCH(QString, replacement);
        Scratch dir;
        FakeSerial fake;
        dir.Write("default.cfp", {"BAUD    19200", "INI     " + Q(dir.File("other.cfp"))});
        dir.Write("other.cfp", {"BAUD    57600", "INI     " + Q(dir.File("other.cfp"))});
        auto w = Start();
        QCOMPARE(Q(w->KonfigDateiEdit->Text()), Q(dir.File("other.cfp")));
        QVERIFY(QFile::remove(Q(dir.File("other.cfp"))));
        if (!replacement.isEmpty()) {
            QVERIFY(QFile::link(replacement, Q(dir.File("other.cfp"))));
            if (replacement == "loop.cfp") QVERIFY(QFile::link("other.cfp", Q(dir.File("loop.cfp"))));
        }
        const QByteArray err = StderrOf([&] { w->close(); });
        QVERIFY2(err.isEmpty(), err.constData());
        QCOMPARE(QFileInfo(Q(dir.File("other.cfp"))).isSymLink(), !replacement.isEmpty());
        QCOMPARE(CfpLine(dir.Read("default.cfp"), "BAUD"), QString("BAUD    57600"));
        QCOMPARE(CfpLine(dir.Read("default.cfp"), "INI"), "INI     " + Q(dir.File("default.cfp")));
    }

    // XDG folders and a second file-system user for root: Linux only (the
    // Windows rule is in tests/test_installed_win.cpp).
#ifdef __linux__
    // A folder that cannot be written is an installed program's: the
    // settings go to the user's folder, and the file beside the program is
    // neither read nor written. Without a usable user folder nothing is
    // written anywhere and the start-up values hold.
    void readOnlyFolder_data() {
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<bool>("homeWritable");
        QTest::newRow("old default.cfp left alone") << true << true;
        QTest::newRow("no default.cfp") << false << true;
        QTest::newRow("user folder not writable either") << true << false;
    }
    void readOnlyFolder() {
        QFETCH(bool, oldFile);
        QFETCH(bool, homeWritable);
        Scratch dir;
        FakeSerial fake;
        const TempDir home("brennwerk-home-");
        const QByteArray homePath = QByteArray::fromStdString(home.Name());
        ::chmod(homePath.constData(), homeWritable ? 0777 : 0555);
        const std::string userCfp = home.Name() + "/brennwerk/default.cfp";
        qputenv("XDG_CONFIG_HOME", homePath);
        if (oldFile) dir.Write("default.cfp", {"BAUD    57600", "COM     3"});
        const QByteArray old = dir.Read("default.cfp");
        QByteArray err;
        {
            ReadOnlyFolder ro(dir.Path());
            auto w = Start();
            QCOMPARE(Q(w->GetMyPath()), Q(dir.Path()));
            QCOMPARE(Q(w->GetMyDefault()), Q(userCfp));
            QCOMPARE(Q(w->StaBar->Text()), QString("...pause"));
            QCOMPARE(Q(w->BaudrateBox->Text()), QString("28800 Baud"));
            QCOMPARE(Q(w->PortComboBox->Text()), QString("COM 1"));
            w->CbCOMScan->setChecked(true);
            err = StderrOf([&] { w->close(); });
        }
        qunsetenv("XDG_CONFIG_HOME");
        ::chmod(homePath.constData(), 0700);
        QCOMPARE(dir.Read("default.cfp"), old);
        QCOMPARE(QDir(Q(dir.Path())).entryList(QDir::Files).size(), oldFile ? 1 : 0);
        QFile user(Q(userCfp));
        QCOMPARE(user.open(QIODevice::ReadOnly), homeWritable);
        if (homeWritable) {
            const QByteArray written = user.readAll();
            QCOMPARE(CfpLine(written, "COMSCAN"), QString("COMSCAN 1"));
            QCOMPARE(CfpLine(written, "INI"), "INI     " + Q(userCfp));
            QVERIFY(err.isEmpty());
        } else {
            // Nothing could be saved: one line on stderr says where and why.
            QCOMPARE(err.count('\n'), 1);
            QVERIFY(err.contains("default.cfp"));
            QVERIFY2(err.contains("keine temporäre Datei möglich"), err.constData());
        }
    }
#endif
};

QTEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
