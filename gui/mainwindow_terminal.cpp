// "Terminal" panel: the terminal button, its baud rate, the keys typed into
// the list and the 5 ms timer that shows what the chip's application sends.
// The line rules themselves are the core's (TerminalFeed); this file moves
// bytes between the port and the list.
//
// The timer ticks only while a tick has something to do: bytes to show, the
// header after the list was emptied, lines to trim, a focus count-down.
// Then the terminal sleeps until the port's data signal says that bytes
// wait, and the timer's next tick, 5 ms on, shows them. A port that gives
// no signal is asked at every tick, as ever.
#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif
#include <memory>
#include <vector>

#include "core/Cp1252.h"
#include "core/Go.h"
#include "core/IniSettings.h"
#include "core/Terminal.h"
#include "core/TextUtil.h"
#include "gui/CommandRunner.h"
#include "gui/PaintPacer.h"
#include "gui/TerminalKeys.h"
#include "gui/VclComboBox.h"
#include "gui/mainwindow.h"

namespace {

constexpr int kMaxLines = 200;
constexpr int kFocusDelayTicks = 100;
// The list is drawn at most this often while it changes: about as often as
// a screen shows a new picture, a fourth of the ticks of a flood.
constexpr int kPaintMs = 20;

}  // namespace

bool TMainForm::WatchPort() {
    const platform::DataSignal signal = ComPort.DataSignal();
    if (signal.kind == platform::DataSignal::None) {
        StopPortWatch();
        // A closed port brings nothing; an open one without a signal is polled.
        return !ComPort.Opened();
    }
    if (!portWatch_ || watchedOpen_ != ComPort.Opens() || watchedHandle_ != signal.handle) {
        delete portWatch_;
        portWatch_ = nullptr;
#ifdef Q_OS_WIN
        if (signal.kind == platform::DataSignal::Event) {
            auto* n = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(signal.handle), this);
            connect(n, &QWinEventNotifier::activated, this, &TMainForm::PortDataArrived);
            portWatch_ = n;
        }
#endif
        if (signal.kind == platform::DataSignal::Descriptor) {
            auto* n = new QSocketNotifier(qintptr(signal.handle), QSocketNotifier::Read, this);
            connect(n, &QSocketNotifier::activated, this, &TMainForm::PortDataArrived);
            portWatch_ = n;
        }
        if (!portWatch_) return false;
        watchedOpen_ = ComPort.Opens();
        watchedHandle_ = signal.handle;
    }
    if (auto* n = qobject_cast<QSocketNotifier*>(portWatch_)) n->setEnabled(true);
#ifdef Q_OS_WIN
    if (auto* n = qobject_cast<QWinEventNotifier*>(portWatch_)) n->setEnabled(true);
#endif
    ComPort.ArmDataSignal(true);
    return true;
}

void TMainForm::StopPortWatch() {
    // Whatever comes next, no stream is being shown now.
    if (paintPacer_) paintPacer_->SetStreaming(false);
    if (auto* n = qobject_cast<QSocketNotifier*>(portWatch_)) n->setEnabled(false);
#ifdef Q_OS_WIN
    if (auto* n = qobject_cast<QWinEventNotifier*>(portWatch_)) n->setEnabled(false);
#endif
    // The device only while the port is the window's; the worker's calls
    // keep a device's watch out of their way by themselves.
    if (portWatch_ && !runner_->Busy() && !runner_->PortWorkPending()) ComPort.ArmDataSignal(false);
}

// Bytes wait: the next tick shows them. Until the timer stops again the
// signal stays off, so that a stream wakes the window once a tick at most.
void TMainForm::PortDataArrived() {
    StopPortWatch();
    if (!TerminalBox->isHidden() && !LiBoTimer->isActive()) LiBoTimer->start();
}

void TMainForm::TerminalButtonClick() {
    if (CommandRuns()) return;
    // The terminal's own rate, no parity.
    ShowPanel(TerminalBox, TerminalButton);
    LaberBox->clear();
    LaberBox->setFocus();
    StartApplication(true);  // the chip's program starts from its beginning
}

// Takes effect at every change by the user, also while a rate is typed.
void TMainForm::LaberBaudComboChange() {
    if (CommandRuns()) return;
    LaberDelay = kFocusDelayTicks;
    const int32_t rate = ExtractNumber(LaberBaudCombo->Text());
    StopPortWatch();  // a new rate opens the port anew
    IniRec.LaberBaud = rate;
    LaberBox->clear();
    // The re-open at the new rate and the restart, on the runner's worker;
    // typing a rate does that once for the rate typed when the port is slow.
    // The parity stays as it is.
    const int32_t reset = IniRec.ResetNum;
    const int32_t boot = IniRec.BootNum;
    struct State {
        bool opened = false;
        int32_t port = 0;
    };
    auto after = std::make_shared<State>();
    runner_->Post(
        [this, rate, reset, boot, after] {
            ComPort.SetBaud(rate);
            ::StartApplication(ComPort, reset, boot);
            *after = {ComPort.Opened(), ComPort.Port()};
        },
        [this, rate, after] { ShowIfPortClosed(after->opened, after->port, rate); }, kTerminalRate);
    // The header, and the count-down to the focus.
    if (!TerminalBox->isHidden() && !LiBoTimer->isActive()) LiBoTimer->start();
}

void TMainForm::LaberBoxKeyDown(int& key, Qt::KeyboardModifiers shift) {
    if (CommandRuns()) return;
    if (!(shift & Qt::ControlModifier) || key != Qt::Key_Insert) return;
    // Every selected line preceded by CR LF; nothing selected gives "".
    QString text;
    for (int i = 0; i < LaberBox->count(); ++i) {
        QListWidgetItem* item = LaberBox->item(i);
        if (item->isSelected()) text += "\r\n" + item->text();
    }
    QGuiApplication::clipboard()->setText(text);
    key = 0;
}

void TMainForm::LaberBoxKeyPress(int& ch) {
    if (CommandRuns()) return;
    if (ch == 1) {  // Ctrl+A
        LaberBox->selectAll();
        ch = 0;
        return;
    }
    // A character goes out as its byte in the terminal's code page,
    // Windows-1252, as a Windows list box sends it: 0..255 as they are
    // (apart from the 27 characters 0x80..0x9F stand for), "€" as 0x80. One
    // the code page lacks is not sent; no encoding of it would mean
    // anything to the chip.
    const int byte = ch < 0 ? -1 : Cp1252ByteOf(uint32_t(ch));
    if (byte >= 0) {
        std::vector<uint8_t> bytes{uint8_t(byte)};
        if (byte == 13) bytes.push_back(10);
        // In order with the other port work; a server that stopped reading
        // holds the worker, not the window.
        runner_->Post([this, bytes] {
            for (uint8_t b : bytes) ComPort.WriteB(b);
        });
    }
    LaberBox->clearSelection();
}

void TMainForm::OnLiBoTimer() {
    // The port belongs to the running command or the port work.
    if (runner_->Busy() || runner_->PortWorkPending()) return;
    if (TerminalBox->isHidden()) return;  // bytes wait in the port's queue

    if (LaberBox->count() > kMaxLines)
        LaberBox->model()->removeRows(0, LaberBox->count() - kMaxLines);

    if (LaberDelay > 0 && --LaberDelay == 0) LaberBox->setFocus();

    if (LaberBox->count() == 0) {
        LaberBox->addItem(QString::fromStdString("Terminal " + Dec(ComPort.Baud()) + " baud"));
        LaberBox->addItem(QString());
    }

    // A bounded share per tick: a flood waits for the next ones.
    if (TerminalTake(ComPort, rxBytes_) > 0) {
        QListWidgetItem* last = LaberBox->item(LaberBox->count() - 1);
        std::string line = last->text().toStdString();
        std::vector<std::string> completed;
        TerminalFeed(line, rxBytes_.data(), rxBytes_.size(), completed);
        for (const std::string& done : completed) {
            last->setText(QString::fromStdString(done));
            last = new QListWidgetItem(LaberBox);
        }
        last->setText(QString::fromStdString(line));

        // The growing line is the current one and in view; the selection stays.
        LaberBox->setCurrentItem(last, QItemSelectionModel::NoUpdate);
        LaberBox->scrollToItem(last);
    }
    // Bytes at every tick: the window is drawn at most every kPaintMs.
    if (!paintPacer_) paintPacer_ = new PaintPacer(this, kPaintMs);
    paintPacer_->SetStreaming(!rxBytes_.empty());

    // Nothing left for the next tick: sleep until bytes come.
    if (LaberDelay == 0 && LaberBox->count() <= kMaxLines && ComPort.InCount() == 0 && WatchPort())
        LiBoTimer->stop();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched != LaberBox || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* k = static_cast<QKeyEvent*>(event);
    int key = k->key();
    LaberBoxKeyDown(key, k->modifiers());
    if (key == 0) return true;
    // Tab moves the focus on, as in any list; it is no character here.
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) return false;

    // The characters that the key types, as Windows would type them, also
    // where the platform sends other text or none (Ctrl+letter).
    const std::vector<int> chars = TerminalKeyChars(k->key(), k->modifiers(), k->text());
    bool swallow = false;
    for (int ch : chars) {
        LaberBoxKeyPress(ch);
        if (ch == 0) swallow = true;
    }
    // A list box here has no copy of its own: Ctrl+C is the byte 3 for the
    // chip, not a copy of the current line over the clipboard.
    if (k->matches(QKeySequence::Copy)) swallow = true;
    return swallow;
}
