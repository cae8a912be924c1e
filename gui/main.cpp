// Program entry: the application, its style and its one window.
#include <QApplication>
#include <string>
#include <vector>

#include "gui/AppStyle.h"
#include "gui/mainwindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    ApplyDesktopStyle(app);
    InstallDesktopBeep();
    const std::vector<std::string> args(argv + 1, argv + argc);
    TMainForm MainForm(args);
    MainForm.show();
    return app.exec();
}
