// The form description of TMainForm: every control with its name, place,
// size, anchors, text, hint and initial state. Places are client pixels at
// 96 dpi, scaled to the screen by S().
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "gui/Anchoring.h"
#include "gui/AppStyle.h"
#include "gui/FixedRowDelegate.h"
#include "gui/TerminalLineDelegate.h"
#include "gui/VclComboBox.h"
#include "gui/VclEdit.h"
#include "gui/VclFileDialog.h"
#include "gui/VclRadioGroup.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"

namespace {

const QStringList kLineItems = {"aus", "DTR hi", "DTR lo", "RTS hi", "RTS lo"};

template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

}  // namespace

void TMainForm::CreateControls() {
    const QSize clientDesign(592, 350);
    auto scaled = [this](int x, int y, int w, int h) { return QRect(S(x), S(y), S(w), S(h)); };
    auto keeper = [this](QWidget* parent, int w, int h) {
        return new AnchorKeeper(parent, QSize(S(w), S(h)));
    };
    auto button = [](QWidget* parent, const char* name, const QString& text) {
        return Named(new QPushButton(text, parent), name);
    };
    auto groupBox = [](QWidget* parent, const char* name, const QString& text) {
        return Named(new QGroupBox(text, parent), name);
    };

    resize(S(clientDesign.width()), S(clientDesign.height()));
    AnchorKeeper* form = keeper(this, clientDesign.width(), clientDesign.height());

    // --- the four panels, stacked at the same place -----------------------
    ChipSetupPanel = groupBox(this, "ChipSetupPanel", "ChipSetupPanel");
    form->Place(ChipSetupPanel, scaled(1, 1, 455, 272), akTopLeft);
    TerminalBox = groupBox(this, "TerminalBox", "Terminal");
    form->Place(TerminalBox, scaled(0, 3, 458, 272), akAll);
    PortSetupPanel = groupBox(this, "PortSetupPanel", "Hardware Setup");
    form->Place(PortSetupPanel, scaled(1, 1, 457, 274), akAll);
    MainPanel = groupBox(this, "MainPanel", "Programmierung");
    form->Place(MainPanel, scaled(1, 1, 457, 272), akAll);
    ChipSetupPanel->hide();
    TerminalBox->hide();
    PortSetupPanel->hide();

    // --- right-hand column --------------------------------------------------
    PortSetupButton = button(this, "PortSetupButton", "Port Setup");
    form->Place(PortSetupButton, scaled(464, 7, 121, 33), akTopRight);
    ChipSetupButton = button(this, "ChipSetupButton", "Chip Setup");
    form->Place(ChipSetupButton, scaled(464, 47, 121, 33), akTopRight);
    ProgButton = button(this, "ProgButton", "Programmierung");
    form->Place(ProgButton, scaled(464, 86, 121, 33), akTopRight);
    LaberBaudBox = groupBox(this, "LaberBaudBox", "Baud für Terminal");
    LaberBaudBox->setToolTip(
        "Baudrate für das Terminal. Kann anders als die für's Programmieren sein");
    form->Place(LaberBaudBox, scaled(464, 125, 121, 49), akTopRight);
    LaberBaudBox->hide();
    LaberBaudCombo = Named(new VclComboBox(LaberBaudBox), "LaberBaudCombo");
    LaberBaudCombo->setGeometry(scaled(3, 20, 115, 21));
    TerminalButton = button(this, "TerminalButton", "Terminal-Fenster");
    TerminalButton->setFont(FontPx(UiFontFamily(), 11));
    form->Place(TerminalButton, scaled(464, 184, 121, 33), akTopRight);

    // --- bottom: chip line and status bar ---------------------------------
    ChipAnzeige = Named(new VclEdit(this), "ChipAnzeige");
    ChipAnzeige->setReadOnly(true);
    ChipAnzeige->setFont(FontPx(UiFontFamily(), 13));
    ChipAnzeige->SetColor(QColor(192, 220, 192));
    ChipAnzeige->setFixedHeight(S(23));
    form->Place(ChipAnzeige, scaled(0, 291, 584, 23), akLeft | akRight | akBottom);

    StaBar = Named(new VclStatusBar(this), "StaBar");
    StaBar->setFont(FontPx(UiFontFamily(), 13));
    StaBar->SetText("...pause");
    form->Place(StaBar, scaled(0, 320, 592, 30), akLeft | akRight | akBottom);

    // --- ChipSetupPanel ------------------------------------------------------
    ChipTypCombo = Named(new VclComboBox(ChipSetupPanel), "ChipTypCombo");
    ChipTypCombo->setGeometry(scaled(8, 18, 433, 21));
    ChipTypCombo->setToolTip("alle in \"targets.cfi\" enthaltenen Einträge");
    ChipTypCombo->setMaxVisibleItems(20);
    TestChipButton = button(ChipSetupPanel, "TestChipButton", "Teste Verbindung + Chip");
    TestChipButton->setGeometry(scaled(8, 45, 161, 25));
    LiBox = Named(new QListWidget(ChipSetupPanel), "LiBox");
    LiBox->setGeometry(scaled(9, 76, 160, 193));
    LiBox->setToolTip("Antwort des Bootladers auf CMD und ID Anfragen");
    LiBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LiBox->setUniformItemSizes(true);
    LiBox->setItemDelegate(new FixedRowDelegate(S(13), LiBox));
    NachProgRadio = Named(new VclRadioGroup("Verhalten nach Programmierung",
                                            {"im Bootlader bleiben", "Applikation starten"},
                                            ChipSetupPanel),
                          "NachProgRadio");
    NachProgRadio->setGeometry(scaled(175, 62, 218, 61));
    NachProgRadio->SetItemIndex(1);
    NachProgRadio->setToolTip(
        "ob nach Programmierung und Verify der Usercode gestartet werden soll");
    EraRadio = Named(new VclRadioGroup("Lösch-Modus",
                                       {"nur löschen (Bulk)", "normal: entsperren+löschen (Bulk)",
                                        "nur löschen (pageweise)",
                                        "entsperren+löschen (pageweise)"},
                                       ChipSetupPanel),
                     "EraRadio");
    EraRadio->setGeometry(scaled(175, 128, 218, 105));
    EraRadio->SetItemIndex(1);

    // --- TerminalBox -----------------------------------------------------------
    LaberBox = Named(new QListWidget(TerminalBox), "LaberBox");
    LaberBox->setFont(FontPx(FixedFontFamily(), 11));
    LaberBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LaberBox->setUniformItemSizes(true);
    LaberBox->setItemDelegate(new TerminalLineDelegate(S(14), LaberBox));
    LaberBox->setToolTip("CTRL-A zum Markieren, CTRL-INS zum Kopieren");
    keeper(TerminalBox, 458, 272)->Place(LaberBox, scaled(2, 15, 454, 255), akAll);

    // --- PortSetupPanel ----------------------------------------------------------
    PortBox = groupBox(PortSetupPanel, "PortBox", "Port");
    PortBox->setGeometry(scaled(8, 16, 113, 233));
    PortComboBox = Named(new VclComboBox(PortBox), "PortComboBox");
    PortComboBox->setGeometry(scaled(8, 16, 97, 21));
    PortComboBox->setToolTip("serielle Schnittstelle auswählen");
    ComAktuButton = button(PortBox, "ComAktuButton", "aktualisieren");
    ComAktuButton->setGeometry(scaled(13, 49, 97, 25));
    ComAktuButton->setToolTip("Portliste aktualisieren");
    CbCOMScan = Named(new QCheckBox("COM's scannen", PortBox), "CbCOMScan");
    CbCOMScan->setGeometry(scaled(8, 80, 97, 25));
    CbCOMScan->setToolTip(
        "ob beim Aktualisieren die Ports auf Vorhandensein gescannt werden sollen");
    BaudrateBox = Named(new VclComboBox(PortBox), "BaudrateBox");
    BaudrateBox->setGeometry(scaled(13, 128, 97, 21));
    BaudrateBox->setToolTip("Baudrate für das Programmieren");

    ChipresetRadio =
        Named(new VclRadioGroup("Chip Reset", kLineItems, PortSetupPanel), "ChipresetRadio");
    ChipresetRadio->setGeometry(scaled(128, 16, 113, 113));
    ChipresetRadio->SetItemIndex(1);
    ChipresetRadio->setToolTip("ob und welche Signale für den Chip-Reset benutzt werden sollen");
    BootmodeRadio =
        Named(new VclRadioGroup("Boot Mode", kLineItems, PortSetupPanel), "BootmodeRadio");
    BootmodeRadio->setGeometry(scaled(256, 16, 113, 113));
    BootmodeRadio->SetItemIndex(4);
    BootmodeRadio->setToolTip(
        "ob und welche Signale für das Booten in den Botlader benutzt werden sollen");

    GroupBox1 = groupBox(PortSetupPanel, "GroupBox1", "Test Reset");
    GroupBox1->setGeometry(scaled(128, 136, 113, 81));
    Reset_ein_Button = button(GroupBox1, "Reset_ein_Button", "Reset ein");
    Reset_ein_Button->setGeometry(scaled(8, 16, 97, 25));
    Reset_aus_Button = button(GroupBox1, "Reset_aus_Button", "Reset aus");
    Reset_aus_Button->setGeometry(scaled(8, 48, 97, 25));
    GroupBox2 = groupBox(PortSetupPanel, "GroupBox2", "Test Bootmode");
    GroupBox2->setGeometry(scaled(256, 136, 113, 81));
    Bootlader_Button = button(GroupBox2, "Bootlader_Button", "zum Bootlader");
    Bootlader_Button->setGeometry(scaled(8, 16, 97, 25));
    Normal_Button = button(GroupBox2, "Normal_Button", "Normal-Start");
    Normal_Button->setGeometry(scaled(8, 48, 97, 25));

    // --- MainPanel -----------------------------------------------------------------
    GroupBox3 = groupBox(MainPanel, "GroupBox3", "Konfigurationsdatei");
    GroupBox3->setGeometry(scaled(9, 17, 369, 41));
    KonfigDateiEdit = Named(new VclEdit(GroupBox3), "KonfigDateiEdit");
    KonfigDateiEdit->setGeometry(scaled(8, 16, 313, 21));
    KonfigLadeButton = button(GroupBox3, "KonfigLadeButton", "...");
    KonfigLadeButton->setGeometry(scaled(328, 16, 33, 20));
    Label1 = Named(new QLabel("Hexfile", MainPanel), "Label1");
    Label1->setGeometry(scaled(17, 65, 33, 13));
    Label1->adjustSize();  // a label sizes itself to its text
    Label1->move(S(17), S(65));
    HexDateiEdit = Named(new VclEdit(MainPanel), "HexDateiEdit");
    HexDateiEdit->setGeometry(scaled(17, 81, 313, 21));
    HexLadeButton = button(MainPanel, "HexLadeButton", "...");
    HexLadeButton->setGeometry(scaled(337, 81, 33, 20));
    LeertestButton = button(MainPanel, "LeertestButton", "Leertest");
    LeertestButton->setGeometry(scaled(9, 113, 97, 25));
    EraseAllButton = button(MainPanel, "EraseAllButton", "alles Löschen");
    EraseAllButton->setGeometry(scaled(9, 144, 97, 25));
    ProgStartButton = button(MainPanel, "ProgStartButton", "Programmieren");
    ProgStartButton->setGeometry(scaled(9, 175, 97, 25));
    VerifyButton = button(MainPanel, "VerifyButton", "Verifizieren");
    VerifyButton->setGeometry(scaled(9, 206, 97, 25));
    AusleseButton = button(MainPanel, "AusleseButton", "Chip auslesen");
    AusleseButton->setGeometry(scaled(9, 237, 97, 25));
    VerifyCheckBox = Named(new QCheckBox("Verify auch bei AUTO", MainPanel), "VerifyCheckBox");
    VerifyCheckBox->setGeometry(scaled(112, 208, 153, 22));
    VerifyCheckBox->setChecked(true);
    AusleseBisEdit = Named(new VclEdit(MainPanel), "AusleseBisEdit");
    AusleseBisEdit->setGeometry(scaled(112, 239, 153, 21));
    AutoButton = button(MainPanel, "AutoButton", "AUTO");
    AutoButton->setGeometry(scaled(352, 134, 89, 73));

    // --- components without a place --------------------------------------------------
    KonfigOpenDialog = new VclFileDialog(
        VclFileDialog::OpenDialog, "Brennwerk Konfiguration (*.cfp)|*.cfp|alle Dateien (*.*)|*.*",
        "cfp", this);
    KonfigOpenDialog->setObjectName("KonfigOpenDialog");
    HexOpenDialog = new VclFileDialog(VclFileDialog::OpenDialog,
                                      "Intel Hexfile (*.hex)|*.hex|Motorola Hexfile (*.s19)|*.s19|"
                                      "Binärfile (*.bin)|*.bin|ELF-Datei (*.elf;*.axf;*.out)|*.elf;*.axf;*.out|"
                                      "alle Dateien (*.*)|*.*",
                                      "hex", this);
    HexOpenDialog->setObjectName("HexOpenDialog");
    BinSaveDialog = new VclFileDialog(VclFileDialog::SaveDialog,
                                      "Binärdatei (*.bin)|*.bin|alle Dateien (*.*)|*.*", "bin", this);
    BinSaveDialog->setObjectName("BinSaveDialog");

    LiBoTimer = new QTimer(this);
    LiBoTimer->setObjectName("LiBoTimer");
    LiBoTimer->setInterval(5);
    // A coarse 5 ms timer wakes the loop more often than it fires; the
    // precise one halves what an idle window costs.
    LiBoTimer->setTimerType(Qt::PreciseTimer);
}

void TMainForm::WireEvents() {
    for (VclComboBox* c : {ChipTypCombo, PortComboBox, BaudrateBox})
        connect(c, &VclComboBox::Change, this, &TMainForm::HWChanged);
    connect(HexDateiEdit, &VclEdit::Change, this, &TMainForm::HWChanged);
    connect(ChipresetRadio, &VclRadioGroup::Click, this, &TMainForm::HWChanged);
    connect(BootmodeRadio, &VclRadioGroup::Click, this, &TMainForm::HWChanged);
    connect(NachProgRadio, &VclRadioGroup::Click, this, &TMainForm::NachProgRadioClick);
    connect(EraRadio, &VclRadioGroup::Click, this, &TMainForm::EraRadioClick);
    connect(LaberBaudCombo, &VclComboBox::Change, this, &TMainForm::LaberBaudComboChange);
    connect(AusleseBisEdit, &VclEdit::Click, this, &TMainForm::AusleseBisEditClick);

    const std::pair<QPushButton*, void (TMainForm::*)()> clicks[] = {
        {PortSetupButton, &TMainForm::PortSetupButtonClick},
        {ChipSetupButton, &TMainForm::ChipSetupButtonClick},
        {ProgButton, &TMainForm::ProgButtonClick},
        {TerminalButton, &TMainForm::TerminalButtonClick},
        {TestChipButton, &TMainForm::TestChipButtonClick},
        {LeertestButton, &TMainForm::LeertestButtonClick},
        {EraseAllButton, &TMainForm::EraseAllButtonClick},
        {ProgStartButton, &TMainForm::ProgStartButtonClick},
        {VerifyButton, &TMainForm::VerifyButtonClick},
        {AusleseButton, &TMainForm::AusleseButtonClick},
        {AutoButton, &TMainForm::AutoButtonClick},
        {KonfigLadeButton, &TMainForm::KonfigLadeButtonClick},
        {HexLadeButton, &TMainForm::HexLadeButtonClick},
        {ComAktuButton, &TMainForm::ComAktuButtonClick},
        {Reset_ein_Button, &TMainForm::Reset_ein_ButtonClick},
        {Reset_aus_Button, &TMainForm::Reset_aus_ButtonClick},
        {Bootlader_Button, &TMainForm::Bootlader_ButtonClick},
        {Normal_Button, &TMainForm::Normal_ButtonClick},
    };
    for (const auto& [b, handler] : clicks) connect(b, &QPushButton::clicked, this, handler);

    connect(LiBoTimer, &QTimer::timeout, this, &TMainForm::OnLiBoTimer);
    LaberBox->installEventFilter(this);
}
