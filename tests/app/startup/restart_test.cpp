// The real application's run (app_probe: app/app_main.h with hooks that
// trace its lock and drive its restart) on one application folder:
// - ten restarts in a row through the restart function and the real process
//   starter (the road Clear All Data ends on): every new window comes up,
//   and the folder's lock passes from each process to the next, never held
//   by two at once;
// - a lock file that is no lock is set aside, named in the window, and the
//   lock taken;
// - a lock file of another machine is taken over only when the user agrees;
//   declined, the start ends saying how to remove it, the file untouched.
//
// Waits poll the probe's trace and the process state with an upper bound;
// none is a sleep standing in for an event.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QThread>
#include <algorithm>
#include <functional>
#include <set>
#include <gtest/gtest.h>
#include <map>
#include <memory>

#include "core/config/app_instance_lock.h"
#include "support/hang_guard.h"
#include "support/process_table.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "app_home.h"

namespace {

using zelo::test::TempDir;

using zelo::test::kGuardMs;
using zelo::test::poll_until;

// The folder of a user whose last project has no chat (no start-up
// question waits for an answer).
void prepare_home(const TempDir& home, const TempDir& project) {
  zelo::test::prepare_app_home(home, project);
  project.write("a.txt", "a");
}

struct Event {
  QString what;
  qint64 pid;
};

// The trace's events in the order they happened (each process appends).
std::vector<Event> events_of(const QString& trace) {
  QFile file(trace);
  std::vector<Event> events;
  if (!file.open(QIODevice::ReadOnly)) return events;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw);
    const int space = line.lastIndexOf(u' ');
    if (space <= 0) continue;
    events.push_back({line.left(space), line.mid(space + 1).toLongLong()});
  }
  return events;
}

int count_of(const std::vector<Event>& events, const QString& what) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.what == what; }));
}


class ProbeRun {
 public:
  ProbeRun(const TempDir& home, const QString& trace, int restarts, bool answer_yes = false,
           const QString& hold = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZELO_HOME", home.path());
    env.insert("ZELO_PROBE_TRACE", trace);
    env.insert("ZELO_PROBE_RESTARTS", QString::number(restarts));
    env.insert("ZELO_PROBE_ANSWER", answer_yes ? "yes" : "no");
    if (!hold.isEmpty()) env.insert("ZELO_PROBE_HOLD", hold);
    process_.setProcessEnvironment(env);
    process_.start(QStringLiteral(ZELO_APP_PROBE), QStringList());
  }
  ~ProbeRun() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(kGuardMs);
    }
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
};

// Starts that find the folder held by a copy that is still starting (its
// socket does not listen yet, as when many copies start at once) keep
// asking: once it listens each is told its window was brought forward, and
// none waits on a box.
TEST(Restart, StartsThatFindTheHolderStillStartingAreBroughtForwardWithoutABox) {
  TempDir home;
  TempDir project;
  TempDir traces;
  prepare_home(home, project);
  const QString trace = traces.file("trace");
  const QString hold = traces.file("hold");
  ProbeRun holder(home, trace, 0, false, hold);
  ASSERT_TRUE(holder.process().waitForStarted(kGuardMs));
  ASSERT_TRUE(poll_until([&] { return count_of(events_of(trace), "taken") == 1; }, kGuardMs));
  constexpr int kLater = 3;
  std::vector<std::unique_ptr<ProbeRun>> later;
  for (int i = 0; i < kLater; ++i) later.push_back(std::make_unique<ProbeRun>(home, trace, 0));
  // Each has asked and had no answer.
  const auto unanswered = [&] {
    std::set<qint64> pids;
    for (const Event& e : events_of(trace)) {
      if (e.what == "unanswered") pids.insert(e.pid);
    }
    return static_cast<int>(pids.size());
  };
  ASSERT_TRUE(poll_until([&] { return unanswered() == kLater; }, kGuardMs));
  traces.write("hold", "go");
  const auto ended = [&] {
    const std::vector<Event> now = events_of(trace);
    return std::count_if(now.begin(), now.end(), [](const Event& e) { return e.what.startsWith("ended "); });
  };
  ASSERT_TRUE(poll_until([&] { return ended() == kLater; }, kGuardMs));
  for (const Event& e : events_of(trace)) {
    EXPECT_FALSE(e.what.startsWith("box ")) << e.what.toStdString();
    if (e.what.startsWith("ended ")) {
      EXPECT_TRUE(e.what.contains("its window was brought forward")) << e.what.toStdString();
    }
  }
  for (auto& run : later) EXPECT_TRUE(run->process().waitForFinished(kGuardMs));
  // The holder shows its window, closes it and lets go.
  ASSERT_TRUE(poll_until([&] { return count_of(events_of(trace), "letting go") == 1; }, kGuardMs));
}

TEST(Restart, TenRestartsInARowEachComeBackAndNeverTwoCopiesAtOnce) {
  TempDir home;
  TempDir project;
  TempDir traces;
  prepare_home(home, project);
  const QString trace = traces.file("trace");
  constexpr int kRestarts = 10;
  ProbeRun run(home, trace, kRestarts);
  ASSERT_TRUE(run.process().waitForStarted(kGuardMs));
  // Each start and shutdown of a sanitized build takes seconds on a busy
  // machine; the bound only catches a restart that never comes back.
  // A start that ends without its window (the folder still held) ends the
  // wait at once.
  const auto over = [&] {
    const std::vector<Event> now = events_of(trace);
    return count_of(now, "letting go") == kRestarts + 1 ||
           std::any_of(now.begin(), now.end(), [](const Event& e) { return e.what.startsWith("ended "); });
  };
  const bool all_ended = poll_until(over, (kRestarts + 1) * kGuardMs) && count_of(events_of(trace), "letting go") ==
                                                                            kRestarts + 1;
  const std::vector<Event> events = events_of(trace);
  QStringList shown;
  for (const Event& e : events) shown << QStringLiteral("%1 %2").arg(e.what).arg(e.pid);
  ASSERT_TRUE(all_ended) << shown.join(u'\n').toStdString();
  EXPECT_EQ(count_of(events, "shown"), kRestarts + 1) << "every new window came up";
  EXPECT_EQ(count_of(events, "restarting"), kRestarts);

  // The lock passes on: taken, shown, let go, then the next takes it.
  std::vector<qint64> holders;
  qint64 holding = 0;
  for (const Event& e : events) {
    if (e.what == "taken") {
      EXPECT_EQ(holding, 0) << "process " << e.pid << " took the folder while " << holding << " held it";
      holding = e.pid;
      holders.push_back(e.pid);
    } else if (e.what == "letting go") {
      EXPECT_EQ(holding, e.pid);
      holding = 0;
    } else if (e.what == "shown" || e.what == "restarting") {
      EXPECT_EQ(holding, e.pid) << "a window runs only while its process holds the folder";
    }
  }
  EXPECT_EQ(holders.size(), static_cast<size_t>(kRestarts + 1));
  EXPECT_EQ(std::set<qint64>(holders.begin(), holders.end()).size(), holders.size()) << "a new process each time";
  ASSERT_TRUE(run.process().waitForFinished(kGuardMs));
  EXPECT_EQ(run.process().exitCode(), 0);
  // The last copy traces "letting go" before it removes the lock file and
  // ends: what it leaves is looked at once it has ended.
  ASSERT_FALSE(holders.empty());
  const auto last = static_cast<pid_t>(holders.back());
  ASSERT_TRUE(poll_until([&] { return zelo::test::process_ended(last); }, kGuardMs))
      << "the last copy " << last << " never ended";
  EXPECT_FALSE(home.exists(zelo::config::kInstanceLockFileName)) << "let go at the end";
  EXPECT_EQ(QDir(home.file("write_journal")).entryList(QDir::Files), QStringList()) << "nothing left to sweep";
}

TEST(Restart, ALockFileThatIsNoLockIsSetAsideNamedInTheWindowAndTheLockTaken) {
  TempDir home;
  TempDir project;
  TempDir traces;
  prepare_home(home, project);
  const QByteArray garbage("\x00\x17not a lock at all\xff", 20);
  home.write(zelo::config::kInstanceLockFileName, garbage);
  const QString trace = traces.file("trace");
  ProbeRun run(home, trace, 0);
  ASSERT_TRUE(run.process().waitForStarted(kGuardMs));
  ASSERT_TRUE(run.process().waitForFinished(3 * kGuardMs));
  EXPECT_EQ(run.process().exitCode(), 0);
  const std::vector<Event> events = events_of(trace);
  EXPECT_EQ(count_of(events, "taken"), 1);
  EXPECT_EQ(count_of(events, "shown"), 1);
  const QStringList set_aside =
      QDir(home.path()).entryList({QStringLiteral("instance.lock.unreadable-*")}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(set_aside.size(), 1);
  EXPECT_EQ(home.read(set_aside[0]), garbage) << "kept byte for byte";
  bool named = false;
  for (const Event& e : events)
    named = named || (e.what.startsWith(QStringLiteral("box Damaged files set aside: ")) &&
                      e.what.contains(home.file(zelo::config::kInstanceLockFileName) +
                                      QStringLiteral(" could not be read (it is not a lock file)")) &&
                      e.what.contains(set_aside[0]));
  EXPECT_TRUE(named) << "the window names it";
}

TEST(Restart, ALockOfAnotherMachineIsTakenOverOnlyWhenTheUserAgrees) {
  TempDir home;
  TempDir project;
  TempDir traces;
  prepare_home(home, project);
  const QByteArray foreign = QStringLiteral("27576\nZelo AI Agent\nold-laptop\n0123456789abcdef0123456789abcdef\n%1\n")
                                 .arg(QString::fromLatin1(QSysInfo::bootUniqueId()))
                                 .toUtf8();
  home.write(zelo::config::kInstanceLockFileName, foreign);
  const QString lock = home.file(zelo::config::kInstanceLockFileName);
  {
    SCOPED_TRACE("declined");
    const QString trace = traces.file("declined");
    ProbeRun run(home, trace, 0, /*answer_yes=*/false);
    ASSERT_TRUE(run.process().waitForFinished(3 * kGuardMs));
    EXPECT_EQ(run.process().exitCode(), 0);
    const std::vector<Event> events = events_of(trace);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events[0].what.startsWith(QStringLiteral("asked Application folder locked by another computer: ")));
    EXPECT_TRUE(events[0].what.contains(QStringLiteral("%1 names process 27576 on the machine \"old-laptop\"").arg(lock)));
    EXPECT_TRUE(events[0].what.contains(QStringLiteral("You can also delete %1 yourself").arg(lock)));
    EXPECT_EQ(count_of(events, "taken"), 0);
    EXPECT_EQ(count_of(events, "ended " + QStringLiteral("The application folder %1 is locked by process 27576 on the "
                                                         "machine \"old-laptop\" (%2), and the lock was not taken "
                                                         "over, so this start ends. End Zelo AI Agent there, or, if it "
                                                         "does not run there any more, delete %2 or take the lock over "
                                                         "at the next start.")
                                             .arg(home.path(), lock)),
              1);
    const QString said = QString::fromUtf8(run.process().readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("delete %1 or take the lock over at the next start").arg(lock)))
        << said.toStdString();
    EXPECT_EQ(home.read(zelo::config::kInstanceLockFileName), foreign) << "untouched";
    EXPECT_FALSE(home.exists("logs/app.log")) << "nothing written in the folder";
  }
  {
    SCOPED_TRACE("agreed");
    const QString trace = traces.file("agreed");
    ProbeRun run(home, trace, 0, /*answer_yes=*/true);
    ASSERT_TRUE(run.process().waitForFinished(3 * kGuardMs));
    EXPECT_EQ(run.process().exitCode(), 0);
    const std::vector<Event> events = events_of(trace);
    EXPECT_EQ(count_of(events, "taken"), 1);
    EXPECT_EQ(count_of(events, "shown"), 1);
    EXPECT_FALSE(home.exists(zelo::config::kInstanceLockFileName)) << "taken over, and let go at the end";
  }
}

}  // namespace
