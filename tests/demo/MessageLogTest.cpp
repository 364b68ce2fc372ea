#include "core/LogQueue.h"
#include "window/LogPane.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Print, then take what it left pending: the entry exactly as the pane will get it.
std::string Printed(LogQueue& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Printed(LogQueue& log, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    log.VPrint(format, arguments);
    va_end(arguments);
    return log.TakePending();
}

std::string Entry(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Entry(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string entry = LogQueue::FormatEntry(format, arguments);
    va_end(arguments);
    return entry;
}

TEST(MessageLogTest, EntriesAreCutAndTheirLineBreaksNormalised)
{
    LogQueue log;
    const std::string shorter(49999, 'x');
    const std::string limit(50000, 'y');
    const std::string longer(70000, 'z');
    const std::string manyBreaks(60000, '\n');
    std::string crlfCut(49999, 'a');
    crlfCut += "\r\n";  // the cut falls between CR and LF

    struct Case {
        const char* Name;
        std::string Actual;
        std::string Expected;
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    const Case cases[] = {
        {"one short of the limit", Printed(log, "%s", shorter.c_str()), shorter + "\r\n"},
        {"exactly the limit", Printed(log, "%s", limit.c_str()), limit + "...<cut>\r\n"},
        {"beyond the limit", Printed(log, "%s", longer.c_str()), std::string(50000, 'z') + "...<cut>\r\n"},
        {"limit of line feeds", Printed(log, "%s", manyBreaks.c_str()),
         [] {
             std::string expected;
             for (int i = 0; i < 50000; ++i)
                 expected += "\r\n";
             return expected + "...<cut>\r\n";
         }()},
        {"cut between CR and LF", Printed(log, "%s", crlfCut.c_str()),
         std::string(49999, 'a') + "...<cut>\r\n"},
        {"CR LF stays one pair", Printed(log, "%s", "A\r\nB"), "A\r\nB\r\n"},
        {"lone CR is dropped", Printed(log, "%s", "A\rB"), "AB\r\n"},
        {"LF becomes CR LF", Printed(log, "%s", "A\nB"), "A\r\nB\r\n"},
        {"format ending in a line break", Printed(log, "Stop Listening.\r\n"), "Stop Listening.\r\n\r\n"},
        {"empty format", Printed(log, ""), "\r\n"},
        {"argument is not a format", Printed(log, "%s", "%n%s%d"), "%n%s%d\r\n"},
        {"conversions", Printed(log, "Client %X (%s) %d", 0x1Au, "1.2.3.4", -5), "Client 1A (1.2.3.4) -5\r\n"},
        {"FormatEntry gives the same", Entry("%s", "A\rB\nC"), "AB\r\nC\r\n"},
    };
#pragma GCC diagnostic pop
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Actual.size(), c.Expected.size());
        EXPECT_TRUE(c.Actual == c.Expected);
    }
    EXPECT_EQ(log.TakePending(), "");
}

TEST(MessageLogTest, ThreadedPrintsArriveWholeAndInOrder)
{
    constexpr int EntriesPerThread = 10000;
    LogQueue log;
    LogPane consumer(log);
    QPlainTextEdit pane;
    std::atomic<int> running{2};
    auto printer = [&](char name) {
        const std::string payload(60, name);
        for (int i = 0; i < EntriesPerThread; ++i)
            log.Print("%c %05d %s\n%s", name, i, payload.c_str(), payload.c_str());
        --running;
    };
    std::thread first(printer, 'A');
    std::thread second(printer, 'B');
    // The user-interface side flushes while both threads print.
    while (running.load() > 0)
        consumer.Flush(pane);
    first.join();
    second.join();
    // A flush takes what fits into its time slice; flush until nothing is left.
    for (int length = -1; length != pane.document()->characterCount();) {
        length = pane.document()->characterCount();
        consumer.Flush(pane);
    }

    const QStringList lines = pane.toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 2 * 2 * EntriesPerThread + 1);
    EXPECT_TRUE(lines.back().isEmpty());
    int next[2] = {0, 0};
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
        const std::string head = lines[i].toStdString();
        const std::string tail = lines[i + 1].toStdString();
        ASSERT_EQ(head.size(), 8u + 60u) << "entry at line " << i << ": " << head;
        const char name = head[0];
        ASSERT_TRUE(name == 'A' || name == 'B') << head;
        char expected[16];
        std::snprintf(expected, sizeof expected, "%c %05d ", name, next[name - 'A']++);
        ASSERT_EQ(head.substr(0, 8), expected);
        ASSERT_EQ(head.substr(8), std::string(60, name));
        ASSERT_EQ(tail, std::string(60, name));
    }
    EXPECT_EQ(next[0], EntriesPerThread);
    EXPECT_EQ(next[1], EntriesPerThread);
}

// A shown pane, small enough that a few dozen lines scroll.
TEST(MessageLogTest, ThreadedPrintWaitsForAFlushWhenTooMuchIsPending)
{
    LogQueue log;
    LogPane consumer(log);
    QPlainTextEdit pane;
    const std::string line(1000, 'w');
    std::atomic<int> printed{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            log.Print("%s", line.c_str());
            ++printed;
        }
    });
    // Nobody flushes: the print that takes the pending text beyond the limit does not
    // return, so the worker completes the prints that fit and no more.
    const int stalled = int(LogQueue::PendingLimit / (line.size() + 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return printed.load() >= stalled; }, 30000)) << printed.load();
    QTest::qWait(100);
    EXPECT_EQ(printed.load(), stalled) << "waits while nothing is taken";

    log.Print("%s", "the owner's thread never waits");
    consumer.Flush(pane);
    EXPECT_TRUE(QTest::qWaitFor([&] { return printed.load() > stalled; }, 5000)) << "a flush lets it go on";

    log.AllowWaiting(false);  // as when the window closes: no more waiting at all
    const int before = printed.load();
    EXPECT_TRUE(QTest::qWaitFor([&] { return printed.load() > before + 5000; }, 5000));
    stop = true;
    worker.join();
}

// A consumer on its own thread, as the terminal's writer: it gets every entry of a printing
// thread that outruns it, in order, and its wait ends once stopped and drained.
TEST(MessageLogTest, AWaitingConsumerGetsEveryEntryUntilStopped)
{
    LogQueue log;
    constexpr int Entries = 200000;
    std::string received;
    std::thread consumer([&] {
        for (std::string text; !(text = log.WaitAndTakePending()).empty();)
            received += text;
    });
    std::thread printer([&] {
        for (int i = 0; i < Entries; ++i)
            log.Print("entry %d", i);
    });
    printer.join();
    log.StopWaitingForPending();
    consumer.join();

    std::string expected;
    for (int i = 0; i < Entries; ++i)
        expected += "entry " + std::to_string(i) + "\r\n";
    EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(log.WaitAndTakePending(), "") << "a stopped wait does not block";
}

class MessageLogPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Pane.resize(240, 120);
        Pane.setLineWrapMode(QPlainTextEdit::NoWrap);
        Pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Pane));
    }

    QScrollBar& Scroll() { return *Pane.verticalScrollBar(); }

    LogQueue Log;
    LogPane Consumer{Log};
    QPlainTextEdit Pane;
};

TEST_F(MessageLogPaneTest, FlushAppendsAtTheEndWithTheCaretThere)
{
    Pane.setFocus();
    QTest::keyClicks(&Pane, "typed");
    QTest::keyClick(&Pane, Qt::Key_Return);
    QTest::keyClicks(&Pane, "more");
    ASSERT_EQ(Pane.toPlainText(), "typed\nmore");

    Log.Print("First %d", 1);
    Log.Print("Second\nline");
    Consumer.Flush(Pane);
    EXPECT_EQ(Pane.toPlainText(), "typed\nmoreFirst 1\nSecond\nline\n");
    EXPECT_EQ(Pane.blockCount(), 5);  // one CR LF is one line break
    // A flush is not an edit of the user's: undo does not take entries back.
    QTest::keyClick(&Pane, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Pane.toPlainText(), "typed\nmoreFirst 1\nSecond\nline\n");

    for (int i = 0; i < 100; ++i)
        Log.Print("Entry %d", i);
    // The user scrolls back and selects text before the next flush.
    QTextCursor selection = Pane.textCursor();
    selection.setPosition(1);
    selection.setPosition(4, QTextCursor::KeepAnchor);
    Pane.setTextCursor(selection);
    Scroll().setValue(0);
    Consumer.Flush(Pane);

    const QString text = Pane.toPlainText();
    EXPECT_TRUE(text.startsWith("typed\nmoreFirst 1\nSecond\nline\nEntry 0\n"));
    EXPECT_TRUE(text.endsWith("Entry 98\nEntry 99\n"));
    EXPECT_FALSE(Pane.textCursor().hasSelection());
    EXPECT_EQ(Pane.textCursor().position(), text.size());
    // Scrolled from the top to the caret, which is the newest entry's end.
    EXPECT_GT(Scroll().value(), Scroll().maximum() / 2);
    EXPECT_TRUE(Pane.viewport()->rect().contains(Pane.cursorRect()));
}

TEST_F(MessageLogPaneTest, FlushWithNothingPendingLeavesThePaneAlone)
{
    for (int i = 0; i < 100; ++i)
        Log.Print("Entry %d", i);
    Consumer.Flush(Pane);
    const QString text = Pane.toPlainText();

    QTextCursor selection = Pane.textCursor();
    selection.setPosition(8);
    selection.setPosition(20, QTextCursor::KeepAnchor);
    Pane.setTextCursor(selection);
    Scroll().setValue(3);

    Consumer.Flush(Pane);
    Consumer.Flush(Pane);
    EXPECT_EQ(Pane.toPlainText(), text);
    EXPECT_EQ(Pane.textCursor().anchor(), 8);
    EXPECT_EQ(Pane.textCursor().position(), 20);
    EXPECT_EQ(Scroll().value(), 3);
}

TEST_F(MessageLogPaneTest, ClearKeepsPendingEntriesForTheNextFlush)
{
    Log.Print("Old");
    Consumer.Flush(Pane);
    Log.Print("Pending 1");
    Log.Print("Pending 2");

    LogPane::Clear(Pane);
    EXPECT_EQ(Pane.toPlainText(), "");

    Consumer.Flush(Pane);
    EXPECT_EQ(Pane.toPlainText(), "Pending 1\nPending 2\n");
}

TEST_F(MessageLogPaneTest, PaneLimitDropsTheOldestWholeLines)
{
    constexpr qsizetype Limit = 100;
    Consumer.SetPaneLimit(Limit);
    auto expectNewestLines = [&](int last) {
        const QString text = Pane.toPlainText();
        EXPECT_LE(text.size(), Limit);
        // Whole lines only, consecutive and ending with the newest one.
        const QStringList lines = text.split(u'\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines.back().isEmpty());
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(lines[i], QString("Line %1").arg(last - (lines.size() - 2) + i, 3, 10, QChar('0')));
        // No room was left unused for a further whole line of 9 characters.
        EXPECT_GT(text.size() + 9, Limit);
    };

    // Lines of 9 characters in the pane, flushed a few at a time.
    int line = 0;
    for (int flush = 0; flush < 20; ++flush) {
        for (int i = 0; i < 3; ++i, ++line)
            Log.Print("Line %03d", line);
        Consumer.Flush(Pane);
    }
    SCOPED_TRACE("small batches");
    expectNewestLines(line - 1);

    // One batch larger than the whole limit.
    for (int i = 0; i < 50; ++i, ++line)
        Log.Print("Line %03d", line);
    Consumer.Flush(Pane);
    SCOPED_TRACE("one large batch");
    expectNewestLines(line - 1);
    EXPECT_FALSE(Pane.textCursor().hasSelection());
    EXPECT_EQ(Pane.textCursor().position(), Pane.toPlainText().size());

    // A newest line longer than the limit stays whole, alone.
    const std::string wide(150, 'w');
    Log.Print("%s", wide.c_str());
    Consumer.Flush(Pane);
    EXPECT_EQ(Pane.toPlainText(), QString::fromStdString(wide + "\n"));
    Log.Print("Line %03d", line);
    Consumer.Flush(Pane);
    EXPECT_EQ(Pane.toPlainText(), QString("Line %1\n").arg(line, 3, 10, QChar('0')));
}

TEST_F(MessageLogPaneTest, PaneLimitAlsoDropsTypedLines)
{
    Consumer.SetPaneLimit(30);
    Pane.setPlainText("typed line one\ntyped line two\n");
    Log.Print("Entry");
    Consumer.Flush(Pane);
    EXPECT_EQ(Pane.toPlainText(), "typed line two\nEntry\n");
}

// A pane that takes only the newest part ends exactly as one that was given every entry,
// however much a printing thread (which never waits for it) sent before the flush; what the
// user typed stays where it was until it falls off the top.
TEST_F(MessageLogPaneTest, NewestPartEndsAsIfEveryEntryHadBeenShown)
{
    using Printer = void (*)(LogQueue& log, int i);
    struct Case {
        const char* Name;
        int Entries;
        qsizetype CharacterLimit;
        qsizetype LineLimit;
        Printer PrintEntry;
    };
    const Case cases[] = {
        {"few entries: the typed text stays", 20, 5000, 300, [](LogQueue& log, int i) { log.Print("Entry %06d", i); }},
        {"characters limit", 60000, 5000, 100000,
         [](LogQueue& log, int i) { log.Print("Entry %06d and some more text", i); }},
        {"lines limit", 60000, 1000000, 300, [](LogQueue& log, int i) { log.Print("Entry %06d", i); }},
        {"bare line feeds", 60000, 5000, 300, [](LogQueue& log, int) { log.Print("\n\n\n"); }},
        {"several lines an entry, UTF-8", 60000, 3000, 400,
         [](LogQueue& log, int i) { log.Print("Entr\xc3\xa9" "e %06d\n\xe2\x82\xac\nend", i); }},
        {"a line longer than the limit", 2000, 50, 300,
         [](LogQueue& log, int i) { log.Print("Entry %06d is longer than the pane's whole limit", i); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LogQueue everyLog;
        LogPane every(everyLog, LogDelivery::EveryEntry);
        QPlainTextEdit everyPane;
        LogQueue newestLog;
        LogPane newest(newestLog, LogDelivery::NewestPart);
        QPlainTextEdit newestPane;
        for (auto [consumer, pane] : {std::pair{&every, &everyPane}, std::pair{&newest, &newestPane}}) {
            consumer->SetPaneLimit(c.CharacterLimit);
            consumer->SetLineLimit(c.LineLimit);
            pane->setPlainText("typed\nby the user");
        }
        // The reference gets every entry, flushed now and then.
        for (int i = 0; i < c.Entries; ++i) {
            c.PrintEntry(everyLog, i);
            if (i % 5000 == 0)
                every.Flush(everyPane);
        }
        std::thread printer([&] {
            for (int i = 0; i < c.Entries; ++i)
                c.PrintEntry(newestLog, i);
        });
        printer.join();  // it did not wait for the pane
        for (int ticks = 0; ticks < 1000 && every.LinesShown() != newest.LinesShown(); ++ticks) {
            every.Flush(everyPane);
            newest.Flush(newestPane);
        }
        for (int i = 0; i < 3; ++i) {  // and what one flush's time left over
            every.Flush(everyPane);
            newest.Flush(newestPane);
        }
        EXPECT_EQ(newest.LinesShown(), every.LinesShown());
        EXPECT_TRUE(newestPane.toPlainText() == everyPane.toPlainText())
            << newestPane.toPlainText().size() << " vs " << everyPane.toPlainText().size() << " characters, "
            << newestPane.blockCount() << " vs " << everyPane.blockCount() << " lines";
        EXPECT_LE(newestPane.blockCount(), c.LineLimit + 1);
        EXPECT_EQ(newestPane.textCursor().position(), newestPane.toPlainText().size());
        if (c.Entries < 100) {
            EXPECT_TRUE(newestPane.toPlainText().startsWith("typed\nby the userEntry 000000\n"));
        }
    }
}

// A flush inserts a bounded slice at a time and stops at its time budget; over the ticks
// that follow a flood the pane fills up to its limits again.
TEST_F(MessageLogPaneTest, NewestPartFillsThePaneOverSeveralTicks)
{
    LogQueue log;
    LogPane consumer(log, LogDelivery::NewestPart);
    for (int i = 0; i < 400000; ++i)
        log.Print("Entry %06d", i);
    consumer.Flush(Pane);
    const int first = Pane.blockCount();
    EXPECT_LT(first, LogPane::DefaultLineLimit) << "one tick inserts a bounded amount";
    for (int ticks = 0; ticks < 1000 && consumer.LinesShown() < 400000; ++ticks)
        consumer.Flush(Pane);
    EXPECT_EQ(consumer.LinesShown(), 400000u);
    EXPECT_EQ(Pane.blockCount(), LogPane::DefaultLineLimit + 1);
    EXPECT_TRUE(Pane.toPlainText().endsWith("Entry 399999\n"));
    EXPECT_TRUE(Pane.toPlainText().startsWith(QString("Entry %1\n").arg(400000 - LogPane::DefaultLineLimit)));
}

}  // namespace
