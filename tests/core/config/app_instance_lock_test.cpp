// The one-copy lock of an application folder over real files and a real
// local socket: a second holder is refused and told who holds it, a lock
// whose process is gone is taken over, and a later start reaches the
// holder, which answers.
#include "core/config/app_instance_lock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace zelo::config {
namespace {

using State = AppInstanceLock::State;

TEST(AppInstanceLockTest, OneHolderPerFolderAndTheNextOnceItLetsGo) {
  zelo::test::TempDir home;
  zelo::test::TempDir other;
  auto first = std::make_unique<AppInstanceLock>(home.path());
  ASSERT_EQ(first->acquire(), State::Held);
  EXPECT_EQ(first->acquire(), State::Held) << "taken once, held";
  AppInstanceLock second(home.path());
  EXPECT_EQ(second.acquire(), State::HeldByOther);
  EXPECT_EQ(second.holder_pid(), ::getpid());
  EXPECT_EQ(AppInstanceLock(other.path()).acquire(), State::Held) << "another folder is free";
  first.reset();
  EXPECT_FALSE(home.exists(kInstanceLockFileName)) << "released at the end";
  EXPECT_EQ(AppInstanceLock(home.path()).acquire(), State::Held);
}

// A lock file whose process is gone (a copy killed without a word) is
// taken over, however young; one whose process runs is not, however old
// (a run of days must keep its folder).
TEST(AppInstanceLockTest, OnlyALockOfAProcessThatIsGoneIsTakenOver) {
  QProcess gone;
  gone.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  ASSERT_TRUE(gone.waitForStarted(30000));
  const qint64 dead = gone.processId();
  gone.kill();
  ASSERT_TRUE(gone.waitForFinished(30000));
  const struct {
    const char* why;
    qint64 pid;
    int age_hours;
    State expected;
  } cases[] = {
      {"its process is gone", dead, 0, State::Held},
      {"its process runs, the file hours old", ::getpid(), 5, State::HeldByOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    zelo::test::TempDir home;
    // The lock file as a copy of the application leaves it.
    const QString path = home.write(
        kInstanceLockFileName,
        QStringLiteral("%1\n%2\n%3\n%4\n%5\n")
            .arg(c.pid)
            .arg(QCoreApplication::applicationName(), QSysInfo::machineHostName(),
                 QString::fromLatin1(QSysInfo::machineUniqueId()), QString::fromLatin1(QSysInfo::bootUniqueId()))
            .toUtf8());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600 * c.age_hours),
                                 QFileDevice::FileModificationTime));
    file.close();
    AppInstanceLock next(home.path());
    EXPECT_EQ(next.acquire(), c.expected);
  }
}

TEST(AppInstanceLockTest, AFolderThatRefusesTheLockFileIsSaid) {
  zelo::test::TempDir home;
  // A folder where the lock file goes (tests run as root: no permission
  // fault would hold).
  ASSERT_TRUE(QDir().mkpath(home.file(kInstanceLockFileName) + "/x"));
  AppInstanceLock lock(home.path());
  EXPECT_EQ(lock.acquire(), State::Unavailable);
  EXPECT_TRUE(lock.error().contains(kInstanceLockFileName)) << lock.error().toStdString();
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
