// The window's chip test and programming commands against the in-process
// virtual chip, in virtual time: what the list, the chip-type box, the
// status line, the settings and the chip show after each button.
#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "gui/AppStyle.h"
#include "gui/VclComboBox.h"
#include "gui/VclEdit.h"
#include "gui/VclFileDialog.h"
#include "gui/VclRadioGroup.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"
#include "platform/Beep.h"
#include "platform/Paths.h"
#include "sim/InProcess.h"
#include "tests/gui/WindowFixture.h"
#include "tests/support/Recorders.h"
#include "tests/support/FamilyChip.h"
#include "tests/support/WiredChip.h"

namespace {

// Intel HEX lines for `n` pattern bytes from offset 0.
QStringList HexLines(int n) {
    // The multiplier 5 is odd, so the low eight bits pass through all 256 values before they
    // repeat. Neighbouring bytes always differ by 5, which the transcript scan in
    // autoTimesProgrammingAndVerifyApart relies on too.
    return IntelHexLines(n, [](int k) { return k * 5 + 1; });
}

// The line starting with ";" names the columns and is no entry, so "Typ F4" has index 0. The last
// two entries share the ID 0410 but differ in end address and pages, so a test can tell which of
// them was picked.
const QStringList kTargets = {
    "; name;pid;flash;sector;end;opts;pages;kind",
    "Typ F4;0413;08000000;4000;080FFFFF;0;12;S",
    "Typ F1 MD;0410;08000000;400;0801FFFF;0;128;P",
    "Typ F1 MD zweiter;0410;08000000;400;0800FFFF;0;64;P",
};

// Goes through the chip's whole command log, which keeps growing over a test. To check a single
// step, take the count before it and compare afterwards, as
// autoFollowsTheCheckBoxAndStopsOnAFailedErase does.
int Count(sim::InProcessBench& bench, uint8_t code) {
    const auto& log = bench.Chip().Commands();
    return int(std::count_if(log.begin(), log.end(), [code](const auto& c) { return c.code == code; }));
}

}  // namespace

class ChipCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ApplyDesktopStyle(*qApp); }
    // Qt Test calls this before each row. IniRec is a global, so without the reset the settings
    // one window loaded would still be there for the next one.
    void init() { IniRec = TIniRec(); }

    // --- "Teste Verbindung + Chip" ---------------------------------------------
    void chipTestSelectsTheFirstTargetWithItsId() {
        Scratch dir;
        dir.Write("targets.cfi", kTargets);
        // 262144 is 0x40000, so the read-out field shows the last offset, 0003FFFF. That differs
        // from the 128 KiB of the entry found later, which makes it visible whether the field was
        // updated.
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "FLENG   262144"});
        sim::InProcessBench bench(WiredChip());
        BeepRecorder beeps;
        auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
        w->ChipSetupButton->click();
        w->HWChanged();  // as a pick on the hardware panel would: wiring into IniRec
        // Kept to prove below that the chip test replaced this text with its own status.
        const QString portStatus = Q(w->StaBar->Text());

        w->TestChipButton->click();

        // Row 0 is the version, row 12 the option bytes and row 13 the chip ID. The eleven rows
        // between them count here but their text is not compared.
        QCOMPARE(w->LiBox->count(), 14);
        QCOMPARE(w->LiBox->item(0)->text(), QString("Bootlader Version 2.2"));
        QCOMPARE(w->LiBox->item(12)->text(), QString("Opts:22 00 00 "));
        QCOMPARE(w->LiBox->item(13)->text(), QString("Chip ID: 0410"));
        QVERIFY(Q(w->StaBar->Text()).startsWith("Len "));
        QVERIFY(Q(w->StaBar->Text()).contains(" ack 22 00 00 "));
        QVERIFY(Q(w->StaBar->Text()) != portStatus);
        // Two entries carry 0410: the lower index wins.
        QCOMPARE(w->ChipTypCombo->ItemIndex(), 1);
        // The box shows the entry's whole item text, while IniRec.ChipName below holds the name
        // column alone.
        QCOMPARE(Q(w->ChipTypCombo->Text()), w->ChipTypCombo->itemText(1));
        QCOMPARE(Q(IniRec.ChipName), QString("Typ F1 MD"));
        // The automatic pick stores end - start + 1: 0x0801FFFF - 0x08000000 + 1 = 0x20000.
        QCOMPARE(IniRec.FlashLen, 0x00020000u);  // the byte count
        QCOMPARE(IniRec.PageNum, 128);
        QCOMPARE(Q(w->ChipAnzeige->Text()), QString("Typ F1 MD,  128 Pages"));
        QCOMPARE(beeps.beeps, (std::vector<uint32_t>{platform::MB_OK}));
        // No HWChanged: the read-out field keeps its text, the port stays open.
        QCOMPARE(Q(w->AusleseBisEdit->Text()), QString("bis 0003FFFF"));
        QVERIFY(w->ComPort.Opened());

        // Picking the same entry by hand runs HWChanged with its own rule.
        emit w->ChipTypCombo->activated(1);
        // A pick by hand stores the last offset instead, one less than the chip test did:
        // 0x0801FFFF - 0x08000000 = 0x1FFFF. The read-out field follows with the same number.
        QCOMPARE(IniRec.FlashLen, 0x0001FFFFu);
        QCOMPARE(Q(w->AusleseBisEdit->Text()), QString("bis 0001FFFF"));
    }

    void chipTestWithoutMatch_data() {
        QTest::addColumn<bool>("chipThere");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("lines");
        QTest::newRow("unknown product ID") << true << QString("Len 11: ") << 14;
        QTest::newRow("no chip") << false
                                 << QString("Bootlader reagiert nicht  Timeout beim Synchronisieren")
                                 << 0;
    }
    // Both rows must end in the same "nothing found" state of box, name and beep. They differ only
    // in the status text and in whether the list is filled.
    void chipTestWithoutMatch() {
        QFETCH(bool, chipThere);
        QFETCH(QString, status);
        QFETCH(int, lines);
        Scratch dir;
        dir.Write("targets.cfi", kTargets);
        sim::ChipConfig cfg = WiredChip();
        // No entry of kTargets has the ID 0999, so the chip answers properly and the lookup still
        // finds nothing.
        cfg.productId = 0x999;
        sim::InProcessBench bench(cfg);
        bench.SetPortAbsent(!chipThere);
        BeepRecorder beeps;
        TMainForm w({});
        // A leftover row shows that the test clears the list first: otherwise the counts would be
        // 15 and 1 instead of 14 and 0.
        w.LiBox->addItem("vom letzten Test");

        w.TestChipButtonClick();

        QVERIFY(Q(w.StaBar->Text()).startsWith(status));
        QCOMPARE(w.LiBox->count(), lines);
        QCOMPARE(Q(w.ChipTypCombo->Text()), QString("suche.."));
        QCOMPARE(w.ChipTypCombo->ItemIndex(), -1);
        QCOMPARE(Q(IniRec.ChipName), QString("STM32F???"));
        QVERIFY(beeps.beeps.empty());
    }

    // Without a product ID there is nothing to look up: not 0, not the
    // bytes of a cut reply, although the target list holds entries for them.
    void chipTestWithoutAnId_data() {
        QTest::addColumn<int>("cutAfter");  // bytes of the Get ID reply; -1: refused with NACK
        QTest::newRow("refused") << -1;
        QTest::newRow("only the ACK") << 1;
        QTest::newRow("cut after the high byte") << 3;
    }
    // The Get ID reply is ACK, a length byte, the high and the low ID byte, and a closing ACK.
    // Each row breaks it at another place, and each must be treated as no ID at all.
    void chipTestWithoutAnId() {
        QFETCH(int, cutAfter);
        Scratch dir;
        // Bait for a partly read ID. A reply with no ID bytes, taken as zero, would match "Typ
        // Null". A reply cut after three bytes has delivered only the 04 of 0410, which padded
        // with zero would match "Typ Halb".
        dir.Write("targets.cfi", {"Typ Null;0000;08000000;400;0801FFFF;0;128;P",
                                  "Typ Halb;0400;08000000;400;0801FFFF;0;128;P",
                                  "Typ F1 MD;0410;08000000;400;0801FFFF;0;128;P"});
        sim::InProcessBench bench(WiredChip());
        if (cutAfter < 0) {
            // 0x02 is the Get ID command. Only this one is refused, so the rest of the chip test
            // still gets its answers.
            bench.Chip().Fault().nackCommands = {0x02};
        } else {
            bench.Chip().Fault().cutCommand = 0x02;
            bench.Chip().Fault().cutBytes = cutAfter;
        }
        BeepRecorder beeps;
        TMainForm w({});
        w.ChipSetupButton->click();

        w.TestChipButton->click();

        // The Get command before it succeeded, so the status and the list are filled as usual.
        // Only the last row and the chip-type box show that the ID is missing.
        QVERIFY2(Q(w.StaBar->Text()).startsWith("Len 11: "), qPrintable(Q(w.StaBar->Text())));
        QCOMPARE(w.LiBox->item(w.LiBox->count() - 1)->text(), QString("Chip ID: keine erhalten"));
        QCOMPARE(Q(w.ChipTypCombo->Text()), QString("suche.."));
        QCOMPARE(w.ChipTypCombo->ItemIndex(), -1);
        QCOMPARE(Q(IniRec.ChipName), QString("STM32F???"));
        QVERIFY(beeps.beeps.empty());
    }

    // --- AUTO ---------------------------------------------------------------------------
    void autoProgramsVerifiesAndStartsTheApplication() {
        Scratch dir;
        // 0x600 bytes end at offset 0x5FF, the address the verify text must name below.
        dir.Write("fw.hex", HexLines(0x600));
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "APSTART 1", "PAGES   128",
                                  "HEX     " + Q(dir.File("fw.hex"))});
        sim::InProcessBench bench(WiredChip());
        // This byte lies beyond the 0x600 bytes of the image, so programming never reaches it.
        // Finding 0xFF there afterwards proves that AUTO erased the chip first.
        bench.Chip().Flash()[0x1000] = 0;
        TMainForm w({});
        QVERIFY(w.ComPort.Opened());  // HWChanged ran at start-up
        QVERIFY(w.VerifyCheckBox->isChecked());

        w.AutoButton->click();

        const QString text = Q(w.StaBar->Text());
        QVERIFY2(text.startsWith("programmiert in "), qPrintable(text));
        QVERIFY2(text.contains(" ms, ..ende, verifiziert bis $000005FF in "), qPrintable(text));
        QCOMPARE(bench.Chip().Flash()[0x1000], uint8_t(0xFF));
        QVERIFY(std::equal(ImageBuf, ImageBuf + 0x600, bench.Chip().Flash().begin()));
        // The mode is read only after some virtual time has passed, so that the chip can finish
        // its change into the application.
        bench.Advance(5);
        QCOMPARE(int(bench.Chip().CurrentMode()), int(sim::ChipModel::Mode::Application));
    }

    // A verify that finds a difference still ends the command: the
    // application starts (APSTART 1), the difference stands in the status.
    // Here the erase is acknowledged but leaves the flash as it was, so the
    // written bytes do not take.
    void applicationStartsAfterAVerifyDifference_data() {
        QTest::addColumn<bool>("autoButton");
        QTest::addColumn<QString>("status");
        QTest::newRow("AUTO") << true << "^programmiert in \\d+ ms, Fehler bei 00000000 ist: 00 soll: 01 in \\d+ ms$";
        QTest::newRow("Verifizieren") << false << "^Fehler bei 00000000 ist: 00 soll: 01$";
    }
    void applicationStartsAfterAVerifyDifference() {
        QFETCH(bool, autoButton);
        QFETCH(QString, status);
        Scratch dir;
        dir.Write("fw.hex", HexLines(0x300));
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "APSTART 1", "AUTOVFY 1",
                                  "HEX     " + Q(dir.File("fw.hex"))});
        sim::InProcessBench bench(WiredChip());
        std::fill(bench.Chip().Flash().begin(), bench.Chip().Flash().end(), 0x00);
        bench.Chip().Fault().endings[0x43] = sim::Faults::Ending::NoEffect;
        TMainForm w({});
        (autoButton ? w.AutoButton : w.VerifyButton)->click();
        QVERIFY2(QRegularExpression(status).match(Q(w.StaBar->Text())).hasMatch(), qPrintable(Q(w.StaBar->Text())));
        bench.Advance(5);
        QCOMPARE(int(bench.Chip().CurrentMode()), int(sim::ChipModel::Mode::Application));
    }

    void autoFollowsTheCheckBoxAndStopsOnAFailedErase() {
        Scratch dir;
        dir.Write("fw.hex", HexLines(0x200));
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "APSTART 1", "AUTOVFY 1",
                                  "HEX     " + Q(dir.File("fw.hex"))});
        sim::InProcessBench bench(WiredChip());
        TMainForm w({});
        // The box itself counts, not the setting read at start-up.
        w.VerifyCheckBox->setChecked(false);
        w.AutoButtonClick();
        // The pattern is anchored at both ends: any verify text after "ms" would make it fail.
        QVERIFY(QRegularExpression("^programmiert in \\d+ ms$").match(Q(w.StaBar->Text())).hasMatch());
        // 0x11 is Read Memory, so a count of zero shows that the verification was left out
        // altogether, not just missing from the status.
        QCOMPARE(Count(bench, 0x11), 0);

        // The port goes away: the erase cannot connect, nothing else runs.
        w.ComPort.Close();
        // Drops what the first AUTO recorded, so that the check for line calls at the end sees the
        // second run alone.
        bench.ClearTranscript();
        // The chip's command log still holds the writes of the first AUTO, so the second run is
        // judged by whether this count stays the same.
        const int writes = Count(bench, 0x31);
        w.AutoButtonClick();
        QCOMPARE(Q(w.StaBar->Text()), QString("keine Verbindung zum Chip"));
        QCOMPARE(Count(bench, 0x31), writes);
        QVERIFY(bench.LineCalls().empty());  // no application start
    }

    // "programmiert in" counts the programming alone, the time after the
    // verify result the verification alone: with a slow mass erase, slow
    // writes and quick reads, measured against the virtual clock.
    void autoTimesProgrammingAndVerifyApart() {
        Scratch dir;
        dir.Write("fw.hex", HexLines(0x800));  // 8 blocks
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "UNLOCK  0",
                                  "HEX     " + Q(dir.File("fw.hex"))});
        // The three times are far apart on purpose: the erase takes 600 ms, eight blocks at 100 ms
        // take at least 800 ms to write, and an answer takes 1 ms. A phase counted in the wrong
        // figure would push it out of the ranges checked at the end.
        sim::ChipConfig cfg = WiredChip();
        cfg.timing.massEraseUs = 600'000;  // within the 700 ms the erase may take
        cfg.timing.writeUsPer256 = 100'000;
        cfg.timing.answerUs = 1'000;
        sim::InProcessBench bench(cfg);
        TMainForm w({});
        // Leaves out whatever start-up sent, so the scan below begins with AUTO itself.
        bench.ClearTranscript();

        w.AutoButton->click();

        const QRegularExpressionMatch m =
            QRegularExpression("^programmiert in (\\d+) ms, \\.\\.ende, verifiziert bis "
                               "\\$000007FF in (\\d+) ms$")
                .match(Q(w.StaBar->Text()));
        QVERIFY2(m.hasMatch(), qPrintable(Q(w.StaBar->Text())));
        const int programmed = m.captured(1).toInt();
        const int verified = m.captured(2).toInt();
        // From the transcript: the first Write Memory sent, the last chip
        // byte before the first Read Memory, the last chip byte of all.
        uint32_t firstWrite = 0, lastBeforeRead = 0, last = 0;
        bool writing = false, reading = false;
        int previous = -1;  // the byte sent before, for a command and its complement
        // Finds the two phase changes in a single pass. A command is a code followed by its
        // complement, 0x31 0xCE or 0x11 0xEE. Neighbouring pattern bytes differ by 5, so the
        // firmware data cannot look like either pair.
        for (const sim::HostEvent& e : bench.Transcript()) {
            if (e.kind == sim::HostEvent::Sent) {
                // Only the first Write Memory counts, hence the flag. The time taken is that of
                // the complement byte, which completes the command.
                if (previous == 0x31 && e.byte == 0xCE && !writing) {
                    writing = true;
                    firstWrite = e.tick;
                }
                // Read Memory counts only once writing has begun, so an earlier read would not end
                // the programming phase.
                if (previous == 0x11 && e.byte == 0xEE && writing) reading = true;
                previous = e.byte;
            }
            if (e.kind == sim::HostEvent::Received) {
                // Overwritten with every byte received until the first Read Memory, so it ends up
                // as the last answer of the programming phase. That same moment is the start of
                // the verification.
                if (writing && !reading) lastBeforeRead = e.tick;
                last = e.tick;
            }
        }
        // Without a Read Memory in the transcript, lastBeforeRead would simply equal last, and the
        // comparison for the verify time would mean nothing.
        QVERIFY(reading);
        // Ticks are compared directly with the milliseconds of the status line. A difference of 2
        // is allowed.
        QVERIFY2(qAbs(programmed - int(lastBeforeRead - firstWrite)) <= 2,
                 qPrintable(QString("programmed %1, transcript %2")
                                .arg(programmed)
                                .arg(lastBeforeRead - firstWrite)));
        QVERIFY2(qAbs(verified - int(last - lastBeforeRead)) <= 2,
                 qPrintable(QString("verified %1, transcript %2")
                                .arg(verified)
                                .arg(last - lastBeforeRead)));
        // At least 800 for the eight writes, and less than 1400, which the total would reach if
        // the 600 ms erase were counted as well.
        QVERIFY(programmed >= 8 * 100 && programmed < 8 * 100 + 600);  // not the erase
        QVERIFY(verified < 8 * 100);                                    // not the writes
    }

    // Chip types that share a product ID: the chip's flash size register
    // says which one the chip test selects (L1 Cat.4 in its own code).
    void chipTestPicksTheSizeTheRegisterSays_data() {
        QTest::addColumn<QString>("chip");  // the board
        QTest::newRow("F103xC of three 0414 entries") << "STM32F103xC High-density";
        QTest::newRow("F407xE, the second of 0413") << "STM32F405/F407xE";
        QTest::newRow("L151xD: code 0, 384 KiB") << "STM32L15x Cat.4 (xD)";
        QTest::newRow("L151xC-A: code 1, 256 KiB") << "STM32L15x Cat.3 (xC-A, ID 0436)";
    }
    void chipTestPicksTheSizeTheRegisterSays() {
        QFETCH(QString, chip);
        Scratch dir;
        for (const char* table : {"targets.cfi", "chipregs.cfi", "families.cfi"})
            QVERIFY(QFile::copy(BRENNWERK_SOURCE_DIR "/data/" + QString(table), Q(dir.File(table))));
        dir.Write("default.cfp", {"RESET   1", "BOOT    3"});
        sim::InProcessBench bench(FamilyChip(S(chip)));
        TMainForm w({});
        w.TestChipButton->click();
        QCOMPARE(Q(IniRec.ChipName), chip);
        QCOMPARE(w.ChipTypCombo->itemText(w.ChipTypCombo->ItemIndex()).startsWith(chip + " ("), true);
        QCOMPARE(IniRec.FlashLen, bench.Chip().Config().flashSize);
    }

    // An STM32F407 on the board erases its flash in up to 32 s and lifts
    // the read-out protection in up to 33 s (x8, as its bootloader works;
    // families.cfi). Once the window knows the chip, from the chip test or
    // the chip type of the configuration, "alles Löschen" and AUTO wait for
    // it; without the family table the protocol's 700 ms run out.
    void f4EraseAndAutoWaitForTheChip_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("chipTest");  // else the configuration names the chip
        QTest::addColumn<bool>("tables");
        QTest::addColumn<QString>("result");
        QTest::newRow("alles Löschen after the chip test") << "EraseAllButton" << 0 << true << true
                                                           << "OK, Chip ist gelöscht, ";
        QTest::newRow("alles Löschen, unlocked first") << "EraseAllButton" << 1 << false << true
                                                       << "OK, Chip ist gelöscht, ";
        QTest::newRow("AUTO after the chip test") << "AutoButton" << 0 << true << true << "programmiert in ";
        QTest::newRow("AUTO, unlocked first") << "AutoButton" << 1 << false << true << "programmiert in ";
        QTest::newRow("alles Löschen without families.cfi") << "EraseAllButton" << 0 << true << false
                                                             << "Timeout beim Löschen (ExtErase) ";
    }
    void f4EraseAndAutoWaitForTheChip() {
        QFETCH(QString, button);
        QFETCH(int, mode);
        QFETCH(bool, chipTest);
        QFETCH(bool, tables);
        QFETCH(QString, result);
        Scratch dir;
        for (const char* table : {"targets.cfi", "chipregs.cfi", "families.cfi"})
            if (tables || std::string(table) != "families.cfi")
                QVERIFY(QFile::copy(BRENNWERK_SOURCE_DIR "/data/" + QString(table), Q(dir.File(table))));
        dir.Write("fw.hex", HexLines(0x600));
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "UNLOCK  " + QString::number(mode),
                                  "CHIPNAM STM32F405/F407xG", "FLASH   134217728", "FLENG   1048576",
                                  "PAGES   12", "PAGETYP S", "HEX     " + Q(dir.File("fw.hex"))});
        sim::InProcessBench bench(FamilyChip("F405/F407xG"));
        bench.Chip().Flash()[0x1000] = 0;
        TMainForm w({});
        if (chipTest) {
            w.TestChipButton->click();
            QCOMPARE(Q(IniRec.ChipName), QString("STM32F405/F407xG"));
        }
        const uint32_t t0 = bench.Now();

        w.findChild<QPushButton*>(button)->click();

        QVERIFY2(Q(w.StaBar->Text()).startsWith(result), qPrintable(Q(w.StaBar->Text())));
        if (!tables) return;
        QCOMPARE(bench.Chip().Flash()[0x1000], uint8_t(0xFF));
        QVERIFY(bench.Now() - t0 >= (mode == 1 ? 33000u : 32000u));  // the chip's worst case
        if (button == "AutoButton") QVERIFY(std::equal(ImageBuf, ImageBuf + 0x600, bench.Chip().Flash().begin()));
    }

    // The erase mode is the one that "Lösch-Modus" shows, also when a
    // configuration loaded with "..." holds another one.
    void eraseModeComesFromTheRadioGroup_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("shown");   // the radio group's item, from start-up
        QTest::addColumn<int>("loaded");  // UNLOCK of the loaded configuration
        QTest::newRow("alles Löschen, bulk shown") << "EraseAllButton" << 0 << 3;
        QTest::newRow("alles Löschen, unlock and pages shown") << "EraseAllButton" << 3 << 0;
        QTest::newRow("AUTO, bulk shown") << "AutoButton" << 0 << 3;
        QTest::newRow("AUTO, unlock and pages shown") << "AutoButton" << 3 << 0;
    }
    // Start-up and the loaded file ask for opposite modes, so the bytes sent to the chip tell
    // which of the two the command followed.
    void eraseModeComesFromTheRadioGroup() {
        QFETCH(QString, button);
        QFETCH(int, shown);
        QFETCH(int, loaded);
        Scratch dir;
        dir.Write("fw.hex", HexLines(0x200));
        // Both configurations name the same firmware. Loading one with an unchanged name does not
        // run HWChanged, so IniRec and the radio group stay apart until the button is pressed.
        const QString common = "HEX     " + Q(dir.File("fw.hex"));
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "PAGES   2",
                                  "UNLOCK  " + QString::number(shown), common});
        dir.Write("other.cfp", {"RESET   1", "BOOT    3", "PAGES   2",
                                "UNLOCK  " + QString::number(loaded), common});
        sim::InProcessBench bench(WiredChip(128 * 1024, true));  // erases pages too
        TMainForm w({});
        {
            // Lives only in this block, so the prepared answer is gone before the command under
            // test starts.
            const DialogAnswer answer(dir.File("other.cfp"));
            w.KonfigLadeButton->click();
        }
        // These two checks confirm the starting point: the setting and the control really disagree
        // now.
        QCOMPARE(IniRec.Entsperr, loaded);
        QCOMPARE(w.EraRadio->ItemIndex(), shown);

        w.findChild<QPushButton*>(button)->click();

        // Extended Erase (0x44, 0xBB) is followed by 0xFF 0xFF for the whole
        // flash, by a page count for pages.
        const std::vector<uint8_t> sent = bench.SentBytes();
        const uint8_t erase[] = {0x44, 0xBB};
        const auto at = std::search(sent.begin(), sent.end(), std::begin(erase), std::end(erase));
        // Covers two cases at once: the command was not found, which gives a distance of 0, or
        // nothing follows it. Either way at[2] below must not be read.
        QVERIFY(sent.end() - at > 2);
        // at[2] is the first byte after the command pair. With PAGES 2 the count is small, so its
        // high byte is 0x00 and cannot be confused with the 0xFF of a mass erase.
        const bool pagewise = at[2] != 0xFF;
        // 0x92 is Readout Unprotect. Mode 3 must send it and erase by pages, mode 0 must do
        // neither, which is why both flags are compared with the same condition.
        const bool unlocked = Count(bench, 0x92) > 0;
        QCOMPARE(unlocked, shown == 3);
        QCOMPARE(pagewise, shown == 3);
        const QString done =
            button == "AutoButton" ? "programmiert in " : "OK, Chip ist gelöscht, ";
        QVERIFY2(Q(w.StaBar->Text()).startsWith(done), qPrintable(Q(w.StaBar->Text())));
    }

    void commandsWithoutAFirmwareFile() {
        Scratch dir;
        sim::InProcessBench bench(WiredChip());
        TMainForm w({});
        QVERIFY(!w.ComPort.Opened());  // nothing named: the port stays closed
        for (QPushButton* b : {w.ProgStartButton, w.VerifyButton, w.AutoButton}) {
            // A different text before each click, so that every button has to write the message
            // itself and cannot pass with the one its predecessor left.
            w.StaBar->SetText("...pause");
            b->click();
            QCOMPARE(Q(w.StaBar->Text()), QString("...falsche Datei-Endung"));
        }
        QVERIFY(bench.SentBytes().empty());

        // "alles Löschen" on the port start-up left closed.
        w.EraseAllButton->click();
        QCOMPARE(Q(w.StaBar->Text()), QString("keine Verbindung zum Chip"));
    }

    // "Leertest" opens the port itself and, with Appstart 1, starts the
    // application whatever it found.
    void blankCheckStartsTheApplicationWhateverItFound_data() {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("appstart");
        QTest::addColumn<QString>("status");
        // The flash length 131072 is 0x20000, and the text names that length rather than the last
        // offset 0x1FFFF.
        QTest::newRow("blank") << "blank" << 1 << "Chip ist leer bis $00020000";
        QTest::newRow("not blank") << "programmed" << 1 << "Chip nicht leer bei $00001234";
        QTest::newRow("a block read refused")
            << "refuses a read" << 1 << "00000100 (1F) NAK auf Adresse 08000100";
        QTest::newRow("no answer") << "silent" << 1 << "Bootlader reagiert nicht";
        QTest::newRow("not blank, stay in the bootloader")
            << "programmed" << 0 << "Chip nicht leer bei $00001234";
    }
    // The outcome of the check decides the status text, while the chip's final mode must depend on
    // APSTART alone. The last row repeats the "not blank" chip with 0 to show that difference.
    void blankCheckStartsTheApplicationWhateverItFound() {
        QFETCH(QString, chip);
        QFETCH(int, appstart);
        QFETCH(QString, status);
        Scratch dir;
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "APSTART " + QString::number(appstart),
                                  "FLENG   131072"});
        sim::InProcessBench bench(WiredChip());
        if (chip == "programmed") bench.Chip().Flash()[0x1234] = 0x00;
        if (chip == "refuses a read") bench.Chip().Fault().nackReadAddress = 0x08000100;
        // The chip is mute from the very first byte, yet it must end up in the application. The
        // start therefore cannot depend on an answer from the bootloader.
        if (chip == "silent") bench.Chip().Fault().muteAfterBytes = 0;
        TMainForm w({});
        w.HWChanged();
        // HWChanged may have opened the port. Closing it here makes the command open it on its
        // own.
        w.ComPort.Close();
        w.LeertestButton->click();
        QCOMPARE(Q(w.StaBar->Text()), status);
        bench.Advance(5);
        QCOMPARE(int(bench.Chip().CurrentMode()),
                 int(appstart == 1 ? sim::ChipModel::Mode::Application
                                   : sim::ChipModel::Mode::Bootloader));
    }

    // --- "Chip auslesen" ---------------------------------------------------------------
    void readOutField_data() {
        // The field holds a hexadecimal last offset that is itself included, so the file is one
        // byte longer: 1ff gives 0x200 bytes and 12 gives 0x13. For 0, and for a value beyond the
        // flash, the whole 0x20000 bytes are read.
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("fileSize");  // -1: no file, the field turns red
        QTest::newRow("bis 0001FFFF") << "bis 0001FFFF" << 0x20000;
        QTest::newRow("1ff without bis") << "1ff" << 0x200;
        QTest::newRow("bis 0: the flash length") << "bis 0" << 0x20000;
        QTest::newRow("bis 200000: the flash length") << "bis 200000" << 0x20000;
        QTest::newRow("abis 12") << "abis 12" << 0x13;
        QTest::newRow("bis1ff: a digit at the 4th character") << "bis1ff" << 0x200;
        QTest::newRow("bis xyz") << "bis xyz" << -1;
    }
    void readOutField() {
        QFETCH(QString, field);
        QFETCH(int, fileSize);
        Scratch dir;
        // FlashLen as HWChanged leaves it for a 128 KiB chip: the last offset.
        dir.Write("default.cfp", {"RESET   1", "BOOT    3", "FLENG   131071"});
        sim::InProcessBench bench(WiredChip());
        // Mixing in the higher address bits makes neighbouring 256-byte blocks differ: offset
        // 0x0000 holds 0x00 and offset 0x0100 holds 0x01. A block read twice in a row or left out
        // would show in the comparison.
        for (size_t k = 0; k < bench.Chip().Flash().size(); ++k)
            bench.Chip().Flash()[k] = uint8_t(k ^ (k >> 8));
        TMainForm w({});
        w.HWChanged();
        const DialogAnswer answer(dir.File("out.bin"));
        w.AusleseBisEdit->SetText(field.toStdString());

        w.AusleseButton->click();

        if (fileSize < 0) {
            // The field turns red although the dialog had already supplied a file name, and no
            // file may be created under it.
            QCOMPARE(w.AusleseBisEdit->Color(), QColor(255, 0, 0));
            QVERIFY(!dir.Exists("out.bin"));
            QVERIFY(Q(w.StaBar->Text()).endsWith(" offen"));  // unchanged
            // A click into the red field takes the mark away again. An invalid QColor stands for
            // no colour of its own.
            QTest::mouseClick(w.AusleseBisEdit, Qt::LeftButton);
            QVERIFY(!w.AusleseBisEdit->Color().isValid());  // the window colour again
            return;
        }
        const QByteArray data = dir.Read("out.bin");
        // The size comes first because the comparison below runs over the length of the file. With
        // the size confirmed, it cannot run past the end of the flash.
        QCOMPARE(int(data.size()), fileSize);
        QVERIFY(std::equal(data.begin(), data.end(),
                           reinterpret_cast<const char*>(bench.Chip().Flash().data())));
        QVERIFY2(Q(w.StaBar->Text()).startsWith("gelesen bis $"), qPrintable(Q(w.StaBar->Text())));
    }

    void readOutCancelledTouchesNothing() {
        Scratch dir;
        sim::InProcessBench bench(WiredChip());
        TMainForm w({});
        // An empty name stands for a dialog that was cancelled.
        const DialogAnswer cancel("");
        // This text would turn the field red if it were parsed, so an unchanged colour shows that
        // the cancel came first.
        w.AusleseBisEdit->SetText("bis xyz");
        w.AusleseButtonClick();
        QVERIFY(!w.AusleseBisEdit->Color().isValid());  // not even parsed
        QVERIFY(bench.SentBytes().empty());
    }

    // --- the two "..." buttons ------------------------------------------------------------
    void configurationFromTheDialog() {
        // The three blocks build on one another: each loads into the same window and starts from
        // the settings and controls the previous one left.
        Scratch dir;
        dir.Write("fw.hex", HexLines(0x20));
        const QString fw = Q(dir.File("fw.hex"));
        dir.Write("default.cfp", {"BAUD    28800", "HEX     " + fw});
        dir.Write("same.cfp", {"BAUD    57600", "RESET   0", "HEX     " + fw});
        dir.Write("other.cfp", {"BAUD    57600", "RESET   0", "HEX     " + Q(dir.File("x.hex"))});
        sim::InProcessBench bench(WiredChip());
        TMainForm w({});
        QCOMPARE(IniRec.BaudNum, 28800);

        {
            // Same firmware name: HWChanged does not run; IniRec keeps the
            // loaded values while the controls show the old ones.
            const DialogAnswer answer(dir.File("same.cfp"));
            w.KonfigLadeButton->click();
            QCOMPARE(Q(w.StaBar->Text()), Q(dir.File("same.cfp")) + " geladen");
            QCOMPARE(IniRec.BaudNum, 57600);
            QCOMPARE(IniRec.ResetNum, 0);
            QCOMPARE(Q(IniRec.Inifilename), Q(dir.File("same.cfp")));
            QCOMPARE(Q(w.BaudrateBox->Text()), QString("28800 Baud"));
        }
        {
            // Another firmware name: HWChanged takes the controls back.
            const DialogAnswer answer(dir.File("other.cfp"));
            w.KonfigLadeButton->click();
            QCOMPARE(Q(w.StaBar->Text()), Q(dir.File("other.cfp")) + " geladen");
            // The file said 57600, but the controls still showed 28800 from start-up, and
            // HWChanged wrote that back into IniRec. Only the firmware name was taken over from
            // the file.
            QCOMPARE(IniRec.BaudNum, 28800);
            QCOMPARE(Q(w.HexDateiEdit->Text()), Q(dir.File("x.hex")));
        }
        {
            const std::string missing = dir.File("fehlt.cfp");
            const DialogAnswer answer(missing);
            w.KonfigLadeButton->click();
            QCOMPARE(Q(w.StaBar->Text()), Q(missing) + " fehlerhaft!");
            // A failed load keeps the name of the last configuration that was loaded, here
            // other.cfp.
            QCOMPARE(Q(IniRec.Inifilename), Q(dir.File("other.cfp")));
        }
    }

    void firmwareFromTheDialog_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("status");
        QTest::newRow("a HEX file") << "fw.hex" << "%1 32 Bytes geladen, nach 3 Zeilen";
        QTest::newRow("missing") << "fehlt.hex" << "%1 gibt es nicht!";
        QTest::newRow("unknown extension") << "fw.txt" << "Err: ...falsche Datei-Endung";
    }
    // The chosen name goes into the settings and the edit field and HWChanged runs, whether or not
    // the file can be loaded. The rows differ only in the status line.
    void firmwareFromTheDialog() {
        QFETCH(QString, file);
        QFETCH(QString, status);
        Scratch dir;
        dir.Write("fw.hex", HexLines(0x20));
        dir.Write("fw.txt", {"text"});
        sim::InProcessBench bench(WiredChip());
        TMainForm w({});
        const std::string name = dir.File(file.toStdString());
        const DialogAnswer answer(name);
        w.HexLadeButton->click();
        QCOMPARE(Q(IniRec.Hexfilename), Q(name));
        QCOMPARE(Q(w.HexDateiEdit->Text()), Q(name));
        QVERIFY(w.ComPort.Opened());  // the new name ran HWChanged
        // replace() puts the full path in for %1, which is known only once the scratch directory
        // exists. The last row has no %1 and is compared as it stands.
        QCOMPARE(Q(w.StaBar->Text()), status.replace("%1", Q(name)));
    }
};

// Supplies main() with a QApplication. The .moc file has to be included after it or at least after
// the class, because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ChipCommandsTest)
#include "test_chip_commands.moc"
