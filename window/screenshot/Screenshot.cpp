// Saves a picture of the real main window: varnholt-screenshot FILE.png
// Waits for the first timer tick, so that the start-up lines are in the log pane.
#include "window/DemoDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);

    DemoDialog dialog;
    int result = 1;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    const auto* pane = dialog.findChild<QPlainTextEdit*>(QStringLiteral("LogEdit"));
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        const bool ready = pane != nullptr && !pane->document()->isEmpty();
        if (!ready && waited.elapsed() < 5000)
            return;
        poll.stop();
        if (!ready)
            std::fprintf(stderr, "the log pane stayed empty\n");
        else if (!dialog.grab().save(file, "PNG"))
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
        else
            result = 0;
        dialog.reject();
    });
    poll.start(100);
    dialog.exec();
    return result;
}
