// Saves a picture of the real main window: varnholt-screenshot [--hex | --tls | --connections] FILE.png
// Waits for the first timer tick, so that the start-up lines are in the log pane. With
// --hex the window listens on a free loopback port with the hex view on, a peer sends it a
// few binary bytes and the window answers, so that both dumps are in the picture. With
// --tls it listens in Telnet mode with TLS, and openssl s_client sends it a line. With
// --connections it listens in Telnet mode, four peers send it lines at their own pace and
// the picture is of the connections window, its traffic chart on and one row selected.
#include "window/DemoDialog.h"
#include "window/TrafficChart.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A loopback port that was free a moment ago; 0 when none could be found.
uint16_t FreePort()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    const bool found = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (probe >= 0)
        close(probe);
    return found ? ntohs(address.sin_port) : 0;
}

// A peer that connects to the port and sends bytes; -1 when it cannot.
int SendingPeer(uint16_t port, const char* bytes, size_t length)
{
    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    if (peer < 0 || connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        send(peer, bytes, length, MSG_NOSIGNAL) != ssize_t(length)) {
        if (peer >= 0)
            close(peer);
        return -1;
    }
    return peer;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const bool hex = argc == 3 && std::strcmp(argv[1], "--hex") == 0;
    const bool tls = argc == 3 && std::strcmp(argv[1], "--tls") == 0;
    const bool connections = argc == 3 && std::strcmp(argv[1], "--connections") == 0;
    if (argc != 2 && !hex && !tls && !connections) {
        std::fprintf(stderr, "usage: %s [--hex | --tls | --connections] FILE.png\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[argc - 1]);

    DemoDialog dialog;
    int result = 1;
    int peer = -1;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    const auto* pane = dialog.findChild<QPlainTextEdit*>(QStringLiteral("LogEdit"));
    const auto paneHas = [pane](const char* text) { return pane->toPlainText().contains(QString::fromLatin1(text)); };
    QProcess tlsClient;
    std::vector<int> peers;
    uint32_t lines = 0;
    QTimer traffic;  // each peer's lines, the first fastest
    QObject::connect(&traffic, &QTimer::timeout, &dialog, [&] {
        ++lines;
        for (size_t i = 0; i < peers.size(); ++i) {
            if (lines % (i + 1) != 0)
                continue;
            const std::string line = "line " + std::to_string(lines) + " of peer " + std::to_string(i + 1) +
                                     std::string(64 * (peers.size() - i), '.') + "\r\n";
            send(peers[i], line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    });
    ConnectionsView& view = dialog.ConnectionsWindow();
    enum class Step { Start, Received, Sent } step = Step::Start;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        bool ready = pane != nullptr && !pane->document()->isEmpty();
        if (ready && hex) {
            if (step == Step::Start) {
                StartRequest request;
                request.Port = FreePort();
                request.Listen = true;
                request.HexView = true;
                dialog.ApplyStartRequest(request);
                static const char Bytes[] = "Hello\0\r\xff\x80\x9f\nWorld\x01";
                peer = SendingPeer(uint16_t(*request.Port), Bytes, sizeof Bytes - 1);
                step = Step::Received;
            }
            if (step == Step::Received && paneHas("|.|") &&
                dialog.findChild<QComboBox*>(QStringLiteral("RecipientList"))->count() > 0) {
                dialog.findChild<QLineEdit*>(QStringLiteral("TextEdit"))->setText(QStringLiteral("Hi there\\n"));
                dialog.findChild<QPushButton*>(QStringLiteral("SendButton"))->click();
                step = Step::Sent;
            }
            ready = step == Step::Sent && paneHas("|Hi there.|");
        }
        if (ready && tls) {
            if (step == Step::Start) {
                StartRequest request;
                request.Mode = DemoMode::Telnet;
                request.Port = FreePort();
                request.Listen = true;
                request.Tls.Enabled = true;  // a certificate of its own, made now
                dialog.ApplyStartRequest(request);
                tlsClient.start(QStringLiteral("openssl"),
                                {QStringLiteral("s_client"), QStringLiteral("-quiet"), QStringLiteral("-connect"),
                                 QStringLiteral("127.0.0.1:%1").arg(*request.Port)});
                tlsClient.write("Hello over TLS\n");
                step = Step::Received;
            }
            if (step == Step::Received && paneHas("Received entire line: 'Hello over TLS'") &&
                dialog.findChild<QComboBox*>(QStringLiteral("RecipientList"))->count() > 0) {
                dialog.findChild<QLineEdit*>(QStringLiteral("TextEdit"))->setText(QStringLiteral("Hi there\\n"));
                dialog.findChild<QPushButton*>(QStringLiteral("SendButton"))->click();
                step = Step::Sent;
            }
            ready = step == Step::Sent && paneHas("Sending 9 Bytes");
        }
        if (ready && connections) {
            if (step == Step::Start) {
                StartRequest request;
                request.Mode = DemoMode::Telnet;
                request.Port = FreePort();
                request.Listen = true;
                dialog.ApplyStartRequest(request);
                for (int i = 0; i < 4; ++i)
                    peers.push_back(SendingPeer(uint16_t(*request.Port), "hello\r\n", 7));
                traffic.start(100);
                dialog.ShowConnectionsAction().setChecked(true);
                view.ChartSwitch().setChecked(true);
                view.resize(1120, 560);
                step = Step::Received;
            }
            if (step == Step::Received && view.Table().model()->rowCount() == 4) {
                view.Table().selectRow(0);
                dialog.findChild<QLineEdit*>(QStringLiteral("TextEdit"))->setText(QStringLiteral("Hi there\\r\\n"));
                dialog.findChild<QPushButton*>(QStringLiteral("SendButton"))->click();
                step = Step::Sent;
            }
            ready = step == Step::Sent && view.Chart() != nullptr && view.Chart()->SamplesTaken() >= 12;
        }
        if (!ready && waited.elapsed() < (hex || tls || connections ? 30000 : 5000))
            return;
        poll.stop();
        QWidget& shown = connections ? static_cast<QWidget&>(view) : dialog;
        if (!ready)
            std::fprintf(stderr, "the log pane did not show what it should\n");
        else if (!shown.grab().save(file, "PNG"))
            std::fprintf(stderr, "cannot write %s\n", argv[argc - 1]);
        else
            result = 0;
        dialog.reject();
    });
    poll.start(100);
    dialog.exec();
    if (peer >= 0)
        close(peer);
    for (int each : peers)
        if (each >= 0)
            close(each);
    tlsClient.kill();
    tlsClient.waitForFinished();
    return result;
}
