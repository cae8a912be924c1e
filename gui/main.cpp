// Program entry: the application, its style and its one window.
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>
#include <string>
#include <vector>

#include "gui/AppStyle.h"
#include "gui/mainwindow.h"
#include "platform/ConsoleIO.h"
#include "platform/Paths.h"

namespace {

// Ctrl+C, a logout or a kill closes the window the ordinary way, so the chip
// is restarted and the settings are saved as if the user had closed it.
void CloseOnTerminate(QWidget& window) {
    const int wakeUp = platform::WakeOnStopSignals();
    if (wakeUp < 0) return;
    auto* notifier = new QSocketNotifier(wakeUp, QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        platform::TakeStopWakeUps();
        window.close();
    });
}

}  // namespace

int main(int argc, char** argv) {
    platform::PrepareRuntimeDir();  // before Qt looks for it
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    ApplyDesktopStyle(app);
    // Installed, the menu entry and its icon belong to this window; from the
    // build folder there is no theme icon and the window simply has none.
    QGuiApplication::setDesktopFileName("brennwerk");
    QApplication::setWindowIcon(QIcon::fromTheme("brennwerk"));
    // The window speaks German; so should Qt's own dialogs and buttons.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::German), "qtbase", "_",
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);
    InstallDesktopBeep();
    // Qt's list holds the arguments as given, also on Windows where argv is
    // in the ANSI code page; the program takes file names in UTF-8.
    std::vector<std::string> args;
    const QStringList given = QCoreApplication::arguments();
    for (int i = 1; i < given.size(); ++i) args.push_back(given[i].toStdString());
    TMainForm MainForm(args);
    CloseOnTerminate(MainForm);
    MainForm.show();
    return app.exec();
}
