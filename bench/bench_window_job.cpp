// The window's "Programmieren" and "Verifizieren" on a real port, timed from
// the click to the final text, for bench/window-vs-cli.sh. Not a Google
// Benchmark: the script alternates these runs with brennwerk-cli's and
// compares medians.
//   bench_window_job FOLDER
// FOLDER holds default.cfp (naming the port and the firmware file) and
// ports/COM<n>; it stands in for the executable's folder. Prints
//   program_ms N
//   verify_ms N
// and the two final texts; exits 1 when either command did not succeed.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdio>
#include <string>

#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"
#include "platform/Paths.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_window_job FOLDER\n");
        return 2;
    }
    QApplication app(argc, argv);
    platform::SetExecutableDirForTesting(std::string(argv[1]) + "/");
    TMainForm w({});
    w.show();
    QApplication::processEvents();

    QElapsedTimer t;
    t.start();
    w.ProgStartButton->click();
    const qint64 programMs = t.elapsed();
    const std::string programText = w.StaBar->Text();
    t.restart();
    w.VerifyButton->click();
    const qint64 verifyMs = t.elapsed();
    const std::string verifyText = w.StaBar->Text();

    std::printf("program_ms %lld\nverify_ms %lld\n", (long long)programMs, (long long)verifyMs);
    std::printf("program: %s\nverify: %s\n", programText.c_str(), verifyText.c_str());
    const bool ok = programText.rfind("..ende", 0) == 0 && verifyText.rfind("..ende", 0) == 0;
    platform::SetExecutableDirForTesting("");
    return ok ? 0 : 1;
}
