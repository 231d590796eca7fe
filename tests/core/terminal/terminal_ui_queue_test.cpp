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

  // A line that ends exactly at the limit: the next character starts a new
  // line, and no empty line appears.
  queue.append(QString(limit, 'c'), TerminalOutputType::Output);
  queue.append(QStringLiteral("d\n"), TerminalOutputType::Output);
  EXPECT_EQ(drain(queue), QStringList{QStringLiteral("append:") + QString(limit, 'c') + QStringLiteral("\nd\n")});

  // A 5 MB line without a line end, handed out in pieces: no run of the box
  // exceeds the limit, also where one piece ends and the next begins.
  queue.append(QString(limit / 2, 'x'), TerminalOutputType::Output);
  queue.clear();  // the box starts empty again
  queue.append(QString(5'000'000, 'y'), TerminalOutputType::Output);
  const QStringList items = drain(queue, 64 * 1024);
  const qsizetype cleared = items.indexOf(QStringLiteral("clear:"));
  ASSERT_GE(cleared, 0);
  QString box;
  for (qsizetype i = cleared + 1; i < items.size(); ++i) box += items[i].mid(7);
  qsizetype ys = 0;
  for (const QString& run : box.split('\n')) {
    EXPECT_LE(run.size(), limit);
    ys += run.size();
  }
  EXPECT_EQ(ys, 5'000'000);
  EXPECT_EQ(box.count('\n'), 5'000'000 / limit) << "a break only where a run is full";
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

// The taker is woken when a message goes into the empty queue, once, by the
// putting thread, with no lock held (the wake may put again); never while
// messages wait, never after shutdown.
TEST(TerminalUiQueue, AMessageIntoAnEmptyQueueWakesTheTakerOnce) {
  TerminalUiQueue queue;
  std::vector<std::thread::id> wakes;
  queue.set_wake([&] {
    wakes.push_back(std::this_thread::get_id());
    EXPECT_FALSE(queue.empty()) << "the message is in before the wake";
  });
  std::thread putter([&] {
    queue.append("one\n", TerminalOutputType::Output);
    queue.append("two\n", TerminalOutputType::Output);
    queue.set_running_state(true);
  });
  putter.join();
  ASSERT_EQ(wakes.size(), 1u) << "messages waiting: no second wake";
  EXPECT_NE(wakes[0], std::this_thread::get_id()) << "woken on the putting thread";
  EXPECT_EQ(drain(queue), (QStringList{"append:one\ntwo\n", "status:1"}));

  queue.clear();
  EXPECT_EQ(wakes.size(), 2u) << "empty again: the next message wakes";
  drain(queue);
  queue.set_wake(nullptr);
  queue.append("quiet\n", TerminalOutputType::Output);
  EXPECT_EQ(wakes.size(), 2u);
  drain(queue);
  queue.set_wake([&] { wakes.push_back(std::this_thread::get_id()); });
  queue.shutdown();
  queue.append("late\n", TerminalOutputType::Output);
  EXPECT_EQ(wakes.size(), 2u) << "nothing is put after shutdown";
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
