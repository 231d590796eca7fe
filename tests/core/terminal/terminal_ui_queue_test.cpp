// The terminal panel's UI queue: appends joined into one insertion, handed
// out in bounded pieces, long lines broken, order kept across threads and
// kinds, everything dropped after shutdown.
#include <gtest/gtest.h>

#include <thread>

#include "core/terminal/terminal_ui_queue.h"

namespace zelo::terminal {
namespace {

using QueueKind = TerminalUiQueue::Kind;

// Everything the queue hands out, appends joined, as "kind:text" items.
QStringList drain(TerminalUiQueue& queue, qsizetype max_chars = 1 << 20) {
  QStringList out;
  while (auto m = queue.take(max_chars)) {
    switch (m->kind) {
      case QueueKind::Append: out << QStringLiteral("append:") + m->text; break;
      case QueueKind::Clear: out << QStringLiteral("clear:"); break;
      case QueueKind::Status: out << QStringLiteral("status:%1").arg(m->running); break;
      case QueueKind::ShowApproval: out << QStringLiteral("show:") + m->text; break;
      case QueueKind::HideApproval: out << QStringLiteral("hide:"); break;
    }
  }
  return out;
}

TEST(TerminalUiQueue, ConsecutiveAppendsComeAsOneInsertionAndOtherMessagesKeepTheirPlace) {
  TerminalUiQueue queue;
  queue.append("echo hi\n", TerminalOutputType::Command);
  queue.append("hi\n", TerminalOutputType::Output);
  queue.append("oops\n", TerminalOutputType::Error);
  queue.set_running_state(true);
  queue.show_approval("rm -r build");
  queue.append("after\n", TerminalOutputType::System);
  queue.clear();
  queue.hide_approval();
  EXPECT_EQ(drain(queue), (QStringList{"append:$ echo hi\nhi\nERROR: oops\n", "status:1", "show:rm -r build",
                                       "append:[SYSTEM] after\n", "clear:", "hide:"}));
  EXPECT_TRUE(queue.empty());
}

TEST(TerminalUiQueue, ALargeRunIsHandedOutInBoundedPiecesWithNothingLost) {
  TerminalUiQueue queue;
  QString expected;
  for (int i = 0; i < 1000; ++i) {
    const QString line = QStringLiteral("line %1\n").arg(i);
    queue.append(line, TerminalOutputType::Output);
    expected += line;
  }
  QString joined;
  int pieces = 0;
  while (auto m = queue.take(1000)) {
    ASSERT_EQ(m->kind, QueueKind::Append);
    EXPECT_LE(m->text.size(), 1000);
    joined += m->text;
    ++pieces;
  }
  EXPECT_EQ(joined, expected);
  EXPECT_GE(pieces, expected.size() / 1000);
}

TEST(TerminalUiQueue, PiecesNeverSplitASurrogatePair) {
  TerminalUiQueue queue;
  const QString emoji = QString::fromUtf8("😀");  // two UTF-16 units
  QString text;
  for (int i = 0; i < 50; ++i) text += QStringLiteral("a") + emoji;
  queue.append(text, TerminalOutputType::Output);
  QString joined;
  while (auto m = queue.take(4)) {
    ASSERT_FALSE(m->text.isEmpty());
    EXPECT_FALSE(m->text.at(m->text.size() - 1).isHighSurrogate()) << "piece ends inside a pair";
    EXPECT_FALSE(m->text.at(0).isLowSurrogate()) << "piece starts inside a pair";
    joined += m->text;
  }
  EXPECT_EQ(joined, text);
}

TEST(TerminalUiQueue, LinesRunningPastTheLimitAreBrokenAlsoAcrossAppendsAndAClearStartsAfresh) {
  TerminalUiQueue queue;
  const qsizetype limit = TerminalUiQueue::kLongLineLimit;
  queue.append(QString(limit - 10, 'a'), TerminalOutputType::Output);
  queue.append(QString(20, 'b') + QStringLiteral("\nshort\n"), TerminalOutputType::Output);
  const QStringList first = drain(queue);
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first[0], QStringLiteral("append:") + QString(limit - 10, 'a') + QString(10, 'b') + '\n' +
                          QString(10, 'b') + QStringLiteral("\nshort\n"));

  // A 5 MB line without a line end: no run of the box exceeds the limit.
  queue.append(QString(limit / 2, 'x'), TerminalOutputType::Output);
  queue.clear();  // the box starts empty again
  queue.append(QString(5'000'000, 'y'), TerminalOutputType::Output);
  qsizetype ys = 0;
  for (const QString& item : drain(queue, 64 * 1024)) {
    if (!item.startsWith(QLatin1String("append:y"))) continue;
    for (const QString& run : item.mid(7).split('\n')) {
      EXPECT_LE(run.size(), limit);
      ys += run.size();
    }
  }
  EXPECT_EQ(ys, 5'000'000);
}

TEST(TerminalUiQueue, ManyThreadsPutAndEachThreadsOrderIsKept) {
  TerminalUiQueue queue;
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < kLines; ++i) queue.append(QStringLiteral("%1:%2\n").arg(t).arg(i), TerminalOutputType::Output);
    });
  }
  // The UI side takes while the threads put.
  QString joined;
  auto take_some = [&] {
    while (auto m = queue.take(512)) joined += m->text;
  };
  for (int round = 0; round < 100; ++round) take_some();
  for (auto& thread : threads) thread.join();
  take_some();
  std::vector<int> next(kThreads, 0);
  const QStringList lines = joined.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), kThreads * kLines) << "nothing dropped";
  for (const QString& line : lines) {
    const int t = line.section(':', 0, 0).toInt();
    EXPECT_EQ(line.section(':', 1).toInt(), next[t]++) << "thread " << t << " out of order";
  }
}

TEST(TerminalUiQueue, AfterShutdownQueuedAndLaterMessagesAreDropped) {
  TerminalUiQueue queue;
  queue.append("before\n", TerminalOutputType::Output);
  queue.shutdown();
  queue.append("after\n", TerminalOutputType::Output);
  queue.show_approval("x");
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.take(100), std::nullopt);
  EXPECT_TRUE(queue.is_shut_down());
}

}  // namespace
}  // namespace zelo::terminal
