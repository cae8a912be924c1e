// TMainForm: start-up, the binding of the hardware and chip controls to
// IniRec, shutdown. Each panel's handlers live in mainwindow_<panel>.cpp.
#include "gui/mainwindow.h"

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
    connect(runner_, &TCommandRunner::Finished, this, [this] {
        if (closeWhenDone_) QTimer::singleShot(0, this, &QWidget::close);
    });
    move(S(686), S(386));
    UpdateMinimumSize();
    WireEvents();
    FormCreate();
    // LiBoTimer starts with the terminal, which is hidden at start-up.
}

TMainForm::~TMainForm() = default;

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
    ComPort.SetParity(2);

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

    ComPort.Close();
    ComPort.SetPort(IniRec.ComNum);
    ComPort.SetBaud(IniRec.BaudNum);
    ComPort.SetParity(2);
    const std::string portText =
        "COM " + Dec(ComPort.Port()) + " (" + Dec(ComPort.Baud()) + " Bd)";
    ComPort.Open();
    StaBar->SetText(portText + (ComPort.Opened() ? " offen" : " kein Zugriff"));
    ShowChipInfo();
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

void TMainForm::NachProgRadioClick() { IniRec.Appstart = NachProgRadio->ItemIndex(); }

void TMainForm::EraRadioClick() { IniRec.Entsperr = EraRadio->ItemIndex(); }

void TMainForm::StartApplication(bool flag) {
    if (flag) ::StartApplication(ComPort);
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
    StartApplication(true);  // whatever Appstart says: the chip runs its program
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
