// TMainForm: start-up, the binding of the hardware and chip controls to
// IniRec, shutdown. Each panel's handlers live in mainwindow_<panel>.cpp.
#include "gui/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Go.h"
#include "core/Inifile.h"
#include "core/Installed.h"
#include "core/LoLevel.h"
#include "core/TextUtil.h"
#include "gui/CommandRunner.h"
#include "gui/ScreenFit.h"
#include "gui/VclComboBox.h"
#include "gui/VclEdit.h"
#include "gui/VclRadioGroup.h"
#include "gui/VclStatusBar.h"
#include "platform/Beep.h"
#include "platform/Paths.h"
#include "platform/Tick.h"

const int32_t BaudRates[10] = {2400, 4800, 7200, 9600, 14400, 19200, 28800, 38400, 57600, 115200};

namespace {

const char* const kCaption = "Brennwerk:   Programmer via Bootlader Rev 1.06";

using platform::FileExists;

// Window frame assumed until the window manager tells the real one, and on
// platforms without frames: a thin border and a title bar.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 30;
constexpr int kMinOuterWidth = 598;
constexpr int kMinOuterHeight = 375;

}  // namespace

TMainForm::TMainForm(const std::vector<std::string>& args, QWidget* parent)
    : QWidget(parent), args_(args) {
    setObjectName("MainForm");
    const double dpi = logicalDpiX();
    scale_ = dpi > 0 ? dpi / 96.0 : 1.0;
    setWindowTitle(kCaption);
    CreateControls();
    runner_ = new TCommandRunner(*StaBar, ComPort, this);
    connect(runner_, &TCommandRunner::Started, this, [this] {
        focusBeforeCommand_ = focusWidget();  // also when the window is not active
        SetControlsActing(false);
    });
    connect(runner_, &TCommandRunner::Finished, this, [this] {
        SetControlsActing(true);
        if (focusBeforeCommand_ && focusBeforeCommand_->isVisible()) focusBeforeCommand_->setFocus();
        focusBeforeCommand_ = nullptr;
        if (closeWhenDone_) QTimer::singleShot(0, this, &QWidget::close);
    });
    move(S(686), S(386));
    UpdateMinimumSize();
    WireEvents();
    FormCreate();
    // LiBoTimer starts with the terminal, which is hidden at start-up.
}

// The worker ends before the port it works on goes away with the window.
TMainForm::~TMainForm() { runner_->Shutdown(TCommandRunner::kShutdownMs); }

bool TMainForm::CommandRuns() const { return runner_ && runner_->Busy(); }

std::vector<QWidget*> TMainForm::ActingControls() const {
    return {PortSetupButton, ChipSetupButton,  ProgButton,      TerminalButton,   TestChipButton,
            LeertestButton,  EraseAllButton,   ProgStartButton, VerifyButton,     AusleseButton,
            AutoButton,      KonfigLadeButton, HexLadeButton,   ComAktuButton,    Reset_ein_Button,
            Reset_aus_Button, Bootlader_Button, Normal_Button,  ChipTypCombo,     PortComboBox,
            BaudrateBox,     LaberBaudCombo,   KonfigDateiEdit, HexDateiEdit,     AusleseBisEdit,
            ChipresetRadio,  BootmodeRadio,    NachProgRadio,   EraRadio,         CbCOMScan,
            VerifyCheckBox};
}

// Disabled, the controls look unavailable, are announced so to a screen
// reader, and neither a click, a key, an accessibility action nor a click
// from the program reaches their handlers.
void TMainForm::SetControlsActing(bool acting) {
    for (QWidget* w : ActingControls()) w->setEnabled(acting);
}

int TMainForm::S(int designPixels) const { return int(designPixels * scale_ + 0.5); }

// ---------------------------------------------------------------------------
// Start-up

void TMainForm::FormCreate() {
    std::memset(ImageBuf, 0xFF, ImageSize);
    ClearIniRec();
    MyPath = platform::ExecutableDir();
    // A portable program keeps both files in MyPath; an installed one keeps
    // default.cfp in the user's folder, created here on the first start.
    const TSettingsPlaces places = FindSettingsPlaces();
    MakeSettingsFolder(places);
    // The user's own ports/COM<n> (a device, a serial server) count too.
    LookForPortsBesideSettings(places);
    homeDefault_ = places.DefaultCfp;

    ChipTypCombo->Clear();
    if (FileExists(places.TargetsCfi)) {
        std::vector<std::string> list;
        LoadTargets(places.TargetsCfi, list);
        for (const std::string& item : list) ChipTypCombo->AddItem(item);
    }
    chipTables_ = LoadChipTables(places.FamiliesCfi, places.ChipRegsCfi);

    MyDefault = homeDefault_;
    KonfigDateiEdit->SetText(MyDefault);

    PortComboBox->Clear();
    BaudrateBox->Clear();
    LaberBaudCombo->Clear();
    LaberBox->clear();
    LaberDelay = 0;

    SetStartupValues();
    IniRec.iLeft = x();
    IniRec.iTop = y();
    IniRec.iHeight = OuterHeight();
    IniRec.iWidth = OuterWidth();

    // In a folder that cannot be written both calls fail and the start-up
    // values stay in force; nothing else depends on the file being there.
    if (!FileExists(MyDefault)) WriteConfig(MyDefault);
    ReadConfig(MyDefault);
    if (IniRec.Inifilename != MyDefault && FileExists(IniRec.Inifilename)) {
        MyDefault = IniRec.Inifilename;
        ReadConfig(MyDefault);
    }
    KonfigDateiEdit->SetText(MyDefault);

    EvaluateArgument();

    ComPort.SetBaud(IniRec.BaudNum);
    BaudrateBox->SetText(Dec(IniRec.BaudNum) + " Baud");
    LaberBaudCombo->SetText(Dec(IniRec.LaberBaud) + " Baud");
    ComPort.SetPort(IniRec.ComNum);
    PortComboBox->SetText("COM " + Dec(IniRec.ComNum));
    ChipresetRadio->SetItemIndex(IniRec.ResetNum);
    BootmodeRadio->SetItemIndex(IniRec.BootNum);
    ChipTypCombo->SetText(IniRec.ChipName);
    KonfigDateiEdit->SetText(IniRec.Inifilename);
    // A firmware name makes this a change: HWChanged runs here, with the
    // controls above already filled, and opens the port.
    HexDateiEdit->SetText(IniRec.Hexfilename);
    NachProgRadio->SetItemIndex(IniRec.Appstart);
    EraRadio->SetItemIndex(IniRec.Entsperr);
    // A flash length of 0 has no last offset; show offset 0 rather than a
    // wrapped-around FFFFFFFF.
    AusleseBisEdit->SetText("bis " + Hex8(IniRec.FlashLen ? IniRec.FlashLen - 1 : 0));

    for (int32_t rate : BaudRates) {
        BaudrateBox->AddItem(Dec(rate) + " Baud");
        LaberBaudCombo->AddItem(Dec(rate) + " Baud");
    }
    // Behind HWChanged's re-open, if that ran: the port is the worker's now.
    runner_->Post([this] { ComPort.SetParity(2); });

    SetOuterGeometry(IniRec.iLeft, IniRec.iTop, IniRec.iHeight, IniRec.iWidth);
    CbCOMScan->setChecked(IniRec.iScan);
    VerifyCheckBox->setChecked(IniRec.iVerify);
    ShowChipInfo();
}

// One argument: a configuration file, or a firmware file for the commands.
// None or several: the command line is ignored.
void TMainForm::EvaluateArgument() {
    if (args_.size() != 1) return;
    const std::string& arg = args_[0];
    const std::string ext = FileExtension(arg);
    if (!FileExists(arg)) {
        platform::MessageBeep(platform::MB_ICONWARNING);
        return;
    }
    if (ext == ".cfp") {
        MyDefault = arg;
        KonfigDateiEdit->SetText(MyDefault);
        ReadConfig(arg);
        IniRec.Inifilename = arg;
        setWindowTitle(QString::fromStdString(IniRec.Inifilename + " --> " + IniRec.Hexfilename));
        return;
    }
    setWindowTitle(QString::fromStdString(arg));
    if (IsFirmwareFile(arg))
        IniRec.Hexfilename = arg;  // loaded by the commands, not now
    else
        platform::MessageBeep(platform::MB_ICONWARNING);
}

// ---------------------------------------------------------------------------
// Binding

void TMainForm::HWChanged() {
    if (CommandRuns()) return;
    const int i = ChipTypCombo->ItemIndex();
    IniRec.ComNum = ExtractNumber(PortComboBox->Text());
    IniRec.BaudNum = ExtractNumber(BaudrateBox->Text());
    IniRec.ResetNum = ChipresetRadio->ItemIndex();
    IniRec.BootNum = BootmodeRadio->ItemIndex();
    if (i >= 0 && i < TargetTableSize) {
        const TTargetRec& t = Targets[i];
        IniRec.ChipName = t.Name;
        IniRec.Flash = t.Flash;
        IniRec.FlashLen = t.FlEnde - t.Flash;  // the last offset, not the size
        IniRec.PageNum = t.PageNum;
        IniRec.PageTyp = t.PageTyp;
        AusleseBisEdit->SetText("bis " + Hex8(IniRec.FlashLen));
    }
    IniRec.Inifilename = KonfigDateiEdit->Text();
    IniRec.Hexfilename = HexDateiEdit->Text();

    // The re-open runs on the runner's worker: a port that answers at once
    // is open when this returns, one on a server that hangs keeps the
    // status at "öffne.." until it has opened or failed, and a change made
    // meanwhile replaces a re-open that has not begun yet.
    const int32_t port = IniRec.ComNum;
    const int32_t baud = IniRec.BaudNum;
    const std::string portText = "COM " + Dec(port) + " (" + Dec(baud) + " Bd)";
    const std::string opening = portText + " öffne..";
    StaBar->SetText(opening);
    auto opened = std::make_shared<bool>(false);
    runner_->Post(
        [this, port, baud, opened] {
            ComPort.Close();
            ComPort.SetPort(port);
            ComPort.SetBaud(baud);
            ComPort.SetParity(2);
            ComPort.Open();
            *opened = ComPort.Opened();
        },
        [this, portText, opening, opened] {
            // A text set since ("... geladen" of a loaded configuration, or
            // a newer change's) stays.
            if (StaBar->Text() == opening) StaBar->SetText(portText + (*opened ? " offen" : " kein Zugriff"));
        },
        kReopenPort);
    ShowChipInfo();
}

void TMainForm::PostLineSettings(int32_t baud, int32_t parity) {
    struct State {
        bool opened = false;
        int32_t port = 0, baud = 0;
    };
    auto after = std::make_shared<State>();
    runner_->Post(
        [this, baud, parity, after] {
            ComPort.SetBaud(baud);
            ComPort.SetParity(parity);
            *after = {ComPort.Opened(), ComPort.Port(), ComPort.Baud()};
        },
        [this, after] { ShowIfPortClosed(after->opened, after->port, after->baud); }, kLineSettings);
}

void TMainForm::ShowIfPortClosed(bool opened, int32_t port, int32_t baud) {
    static const std::string kOpen = " offen";
    const std::string text = StaBar->Text();
    const bool saysOpen =
        text.size() >= kOpen.size() && text.compare(text.size() - kOpen.size(), kOpen.size(), kOpen) == 0;
    if (!opened && saysOpen) StaBar->SetText("COM " + Dec(port) + " (" + Dec(baud) + " Bd) kein Zugriff");
}

void TMainForm::ShowChipInfo() {
    std::string text = IniRec.ChipName + ",  " + Dec(IniRec.PageNum);
    if (IniRec.PageTyp == 'P')
        text += " Pages";
    else if (IniRec.PageTyp == 'S')
        text += " Sectors";
    ChipAnzeige->SetText(text);
    ChipAnzeige->repaint();
}

void TMainForm::NachProgRadioClick() {
    if (CommandRuns()) return;
    IniRec.Appstart = NachProgRadio->ItemIndex();
}

void TMainForm::EraRadioClick() {
    if (CommandRuns()) return;
    IniRec.Entsperr = EraRadio->ItemIndex();
}

// On the runner's worker, with the wiring as it is now: a line change on a
// serial server that stopped reading waits there, not here.
void TMainForm::StartApplication(bool flag) {
    if (!flag || CommandRuns()) return;
    const int32_t reset = IniRec.ResetNum;
    const int32_t boot = IniRec.BootNum;
    runner_->Post([this, reset, boot] { ::StartApplication(ComPort, reset, boot); });
}

bool TMainForm::MayStartAfter(const TOutcome& outcome, bool makesFlashWhole) const {
    if (outcome.Failure == TFailure::Stopped) return false;
    return !keepInBootloader_ || (makesFlashWhole && outcome.Ok());
}

void TMainForm::NoteCommandEnd(const TOutcome& outcome, bool makesFlashWhole) {
    if (outcome.Failure == TFailure::Stopped)
        keepInBootloader_ = true;
    else if (makesFlashWhole && outcome.Ok())
        keepInBootloader_ = false;
}

// ---------------------------------------------------------------------------
// Shutdown

void TMainForm::closeEvent(QCloseEvent* event) {
    // Closing during a command stops it at its next block or wait; the
    // window then closes the ordinary way, with the port free again.
    if (runner_->Busy()) {
        runner_->RequestStop();
        closeWhenDone_ = true;
        event->ignore();
        return;
    }
    closeWhenDone_ = false;
    FormClose();
    event->accept();
}

void TMainForm::FormClose() {
    // Whatever Appstart says the chip runs its program, unless a stopped
    // command left it half done: then it stays in its bootloader.
    if (!keepInBootloader_) StartApplication(true);
    if (IniRec.Inifilename.empty()) IniRec.Inifilename = MyDefault;
    if (!FileExists(IniRec.Inifilename)) IniRec.Inifilename = homeDefault_;
    // A maximised or minimised window keeps its normal place and size, so
    // that the next start does not open it off-screen or at full size.
    QPoint pos = this->pos();
    QSize client = size();
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        const QRect normal = normalGeometry();
        if (normal.isValid()) {
            pos = normal.topLeft() - (geometry().topLeft() - this->pos());
            client = normal.size();
        }
    }
    const QSize frame = FrameExtra();
    IniRec.iLeft = pos.x();
    IniRec.iTop = pos.y();
    IniRec.iHeight = client.height() + frame.height();
    IniRec.iWidth = client.width() + frame.width();
    IniRec.iScan = CbCOMScan->isChecked();
    IniRec.iVerify = VerifyCheckBox->isChecked();
    // A folder that cannot be written leaves the old file as it was. The
    // window closes all the same; the one trace of the lost settings is a
    // line for whoever started the program.
    std::string why;
    if (!WriteConfig(IniRec.Inifilename, &why))
        std::fprintf(stderr, "Brennwerk: Einstellungen nicht gespeichert in %s: %s\n",
                     IniRec.Inifilename.c_str(), why.c_str());
}

// ---------------------------------------------------------------------------
// Geometry: the settings hold the outer size, Qt sizes the client area.

QSize TMainForm::FrameExtra() const {
    const QSize real = frameGeometry().size() - size();
    if (real.width() > 0 || real.height() > 0) return real;
    return QSize(S(kFrameWidth), S(kFrameHeight));
}

int TMainForm::OuterWidth() const { return width() + FrameExtra().width(); }
int TMainForm::OuterHeight() const { return height() + FrameExtra().height(); }

void TMainForm::UpdateMinimumSize() {
    const QSize frame = FrameExtra();
    setMinimumSize(S(kMinOuterWidth) - frame.width(), S(kMinOuterHeight) - frame.height());
}

void TMainForm::SetOuterGeometry(int left, int top, int height, int width) {
    move(left, top);
    const QSize frame = FrameExtra();
    resize(width - frame.width(), height - frame.height());  // the minimum applies
    KeepOnScreen();
    if (!frameKnown_) pendingOuter_ = QSize(OuterWidth(), OuterHeight());
}

// A place or size saved on a larger, since removed or less scaled screen
// would leave parts of the window, the panel buttons, AUTO or the status
// line, out of reach: the whole window, frame included, goes onto the screen
// that shows most of it.
void TMainForm::KeepOnScreen() {
    QList<QRect> areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) areas << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) areas << screen->availableGeometry();
    const QSize frame = FrameExtra();
    const QRect outer(pos(), size() + frame);
    const QRect fit = FitOnScreen(outer, minimumSize() + frame, areas);
    if (fit.size() != outer.size()) resize(fit.size() - frame);
    if (fit.topLeft() != outer.topLeft()) move(fit.topLeft());
}

bool TMainForm::event(QEvent* e) {
    const bool result = QWidget::event(e);
    switch (e->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            if (!frameKnown_ && frameGeometry().size() != size()) {
                // The window manager has drawn its frame: size the client so
                // that the outer size is what the settings asked for.
                frameKnown_ = true;
                UpdateMinimumSize();
                if (pendingOuter_.isValid() && windowState() == Qt::WindowNoState)
                    resize(pendingOuter_ - FrameExtra());
                pendingOuter_ = QSize();
            }
            break;
        default:
            break;
    }
    return result;
}
