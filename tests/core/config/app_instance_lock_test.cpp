// The one-copy lock of an application folder over real files, real flocks
// and a real local socket: a second holder is refused and told who holds
// it; a lock file nobody holds is taken over whatever it says, unless it
// names another machine; a file that is no lock is set aside and named; a
// restart's new process waits for the old one it names and for nobody
// else; a folder that refuses the file leaves the copy without the lock
// until a later try.
#include "core/config/app_instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace zelo::config {
namespace {

using State = AppInstanceLock::State;

// A lock file as a copy of the application writes it.
QByteArray lock_naming(qint64 pid, const QString& host, const QByteArray& machine_id) {
  return QStringLiteral("%1\nZelo AI Agent\n%2\n%3\n%4\n")
      .arg(pid)
      .arg(host, QString::fromLatin1(machine_id), QString::fromLatin1(QSysInfo::bootUniqueId()))
      .toUtf8();
}

qint64 pid_of_a_process_that_is_gone() {
  QProcess gone;
  gone.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  EXPECT_TRUE(gone.waitForStarted(30000));
  const qint64 pid = gone.processId();
  gone.kill();
  EXPECT_TRUE(gone.waitForFinished(30000));
  return pid;
}

TEST(AppInstanceLockTest, OneHolderPerFolderAndTheNextOnceItLetsGo) {
  zelo::test::TempDir home;
  zelo::test::TempDir other;
  auto first = std::make_unique<AppInstanceLock>(home.path());
  ASSERT_EQ(first->acquire(), State::Held);
  EXPECT_EQ(first->acquire(), State::Held) << "taken once, held";
  EXPECT_EQ(AppInstanceLock::parse_lock_file(home.read(kInstanceLockFileName)).value_or(AppInstanceLock::Holder{}).pid,
            ::getpid())
      << "the file names its holder";
  AppInstanceLock second(home.path());
  EXPECT_EQ(second.acquire(), State::HeldByOther);
  EXPECT_EQ(second.holder_pid(), ::getpid());
  EXPECT_FALSE(second.claim());
  EXPECT_TRUE(second.why_not_held().contains(QStringLiteral("process %1").arg(::getpid())));
  EXPECT_EQ(AppInstanceLock(other.path()).acquire(), State::Held) << "another folder is free";
  first.reset();
  EXPECT_FALSE(home.exists(kInstanceLockFileName)) << "released at the end";
  EXPECT_TRUE(second.claim()) << "the next once it let go";
}

// Nobody holding the lock means nobody holds the folder on this machine,
// whatever the file says: the process it names may be gone, or its number
// may be another program's now (this test's own, here), however young the
// file.
TEST(AppInstanceLockTest, ALockFileNobodyHoldsIsTakenOverWhateverItSays) {
  const struct {
    const char* why;
    qint64 pid;
  } cases[] = {
      {"its process is gone", pid_of_a_process_that_is_gone()},
      {"its number belongs to another running program now", ::getpid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    zelo::test::TempDir home;
    home.write(kInstanceLockFileName, lock_naming(c.pid, QSysInfo::machineHostName(), QSysInfo::machineUniqueId()));
    AppInstanceLock next(home.path());
    EXPECT_EQ(next.acquire(), State::Held);
    EXPECT_FALSE(next.set_aside()) << "a lock file, not a damaged one";
  }
}

// Empty, damaged, not a lock at all: set aside with its bytes (the window
// names it), and the lock taken; a link is moved as the link, never
// followed.
TEST(AppInstanceLockTest, AFileThatIsNoLockIsSetAsideAndTheLockTaken) {
  zelo::test::TempDir outside;
  const QString victim = outside.write("victim.txt", "not to be touched");
  const struct {
    const char* why;
    std::function<void(const zelo::test::TempDir&)> make;
    const char* reason;
  } cases[] = {
      {"empty, and older than any start",
       [](const zelo::test::TempDir& h) {
         h.write(kInstanceLockFileName, "");
         const struct timeval hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
         ASSERT_EQ(::utimes(QFile::encodeName(h.file(kInstanceLockFileName)).constData(), hour_ago), 0);
       },
       "it is empty"},
      {"garbage", [](const zelo::test::TempDir& h) { h.write(kInstanceLockFileName, QByteArray("\x00\xff garbage", 10)); },
       "it is not a lock file"},
      {"no process named", [](const zelo::test::TempDir& h) { h.write(kInstanceLockFileName, "0\nZelo AI Agent\nhost\n"); },
       "it is not a lock file"},
      {"a folder", [](const zelo::test::TempDir& h) { QDir().mkpath(h.file(QString(kInstanceLockFileName) + "/x")); },
       "it is not a file"},
      {"a link", [&](const zelo::test::TempDir& h) { h.link(victim, kInstanceLockFileName); }, "it is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    zelo::test::TempDir home;
    c.make(home);
    AppInstanceLock lock(home.path());
    ASSERT_EQ(lock.acquire(), State::Held) << lock.error().toStdString();
    ASSERT_TRUE(lock.set_aside());
    EXPECT_EQ(lock.set_aside()->path, home.file(kInstanceLockFileName));
    EXPECT_EQ(lock.set_aside()->reason, QString::fromLatin1(c.reason));
    ASSERT_TRUE(lock.set_aside()->kept_as);
    EXPECT_TRUE(QFileInfo(*lock.set_aside()->kept_as).exists() || QFileInfo(*lock.set_aside()->kept_as).isSymLink());
    EXPECT_TRUE(common::unreadable_file_notice(*lock.set_aside(), QStringLiteral("x")).contains(kInstanceLockFileName));
  }
  EXPECT_EQ(outside.read("victim.txt"), "not to be touched");
}

// Starts at the same moment: the lock file appears already locked and
// naming its holder, so a peer never finds an empty file nobody holds; an
// empty one that is just being made (by an older build, which made the file
// before locking it) is taken, never set aside.
TEST(AppInstanceLockTest, SimultaneousStartsFindOneHolderAndSetNothingAside) {
  constexpr int kStarts = 200;
  constexpr int kRounds = 5;
  zelo::test::TempDir home;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<AppInstanceLock>> locks;
    for (int i = 0; i < kStarts; ++i) locks.push_back(std::make_unique<AppInstanceLock>(home.path()));
    std::vector<State> states(kStarts, State::Unavailable);
    std::atomic<int> ready{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kStarts) std::this_thread::yield();
        states[static_cast<size_t>(i)] = locks[static_cast<size_t>(i)]->acquire();
      });
    }
    for (std::thread& start : starts) start.join();
    int held = 0;
    for (int i = 0; i < kStarts; ++i) {
      if (states[static_cast<size_t>(i)] == State::Held) ++held;
      else EXPECT_EQ(states[static_cast<size_t>(i)], State::HeldByOther) << locks[static_cast<size_t>(i)]->error().toStdString();
      EXPECT_FALSE(locks[static_cast<size_t>(i)]->set_aside());
    }
    EXPECT_EQ(held, 1);
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{kInstanceLockFileName})
        << "nothing set aside, no temporary left";
    locks.clear();
  }

  zelo::test::TempDir young;
  young.write(kInstanceLockFileName, "");
  AppInstanceLock lock(young.path());
  EXPECT_EQ(lock.acquire(), State::Held);
  EXPECT_FALSE(lock.set_aside()) << "a start still naming its lock";
  EXPECT_EQ(AppInstanceLock::parse_lock_file(young.read(kInstanceLockFileName)).value_or(AppInstanceLock::Holder{}).pid,
            ::getpid());
}

// A lock naming another machine is neither taken over silently nor a
// reason to shut the user out: the caller asks, and takes it over on their
// word; until then the file stays as it is.
TEST(AppInstanceLockTest, ALockOfAnotherMachineIsTakenOverOnlyWhenAsked) {
  zelo::test::TempDir home;
  const QByteArray foreign = lock_naming(27576, QStringLiteral("old-laptop"), "0123456789abcdef0123456789abcdef");
  home.write(kInstanceLockFileName, foreign);
  AppInstanceLock lock(home.path());
  ASSERT_EQ(lock.acquire(), State::ForeignMachine);
  EXPECT_EQ(lock.holder().pid, 27576);
  EXPECT_EQ(lock.holder().host, QStringLiteral("old-laptop"));
  EXPECT_FALSE(lock.claim()) << "never taken over by a later save";
  EXPECT_EQ(home.read(kInstanceLockFileName), foreign);

  ASSERT_EQ(lock.take_over(), State::Held);
  const auto now = AppInstanceLock::parse_lock_file(home.read(kInstanceLockFileName));
  ASSERT_TRUE(now);
  EXPECT_EQ(now->pid, ::getpid());
  EXPECT_FALSE(AppInstanceLock::names_another_machine(*now));
}

// A restart's new process waits for the old one it names, and only for
// it: another holder, or the old one past the wait, ends the start.
TEST(AppInstanceLockTest, ARestartWaitsForTheProcessItNamesAndForNobodyElse) {
  zelo::test::TempDir home;
  auto old = std::make_unique<AppInstanceLock>(home.path());
  ASSERT_EQ(old->acquire(), State::Held);

  AppInstanceLock impatient(home.path());
  EXPECT_EQ(impatient.acquire(::getpid(), std::chrono::milliseconds(0)), State::HeldByOther);
  EXPECT_TRUE(impatient.hand_over_timed_out()) << "the named holder did not let go in time";
  AppInstanceLock stranger(home.path());
  EXPECT_EQ(stranger.acquire(pid_of_a_process_that_is_gone(), zelo::test::kHangGuard), State::HeldByOther);
  EXPECT_FALSE(stranger.hand_over_timed_out()) << "not waited for: it is not the process the restart named";

  AppInstanceLock restarted(home.path());
  std::atomic<int> state{-1};
  std::thread waiting([&] { state = static_cast<int>(restarted.acquire(::getpid(), zelo::test::kHangGuard)); });
  old.reset();
  waiting.join();
  EXPECT_EQ(state, static_cast<int>(State::Held));
  EXPECT_EQ(AppInstanceLock::parse_lock_file(home.read(kInstanceLockFileName)).value_or(AppInstanceLock::Holder{}).pid,
            ::getpid());
}

// A folder that refuses the file (here the folder is a file) leaves the
// copy without the lock, saying why; a later try takes it once it can.
TEST(AppInstanceLockTest, AFolderThatRefusesTheFileLeavesTheCopyWithoutTheLockUntilALaterTry) {
  zelo::test::TempDir base;
  const QString home = base.write("home", "a file where the folder should be");
  AppInstanceLock lock(home);
  EXPECT_EQ(lock.acquire(), State::Unavailable);
  EXPECT_TRUE(lock.error().contains(kInstanceLockFileName)) << lock.error().toStdString();
  EXPECT_FALSE(lock.claim());
  EXPECT_TRUE(lock.why_not_held().contains(kInstanceLockFileName));

  ASSERT_TRUE(QFile::remove(home));
  ASSERT_TRUE(QDir().mkpath(home));
  EXPECT_TRUE(lock.claim());
  EXPECT_EQ(lock.state(), State::Held);
  EXPECT_TRUE(QFileInfo::exists(QDir(home).filePath(kInstanceLockFileName)));
}

// The holder answers a later start from its event loop; without a holder
// that listens, the ask fails rather than waits for ever.
TEST(AppInstanceLockTest, ALaterStartReachesTheHolderWhichComesForward) {
  zelo::test::TempDir home;
  AppInstanceLock holder(home.path());
  ASSERT_EQ(holder.acquire(), State::Held);
  AppInstanceLock later(home.path());
  ASSERT_EQ(later.acquire(), State::HeldByOther);
  EXPECT_FALSE(later.ask_holder_to_come_forward(200)) << "nobody listens yet";

  int came_forward = 0;
  ASSERT_TRUE(holder.serve([&] { ++came_forward; }));
  std::atomic<int> answered{-1};
  std::thread asking([&] { answered = later.ask_holder_to_come_forward(10000) ? 1 : 0; });
  const auto deadline = std::chrono::steady_clock::now() + zelo::test::kHangGuard;
  while (answered < 0 && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  asking.join();
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(came_forward, 1);
}

}  // namespace
}  // namespace zelo::config
