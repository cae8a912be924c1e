// The window on a serial server that hangs, in real time and with the
// window's own grace: one that accepts and never answers, and one that
// answers the opening and then stops reading. The window's thread never
// waits for it: the window is there at once, typing a baud rate costs one
// re-open and not one a key, the status never reads "offen" for a port that
// ended up closed, and the window closes within a second.
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/IniSettings.h"
#include "gui/AppStyle.h"
#include "gui/CommandRunner.h"
#include "gui/VclComboBox.h"
#include "gui/VclStatusBar.h"
#include "gui/mainwindow.h"
#include "platform/SerialDevice.h"
#include "tests/gui/WindowFixture.h"

namespace {

// A TCP server on the loopback that holds every connection open and reads
// nothing from it (its receive buffer is small, so the client's sends soon
// stall). While `answering`, it agrees to the COM port option of a new
// connection; otherwise it never sends a byte.
class HangingServer {
public:
    explicit HangingServer(bool answer) : answering(answer) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int small = 1024;
        setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 16);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HangingServer() {
        stop_ = true;
        thread_.join();
        for (int c : conns_) close(c);
        close(listen_);
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    int Connections() const { return accepted_.load(); }
    std::atomic<bool> answering;

private:
    void Serve() {
        while (!stop_) {
            pollfd l{listen_, POLLIN, 0};
            if (poll(&l, 1, 20) <= 0) continue;
            const int c = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK);
            if (c < 0) continue;
            if (answering) {
                const uint8_t yes[] = {255, 253, 44};  // IAC DO COM-PORT-OPTION
                (void)!send(c, yes, sizeof yes, MSG_NOSIGNAL);
            }
            conns_.push_back(c);
            ++accepted_;
        }
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> conns_;
    std::thread thread_;
};

// Every text the status bar is given.
struct StatusLog {
    explicit StatusLog(TMainForm& w) {
        QObject::connect(w.StaBar, &VclStatusBar::TextSet, [this](const QString& t) { texts << t; });
    }
    QStringList texts;
};

}  // namespace

class HangingPortTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ApplyDesktopStyle(*qApp); }
    void init() { IniRec = TIniRec(); }
    // Each case ends the window, which gives up network waits for good.
    void cleanup() { platform::AbandonNetworkWaits(false); }

    // The window is there at once, each key typed into the baud rate box
    // returns at once, and the re-opens do not pile up: the one under way
    // and the one for the rate typed last.
    void aServerThatNeverAnswers() {
        HangingServer server(false);
        Scratch dir;
        QDir().mkpath(Q(dir.File("ports")));
        dir.Write("ports/COM5", {Q(server.Url())});
        dir.Write("default.cfp", {"COM     5", "HEX     fw.hex"});
        PortGrace grace;
        QElapsedTimer clock;
        clock.start();
        auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(Q(w->StaBar->Text()), QString("COM 5 (28800 Bd) öffne.."));
        StatusLog log(*w);

        w->PortSetupButton->click();
        w->BaudrateBox->setFocus();
        w->BaudrateBox->lineEdit()->selectAll();
        clock.restart();
        QTest::keyClicks(w->BaudrateBox->lineEdit(), "115200");
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(Q(w->StaBar->Text()), QString("COM 5 (115200 Bd) öffne.."));
        QTRY_VERIFY_WITH_TIMEOUT(w->Runner()->Settle(0), 10000);
        QCOMPARE(server.Connections(), 2);
        QCOMPARE(Q(w->StaBar->Text()), QString("COM 5 (115200 Bd) kein Zugriff"));
        QVERIFY(!w->ComPort.Opened());
        QCOMPARE(log.texts.filter(" offen").size(), 0);

        // Closed while an open hangs: gone within a second all the same.
        QTest::keyClick(w->BaudrateBox->lineEdit(), Qt::Key_Backspace);
        clock.restart();
        w->close();
        w.reset();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(server.Connections(), 3);
    }

    // A re-open for the terminal's rate that the server leaves unanswered:
    // the panel switch does not wait for it, and the status then says that
    // the port is closed instead of "offen". Open again on a server that
    // reads nothing, the terminal's bytes stall on the worker, and the
    // close (with its application start queued behind them) still ends
    // within a second.
    void aServerThatStopsAnsweringOrReading() {
        HangingServer server(true);
        Scratch dir;
        QDir().mkpath(Q(dir.File("ports")));
        dir.Write("ports/COM5", {Q(server.Url())});
        dir.Write("default.cfp", {"COM     5", "HEX     fw.hex"});
        PortGrace grace;
        auto w = std::make_unique<TMainForm>(std::vector<std::string>{});
        w->LiBoTimer->blockSignals(true);
        w->show();
        QTRY_COMPARE_WITH_TIMEOUT(Q(w->StaBar->Text()), QString("COM 5 (28800 Bd) offen"), 3000);

        server.answering = false;
        QElapsedTimer clock;
        clock.start();
        w->TerminalButton->click();
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w->TerminalBox->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(w->Runner()->Settle(0), 10000);
        QCOMPARE(Q(w->StaBar->Text()), QString("COM 5 (9600 Bd) kein Zugriff"));
        QVERIFY(!w->ComPort.Opened());

        server.answering = true;
        w->ProgButton->click();
        w->HWChanged();
        w->TerminalButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->Runner()->Settle(0), 10000);
        QVERIFY(w->ComPort.Opened());
        // More than TCP holds (a few MiB on the loopback), sent as a long
        // terminal session would: a send then hangs on the worker.
        int ch = 'a';
        w->LaberBoxKeyPress(ch);
        const std::vector<uint8_t> flood(8 << 20, 'x');
        TComPort& port = w->ComPort;
        w->Runner()->Post([&port, &flood] { port.WritePB(flood.data(), uint32_t(flood.size())); });
        QVERIFY(!w->Runner()->Settle(300));
        clock.restart();
        w->close();
        w.reset();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_MAIN(HangingPortTest)
#include "test_hanging_port.moc"
