// A process named so that another can tell later whether that very process
// still runs: its id alone is reused, so its start time and the boot go
// with it.
#include "core/common/process_mark.h"

#include <QProcess>
#include <gtest/gtest.h>

#include "support/hang_guard.h"

namespace zelo::common {
namespace {

TEST(ProcessMarkTest, AMarkNamesOnlyTheProcessThatStillRuns) {
  const ProcessMark self = ProcessMark::self();
  ASSERT_EQ(ProcessMark::parse(self.name_part()), self) << self.name_part().toStdString();
  EXPECT_TRUE(self.still_running());

  QProcess child;
  // Sleeps far longer than the test takes; if an assertion returns early, the QProcess destructor
  // kills it.
  child.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(child.waitForStarted(static_cast<int>(test::kHangGuard.count() * 1000)));
  const std::optional<ProcessMark> other = ProcessMark::of(child.processId());
  ASSERT_TRUE(other);
  const QStringList parts = other->name_part().split(QLatin1Char('-'));
  ASSERT_EQ(parts.size(), 3);
  const qulonglong ticks = parts[1].toULongLong();
  // Each false case changes one field and keeps the other two, so that field alone must decide:
  // p12-3-ab would become p12-4-ab, still a well-formed mark that parses.
  const struct {
    const char* why;
    QString part;
    bool running;
  } cases[] = {
      {"the child as it runs", other->name_part(), true},
      {"its id, started at another time (a reused id)",
       QStringLiteral("%1-%2-%3").arg(parts[0]).arg(ticks + 1).arg(parts[2]), false},
      {"its id and start, on another boot",
       QStringLiteral("%1-%2-%3").arg(parts[0], parts[1], parts[2] == QLatin1String("00000000") ? "11111111" : "00000000"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::optional<ProcessMark> mark = ProcessMark::parse(c.part);
    ASSERT_TRUE(mark) << c.part.toStdString();
    EXPECT_EQ(mark->still_running(), c.running);
  }
  // kill() only sends the signal; waitForFinished() also reaps the child, so its id no longer
  // names even a zombie.
  child.kill();
  ASSERT_TRUE(child.waitForFinished(static_cast<int>(test::kHangGuard.count() * 1000)));
  EXPECT_FALSE(other->still_running()) << "ended";
  // A finished QProcess reports id 0, so this asks for a mark of 0 and must get none.
  EXPECT_FALSE(ProcessMark::of(child.processId()).has_value());
}

TEST(ProcessMarkTest, OtherNamePartsAreNoMarks) {
  // The near misses each break one rule of the form: an id of zero or beyond 32 bits, a start that
  // is no number, upper-case or nine hex digits, another first letter, a field too few or too
  // many.
  for (const char* part : {"", "1b2c3d4e-5f6a", "p0-1-abcd", "p12-x-abcd", "p12-3", "p12-3-ABCD", "p12-3-abcdabcd0",
                           "p99999999999-1-ab", "q12-3-ab", "p12-3-ab-extra"}) {
    SCOPED_TRACE(part);
    EXPECT_FALSE(ProcessMark::parse(QString::fromLatin1(part)).has_value());
  }
}

}  // namespace
}  // namespace zelo::common
