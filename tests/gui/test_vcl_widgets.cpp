// The widgets that give Qt the event rules the window relies on: which
// changes raise a handler and which do not, radio group indexes, the status
// panel's immediate repaint, anchoring, file dialog filters.
#include <QAbstractItemView>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

#include "gui/Anchoring.h"
#include "gui/AppStyle.h"
#include "gui/VclComboBox.h"
#include "gui/VclEdit.h"
#include "gui/VclFileDialog.h"
#include "gui/VclRadioGroup.h"
#include "gui/VclStatusBar.h"

namespace {

// Counts paint events that reach a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void Fill(VclComboBox& c) {
    for (const char* t : {"2400 Baud", "9600 Baud", "57600 Baud"}) c.AddItem(t);
}

}  // namespace

class VclWidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ApplyDesktopStyle(*qApp); }

    // --- combo box -----------------------------------------------------------
    void comboProgramChangesRaiseNothing() {
        VclComboBox c;
        QSignalSpy spy(&c, &VclComboBox::Change);
        c.SetText("28800 Baud");
        Fill(c);  // Qt would select the first entry of an empty list
        QCOMPARE(QString::fromStdString(c.Text()), QString("28800 Baud"));
        QCOMPARE(c.ItemIndex(), -1);
        QCOMPARE(c.count(), 3);
        QCOMPARE(c.currentIndex(), -1);  // the list shows no entry as current either
        c.SetItemIndex(2);
        QCOMPARE(c.ItemIndex(), 2);
        QCOMPARE(QString::fromStdString(c.Text()), QString("57600 Baud"));
        c.SetText("9600 Baud");  // the text of an entry still selects nothing new
        QCOMPARE(c.ItemIndex(), 2);
        c.SetItemIndex(7);
        QCOMPARE(c.ItemIndex(), -1);
        QCOMPARE(QString::fromStdString(c.Text()), QString());
        c.SetText("x");
        c.Clear();
        QCOMPARE(c.count(), 0);
        QCOMPARE(QString::fromStdString(c.Text()), QString());
        QCOMPARE(spy.count(), 0);
    }

    void comboTypingRaisesAtEveryKeystroke() {
        VclComboBox c;
        Fill(c);
        c.SetItemIndex(1);
        c.show();
        c.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&c));
        c.lineEdit()->setFocus();
        QStringList seen;
        connect(&c, &VclComboBox::Change, [&] { seen << QString::fromStdString(c.Text()); });
        c.lineEdit()->selectAll();
        // No completion rewrites the typed text, even where it begins like an
        // entry: what the handler read is what the field shows.
        QTest::keyClicks(c.lineEdit(), "96");
        QCOMPARE(QString::fromStdString(c.Text()), QString("96"));
        QTest::keyClicks(c.lineEdit(), " B");
        QCOMPARE(seen, QStringList({"9", "96", "96 ", "96 B"}));
        QCOMPARE(c.ItemIndex(), -1);
        QTest::keyClick(c.lineEdit(), Qt::Key_Return);
        QCOMPARE(c.count(), 3);  // typed text does not become an entry
    }

    void comboPickingRaisesAndSelects() {
        VclComboBox c;
        Fill(c);
        c.SetText("28800 Baud");
        c.show();
        QVERIFY(QTest::qWaitForWindowExposed(&c));
        QSignalSpy spy(&c, &VclComboBox::Change);
        // From the list with the mouse ...
        c.showPopup();
        QAbstractItemView* view = c.view();
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        const QRect r = view->visualRect(view->model()->index(2, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(c.ItemIndex(), 2);
        QCOMPARE(QString::fromStdString(c.Text()), QString("57600 Baud"));
        // ... and with the keyboard.
        QTest::keyClick(&c, Qt::Key_Up);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(c.ItemIndex(), 1);
        QCOMPARE(QString::fromStdString(c.Text()), QString("9600 Baud"));
    }

    // A wheel turned over a box that does not have the focus picks nothing
    // and leaves the event to what lies beneath; with the focus the wheel
    // picks the next entry as a key would. A disabled box does not open
    // its list, however asked.
    void comboWheelOnlyWithTheFocus() {
        QWidget window;
        auto* c = new VclComboBox(&window);
        auto* other = new QLineEdit(&window);
        c->setGeometry(10, 10, 120, 24);
        other->setGeometry(10, 50, 120, 24);
        Fill(*c);
        c->SetItemIndex(1);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        QSignalSpy spy(c, &VclComboBox::Change);
        auto wheel = [&](QWidget* target) {
            const QPointF at = QPointF(target->rect().center());
            QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &e);
            return e.isAccepted();
        };
        QVERIFY(!wheel(c));
        QVERIFY(!wheel(c->lineEdit()));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(c->ItemIndex(), 1);
        QCOMPARE(QString::fromStdString(c->Text()), QString("9600 Baud"));
        QVERIFY(QApplication::focusWidget() == other);  // nor does the wheel take the focus
        QCOMPARE(c->focusPolicy(), Qt::StrongFocus);

        c->setFocus();
        wheel(c);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(c->ItemIndex(), 2);

        c->setEnabled(false);
        c->showPopup();
        QVERIFY(!c->view()->isVisible());
    }

    // Opening the list and closing it, or leaving the field, is no change,
    // even where the field holds the text of an entry that is not selected
    // (Qt selects that entry when editing ends). A pick afterwards still is.
    void comboOpenedAndLeftRaisesNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("list closed with Escape") << "escape";
        QTest::newRow("list closed by the arrow") << "arrow";
        QTest::newRow("list closed by a click elsewhere") << "elsewhere";
        QTest::newRow("focus leaves the field") << "focus";
        QTest::newRow("Enter in the field") << "enter";
    }
    void comboOpenedAndLeftRaisesNothing() {
        QFETCH(QString, how);
        QWidget window;
        auto* c = new VclComboBox(&window);
        auto* other = new QLineEdit(&window);
        c->setGeometry(10, 10, 120, 24);
        other->setGeometry(10, 150, 120, 24);
        Fill(*c);
        c->SetText("9600 Baud");  // entry 1's text, entry 1 not selected
        window.resize(200, 200);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy spy(c, &VclComboBox::Change);
        const QPoint arrow(c->width() - 6, c->height() / 2);

        if (how == "focus" || how == "enter") {
            QTest::mouseClick(c->lineEdit(), Qt::LeftButton);
            QVERIFY(c->lineEdit()->hasFocus());
            if (how == "enter")
                QTest::keyClick(c->lineEdit(), Qt::Key_Return);
            else
                other->setFocus(Qt::MouseFocusReason);
        } else {
            QTest::mouseClick(c, Qt::LeftButton, {}, arrow);
            QVERIFY(QTest::qWaitForWindowExposed(c->view()->window()));
            if (how == "escape")
                QTest::keyClick(c->view(), Qt::Key_Escape);
            else if (how == "arrow")
                QTest::mouseClick(c->view()->window(), Qt::LeftButton, {},
                                  c->view()->window()->mapFromGlobal(c->mapToGlobal(arrow)));
            else
                QTest::mouseClick(
                    c->view()->window(), Qt::LeftButton, {},
                    c->view()->window()->mapFromGlobal(other->mapToGlobal(QPoint(5, 5))));
            QTRY_VERIFY(!c->view()->isVisible());
        }
        QCOMPARE(spy.count(), 0);
        QCOMPARE(c->ItemIndex(), -1);
        QCOMPARE(c->currentIndex(), -1);
        QCOMPARE(QString::fromStdString(c->Text()), QString("9600 Baud"));

        // The keyboard picks: a click right after the one that opened the
        // list would count as part of a double click.
        c->showPopup();
        QVERIFY(QTest::qWaitForWindowExposed(c->view()->window()));
        QTest::keyClick(c->view(), Qt::Key_Down);
        QTest::keyClick(c->view(), Qt::Key_Return);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(c->ItemIndex(), c->currentIndex());
        QVERIFY(c->ItemIndex() >= 0);
    }

    // --- edit field ------------------------------------------------------------
    void editChangeRules() {
        VclEdit e;
        QSignalSpy spy(&e, &VclEdit::Change);
        e.SetText("a.hex");
        QCOMPARE(spy.count(), 1);  // the program's change counts
        e.SetText("a.hex");
        QCOMPARE(spy.count(), 1);  // the same text is no change
        e.SetText("");
        QCOMPARE(spy.count(), 2);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        QTest::keyClicks(&e, "xy");
        QCOMPARE(spy.count(), 4);
        QCOMPARE(QString::fromStdString(e.Text()), QString("xy"));
    }

    // An accessibility client sets a field's text whatever its state (Qt's
    // line edit does not ask); a disabled or read-only field keeps its text
    // all the same, and only an enabled one reports the change.
    void fieldsKeepTheirTextWhileDisabled_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("takes");
        QTest::newRow("enabled") << "enabled" << true;
        QTest::newRow("disabled") << "disabled" << false;
        QTest::newRow("read-only") << "read-only" << false;
        QTest::newRow("drop-down, disabled") << "box disabled" << false;
        QTest::newRow("drop-down, enabled") << "box enabled" << true;
    }
    void fieldsKeepTheirTextWhileDisabled() {
        QFETCH(QString, state);
        QFETCH(bool, takes);
        VclEdit edit;
        VclComboBox box;
        Fill(box);
        const bool inBox = state.startsWith("box");
        QLineEdit* field = inBox ? box.lineEdit() : &edit;
        if (inBox) box.SetText("9600 Baud");
        else edit.SetText("fw.hex");
        const QString before = field->text();
        QSignalSpy changes(&edit, &VclEdit::Change);
        QSignalSpy boxChanges(&box, &VclComboBox::Change);
        if (state.endsWith("disabled")) (inBox ? static_cast<QWidget*>(&box) : &edit)->setEnabled(false);
        if (state == "read-only") edit.setReadOnly(true);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(field);
        QVERIFY(a);
        a->setText(QAccessible::Value, "anderes.hex");
        QCOMPARE(field->text(), takes ? QString("anderes.hex") : before);
        QCOMPARE(changes.count(), !inBox && takes ? 1 : 0);
        QCOMPARE(boxChanges.count(), 0);  // set, not typed: no change of the box
        if (!inBox) {
            edit.SetText("neu.hex");  // the program's own text always counts
            QCOMPARE(edit.text(), QString("neu.hex"));
        }
    }

    void editClickAndColour() {
        VclEdit e;
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        QSignalSpy click(&e, &VclEdit::Click);
        QSignalSpy change(&e, &VclEdit::Change);
        QTest::mouseClick(&e, Qt::LeftButton);
        QCOMPARE(click.count(), 1);
        QCOMPARE(change.count(), 0);
        const QColor normal = e.palette().color(QPalette::Base);
        e.SetColor(QColor(255, 0, 0));
        QCOMPARE(e.palette().color(QPalette::Base), QColor(255, 0, 0));
        e.SetColor(QColor());
        QCOMPARE(e.palette().color(QPalette::Base), normal);
    }

    // --- radio group -------------------------------------------------------------
    void radioIndexFromProgram_data() {
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("reads");
        QTest::newRow("first") << 0 << 0;
        QTest::newRow("last") << 4 << 4;
        QTest::newRow("one beyond selects the last") << 5 << 4;
        QTest::newRow("far beyond") << 1000 << 4;
        QTest::newRow("negative selects none") << -1 << -1;
        QTest::newRow("very negative") << -7 << -1;
    }
    void radioIndexFromProgram() {
        QFETCH(int, set);
        QFETCH(int, reads);
        VclRadioGroup g("Boot Mode", {"aus", "DTR hi", "DTR lo", "RTS hi", "RTS lo"});
        g.SetItemIndex(2);
        QSignalSpy spy(&g, &VclRadioGroup::Click);
        g.SetItemIndex(set);
        QCOMPARE(g.ItemIndex(), reads);
        for (int i = 0; i < g.Count(); ++i) QCOMPARE(g.Button(i)->isChecked(), i == reads);
        QCOMPARE(spy.count(), 0);
    }

    void radioClickOnlyForAnotherItem() {
        VclRadioGroup g("Verhalten", {"im Bootlader bleiben", "Applikation starten"});
        g.resize(218, 61);
        g.SetItemIndex(1);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QSignalSpy spy(&g, &VclRadioGroup::Click);
        QTest::mouseClick(g.Button(1), Qt::LeftButton);  // already selected
        QCOMPARE(spy.count(), 0);
        QTest::mouseClick(g.Button(0), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(g.ItemIndex(), 0);
        // After the program cleared the selection, a pick raises again.
        g.SetItemIndex(-1);
        QTest::mouseClick(g.Button(0), Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(g.ItemIndex(), 0);
    }

    // --- status bar -------------------------------------------------------------------
    void statusRepaintIsImmediate() {
        VclStatusBar bar;
        bar.resize(592, 30);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        PaintCounter counter;
        bar.Panel()->installEventFilter(&counter);
        IStatusBar& status = bar;
        // No return to the event loop in between: only Repaint can paint.
        status.SetText("lese $08000100 – Prüfung");
        QCOMPARE(counter.paints, 0);
        status.Repaint();
        QCOMPARE(counter.paints, 1);
        QCOMPARE(bar.Panel()->text(), QString("lese $08000100 – Prüfung"));
        QCOMPARE(status.Text(), std::string("lese $08000100 – Prüfung"));
    }

    // --- anchoring -----------------------------------------------------------------------
    void anchoredRectangles_data() {
        QTest::addColumn<unsigned>("anchors");
        QTest::addColumn<QRect>("expected");
        // A 30 x 40 control at 10,20 in a 100 x 100 parent that grows to 150 x 130.
        QTest::newRow("left top") << unsigned(akTopLeft) << QRect(10, 20, 30, 40);
        QTest::newRow("all four") << unsigned(akAll) << QRect(10, 20, 80, 70);
        QTest::newRow("top right") << unsigned(akTopRight) << QRect(60, 20, 30, 40);
        QTest::newRow("left right bottom")
            << unsigned(akLeft | akRight | akBottom) << QRect(10, 50, 80, 40);
        QTest::newRow("none") << 0u << QRect(10, 20, 30, 40);
    }
    void anchoredRectangles() {
        QFETCH(unsigned, anchors);
        QFETCH(QRect, expected);
        QCOMPARE(AnchorKeeper::Anchored(QRect(10, 20, 30, 40), anchors, QSize(100, 100),
                                        QSize(150, 130)),
                 expected);
    }

    void anchoredNeverNegative() {
        const QRect r = AnchorKeeper::Anchored(QRect(10, 20, 30, 40), akAll, QSize(100, 100),
                                               QSize(20, 20));
        QCOMPARE(r.size(), QSize(0, 0));
    }

    void anchorKeeperFollowsParent() {
        QWidget parent;
        parent.resize(100, 100);
        auto* keeper = new AnchorKeeper(&parent, QSize(100, 100));
        QWidget* a = new QWidget(&parent);
        QWidget* b = new QWidget(&parent);
        keeper->Place(a, QRect(10, 20, 30, 40), akAll);
        keeper->Place(b, QRect(10, 20, 30, 40), akTopRight);
        parent.show();
        parent.resize(150, 130);
        QTRY_COMPARE(a->geometry(), QRect(10, 20, 80, 70));
        QCOMPARE(b->geometry(), QRect(60, 20, 30, 40));
    }

    // --- file dialogs --------------------------------------------------------------------
    void dialogFiltersAndHook() {
        VclFileDialog d(VclFileDialog::SaveDialog,
                        "Binärdatei (*.bin)|*.bin|alle Dateien (*.*)|*.*", "bin", nullptr);
        // "*.*" lists every file, also those without a dot in their name.
        QCOMPARE(d.NameFilters(), QStringList({"Binärdatei (*.bin)", "alle Dateien (*)"}));
        VclFileDialog::SetAnswerForTesting([](const VclFileDialog& dlg, std::string& name) {
            name = "/tmp/out." + dlg.DefaultExt();
            return dlg.DialogKind() == VclFileDialog::SaveDialog;
        });
        QVERIFY(d.Execute());
        QCOMPARE(QString::fromStdString(d.FileName()), QString("/tmp/out.bin"));
        VclFileDialog open(VclFileDialog::OpenDialog, "x (*.x)|*.x", "x", nullptr);
        QVERIFY(!open.Execute());
        VclFileDialog::SetAnswerForTesting(nullptr);
    }
};

QTEST_MAIN(VclWidgetsTest)
#include "test_vcl_widgets.moc"
