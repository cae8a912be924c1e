#pragma once
// TMainForm: the program's one window. Four panels share the left part
// (programming, chip setup, hardware setup, terminal), a column of buttons
// on the right switches between them, the chip line and the status bar run
// along the bottom. The handlers read the controls and write IniRec
// directly; the operations of the core do the work.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ChipTables.h"
#include "core/ComPort.h"
#include "core/Job.h"
#include "core/Outcome.h"

class AnchorKeeper;
class PaintPacer;
class TCommandRunner;
class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
class VclComboBox;
class VclEdit;
class VclFileDialog;
class VclRadioGroup;
class VclStatusBar;

// The baud rates offered for programming and for the terminal.
extern const int32_t BaudRates[10];

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // `args` are the command-line arguments without the program name.
    explicit TMainForm(const std::vector<std::string>& args, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The controls, in the order of the form description.
    VclStatusBar* StaBar = nullptr;
    QGroupBox* PortSetupPanel = nullptr;
    QGroupBox* PortBox = nullptr;
    VclComboBox* PortComboBox = nullptr;
    VclComboBox* BaudrateBox = nullptr;
    VclRadioGroup* ChipresetRadio = nullptr;
    VclRadioGroup* BootmodeRadio = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPushButton* Reset_ein_Button = nullptr;
    QPushButton* Reset_aus_Button = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QPushButton* Bootlader_Button = nullptr;
    QPushButton* Normal_Button = nullptr;
    QPushButton* PortSetupButton = nullptr;
    QPushButton* ChipSetupButton = nullptr;
    QGroupBox* ChipSetupPanel = nullptr;
    VclComboBox* ChipTypCombo = nullptr;
    QGroupBox* MainPanel = nullptr;
    QPushButton* ProgButton = nullptr;
    QPushButton* TestChipButton = nullptr;
    QListWidget* LiBox = nullptr;
    QPushButton* EraseAllButton = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    VclEdit* KonfigDateiEdit = nullptr;
    QPushButton* KonfigLadeButton = nullptr;
    VclFileDialog* KonfigOpenDialog = nullptr;
    QLabel* Label1 = nullptr;
    VclEdit* HexDateiEdit = nullptr;
    QPushButton* HexLadeButton = nullptr;
    VclFileDialog* HexOpenDialog = nullptr;
    QPushButton* ComAktuButton = nullptr;
    QPushButton* AusleseButton = nullptr;
    VclFileDialog* BinSaveDialog = nullptr;
    QPushButton* ProgStartButton = nullptr;
    QPushButton* VerifyButton = nullptr;
    QPushButton* LeertestButton = nullptr;
    TComPort ComPort;
    VclEdit* ChipAnzeige = nullptr;
    QPushButton* AutoButton = nullptr;
    VclRadioGroup* NachProgRadio = nullptr;
    QGroupBox* TerminalBox = nullptr;
    QPushButton* TerminalButton = nullptr;
    QListWidget* LaberBox = nullptr;
    QTimer* LiBoTimer = nullptr;
    QGroupBox* LaberBaudBox = nullptr;
    VclComboBox* LaberBaudCombo = nullptr;
    QCheckBox* CbCOMScan = nullptr;
    VclRadioGroup* EraRadio = nullptr;
    VclEdit* AusleseBisEdit = nullptr;
    QCheckBox* VerifyCheckBox = nullptr;

    // Runs the chip commands and the port work off the window's thread
    // (CommandRunner.h).
    TCommandRunner* Runner() const { return runner_; }
    // The controls that act on the chip, the port, the settings or the
    // image: disabled while a command runs. The lists, the chip line and
    // the status bar only show and stay as they are.
    std::vector<QWidget*> ActingControls() const;
    // A command was stopped and no command has made the flash whole since
    // (an erase, "Programmieren" or AUTO that succeeded): the chip then stays
    // in its bootloader, after commands and when the window closes.
    bool KeepsChipInBootloader() const { return keepInBootloader_; }

    const std::string& GetMyPath() const { return MyPath; }
    const std::string& GetMyDefault() const { return MyDefault; }
    int32_t GetLaberDelay() const { return LaberDelay; }

    // Outer size (frame included) and the factor from 96-dpi design pixels
    // to the screen's pixels.
    int OuterWidth() const;
    int OuterHeight() const;
    double Scale() const { return scale_; }
    // Client pixels for a length given at 96 dpi.
    int S(int designPixels) const;

public slots:
    void HWChanged();
    void ShowChipInfo();
    void NachProgRadioClick();
    void EraRadioClick();
    void StartApplication(bool flag);

    void ChipSetupButtonClick();
    void ProgButtonClick();
    void PortSetupButtonClick();
    void TerminalButtonClick();

    void TestChipButtonClick();
    void LeertestButtonClick();
    void EraseAllButtonClick();
    void ProgStartButtonClick();
    void VerifyButtonClick();
    void AusleseButtonClick();
    void AutoButtonClick();
    void KonfigLadeButtonClick();
    void HexLadeButtonClick();
    void AusleseBisEditClick();
    void ComAktuButtonClick();
    void Reset_ein_ButtonClick();
    void Reset_aus_ButtonClick();
    void Bootlader_ButtonClick();
    void Normal_ButtonClick();
    void LaberBaudComboChange();
    void OnLiBoTimer();

public:
    // Key handlers of the terminal list: set `key` / `ch` to 0 to swallow.
    // `key` is a Qt key code, `ch` the code of the typed character.
    void LaberBoxKeyDown(int& key, Qt::KeyboardModifiers shift);
    void LaberBoxKeyPress(int& ch);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Port work of one kind waiting in the runner's queue is replaced by
    // the newest of that kind.
    enum PortWork { kReopenPort = 1, kLineSettings, kTerminalRate };

    // True while a command runs: every handler returns at its entry then,
    // however it was reached (a queued event, an accessibility action, a
    // call from the program).
    bool CommandRuns() const;
    void SetControlsActing(bool acting);
    // The port's baud rate and parity; an open port is re-opened with them
    // on the runner's worker.
    void PostLineSettings(int32_t baud, int32_t parity);
    // After port work: a port that ended up closed is not shown as open.
    void ShowIfPortClosed(bool opened, int32_t port, int32_t baud);
    // Whether the application may start after a command that ended with
    // `outcome` (`makesFlashWhole`: erase, program, AUTO). Worker-safe: it
    // reads only what the window does not change while a command runs.
    bool MayStartAfter(const TOutcome& outcome, bool makesFlashWhole) const;
    void NoteCommandEnd(const TOutcome& outcome, bool makesFlashWhole);
    void CreateControls();  // the form description: controls, places, texts
    // The one panel switch: `button` repainted, the port's settings for the
    // panel, the other panels hidden, `panel` shown (mainwindow_panels.cpp).
    void ShowPanel(QGroupBox* panel, QPushButton* button);
    void WireEvents();
    void FormCreate();
    void FormClose();
    void EvaluateArgument();
    void SetOuterGeometry(int left, int top, int height, int width);
    QSize FrameExtra() const;
    void UpdateMinimumSize();
    void KeepOnScreen();
    // A job for one click: the chip tables, and the chip as the chip test
    // or the chosen chip type know it, so that the waits and the pages
    // follow its family (mainwindow_commands.cpp).
    TJob NewJob() const;

    std::string MyPath;
    std::string MyDefault;
    int32_t LaberDelay = 0;
    // default.cfp of this user or of this folder, and the target list to
    // load (core/Installed.h); MyPath stays the executable's folder.
    std::string homeDefault_;
    // families.cfi and chipregs.cfi, loaded at start-up beside the target list.
    TChipTables chipTables_;

    std::vector<std::string> args_;
    double scale_ = 1.0;
    // Outer size asked for before the window manager's frame was known;
    // applied again once it is, so the size does not drift between runs.
    QSize pendingOuter_;
    bool frameKnown_ = false;
    std::vector<uint8_t> rxBytes_;  // the terminal's bytes of one tick
    // The terminal sleeps until the port's data signal wakes it
    // (mainwindow_terminal.cpp): the watcher on that signal, and the port's
    // open and signal it was made for.
    bool WatchPort();
    void StopPortWatch();
    void PortDataArrived();
    QObject* portWatch_ = nullptr;
    uint32_t watchedOpen_ = 0;
    intptr_t watchedHandle_ = -1;
    // While bytes stream in at every tick, the window is drawn at most
    // every few ms (PaintPacer.h).
    PaintPacer* paintPacer_ = nullptr;
    TCommandRunner* runner_ = nullptr;
    // The window was closed while a command ran: close once it has stopped.
    bool closeWhenDone_ = false;
    bool keepInBootloader_ = false;
    // The control that had the focus when the command began, given it back.
    QPointer<QWidget> focusBeforeCommand_;
};
