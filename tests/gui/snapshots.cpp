// Saves a picture of the window with each of its four panels, and one of
// the window enlarged, into the folder given as the argument. Runs on a
// scratch folder with a fake serial port, so no settings or ports are
// touched.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <cstdio>

#include "gui/AppStyle.h"
#include "gui/mainwindow.h"
#include "platform/Paths.h"
#include "tests/support/FakeSerial.h"
#include "tests/support/TempDir.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ApplyDesktopStyle(app);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    if (!QDir(out).exists()) {
        std::fprintf(stderr, "gui_snapshots: no folder %s\n", qPrintable(out));
        return 1;
    }
    const TempDir scratch("brennwerk-snapshots-");
    platform::SetExecutableDirForTesting(scratch.Name());
    QFile::copy(BRENNWERK_SOURCE_DIR_TARGETS, QString::fromStdString(scratch.File("targets.cfi")));
    FakeSerial fake;
    TMainForm w({});
    // Sample rows, to see the lists' row heights and fonts.
    w.LiBox->addItems({"Bootlader Version 2.2", "00 Get Commands", "01 Get Laderversion",
                       "02 Get Chip ID", "11 Read Memory", "Opts:22 00 00 ", "Chip ID: 0410"});
    w.LaberBox->addItems({"Terminal 9600 baud", "Brennwerk virtual chip", "echo: äöü 123"});
    w.show();
    const struct {
        QPushButton* button;
        const char* file;
    } panels[] = {{w.ProgButton, "main.png"},
                  {w.ChipSetupButton, "chipsetup.png"},
                  {w.PortSetupButton, "portsetup.png"},
                  {w.TerminalButton, "terminal.png"}};
    // Only what was really written is reported as saved.
    int failed = 0;
    auto save = [&](const char* file) {
        const QString path = QDir(out).filePath(file);
        if (!w.grab().save(path)) {
            std::fprintf(stderr, "gui_snapshots: cannot write %s\n", qPrintable(path));
            ++failed;
        }
    };
    for (const auto& p : panels) {
        p.button->click();
        app.processEvents();
        save(p.file);
    }
    w.ProgButton->click();
    w.resize(w.width() + 200, w.height() + 120);
    app.processEvents();
    save("enlarged.png");
    if (failed != 0) return 1;
    std::printf("saved to %s\n", qPrintable(out));
    return 0;
}
