// Cost of one log flush of a few lines into a pane that already holds 1,000 lines, against
// one that holds 1,000,000 and one kept full at the default pane limit. A flush appends
// its text, so the ratios should stay near 1.
#include "core/LogQueue.h"
#include "window/LogPane.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int LinesPerFlush = 5;
constexpr int Flushes = 200;

QString Lines(int count)
{
    QString text;
    text.reserve(qsizetype(count) * 14);
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("Line %1\n").arg(i, 8, 10, QChar(u'0'));
    return text;
}

// Median time of one flush, in microseconds, into a pane prefilled with lines.
double MedianFlushMicroseconds(int lines, qsizetype paneLimit)
{
    LogQueue log;
    LogPane consumer(log);
    consumer.SetPaneLimit(paneLimit);
    QPlainTextEdit pane;
    pane.setLineWrapMode(QPlainTextEdit::NoWrap);
    pane.resize(600, 400);
    pane.setPlainText(Lines(lines));
    pane.show();
    QCoreApplication::processEvents();

    std::vector<double> times;
    times.reserve(Flushes);
    for (int flush = 0; flush < Flushes; ++flush) {
        for (int i = 0; i < LinesPerFlush; ++i)
            log.Print("Client %X (%s) --> FD_READ, %d bytes received", 0x1F0u + unsigned(i), "127.0.0.1", flush);
        const auto start = std::chrono::steady_clock::now();
        consumer.Flush(pane);
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // The repaint covers the visible lines only, whatever the pane holds; it runs
        // untimed so that its noise does not hide the flush's own cost.
        QCoreApplication::processEvents();
    }
    std::nth_element(times.begin(), times.begin() + Flushes / 2, times.end());
    return times[Flushes / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const double small = MedianFlushMicroseconds(1000, 64'000'000);
    const double large = MedianFlushMicroseconds(1'000'000, 64'000'000);
    // 14 characters a line: this pane stays at the limit and drops lines on every flush.
    const double full = MedianFlushMicroseconds(int(LogPane::DefaultPaneLimit / 14), LogPane::DefaultPaneLimit);
    std::printf("flush of %d lines: %.1f us into 1,000 lines, %.1f us into 1,000,000 lines (ratio %.2f), "
                "%.1f us into a full pane at the limit (ratio %.2f)\n",
                LinesPerFlush, small, large, large / small, full, full / small);
    return 0;
}
