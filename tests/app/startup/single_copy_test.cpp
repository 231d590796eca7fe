// The real executable started twice on one application folder: the second
// start says so and ends without touching the folder (no save, no prune, no
// line in the log), while the first runs on; a copy killed without a word
// leaves a lock the next start takes over.
//
// Waits poll the application's log and the process state with an upper
// bound; none is a sleep standing in for an event.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>

#include "core/session/session_naming.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "app_home.h"

namespace {

using zelo::test::TempDir;

constexpr char kStoredSnapshot[] = "11111111-2222-4333-8444-555555555555";
constexpr char kLaterOrphan[] = "99999999-2222-4333-8444-555555555555";

// The folder of a user with a project, its chat and the snapshot the chat
// names (one without files, so no start-up question waits for an answer).
void give_home_a_project(const TempDir& home, const TempDir& project) {
  home.write("last_update_check.txt", QByteArray::number(QDateTime::currentSecsSinceEpoch()));
  home.write("editor_settings.json", QStringLiteral(R"({"remote_api_url": "http://127.0.0.1:%1/api/model_config.php"})")
                                         .arg(zelo::test::closed_loopback_port())
                                         .toUtf8());
  home.write("session.json", QStringLiteral(R"({"last_project": "%1"})").arg(project.path()).toUtf8());
  project.write("a.txt", "a");
  const QString chat_file = zelo::session::project_session_file_path(home.path(), project.path());
  home.write(QDir(home.path()).relativeFilePath(chat_file),
             QStringLiteral(R"({"last_project": "%1", "chat_messages": [{"role": "user", "content": "ilk", )"
                            R"("snapshot_id": "%2", "timestamp": 1700000000}, {"role": "assistant", "content": "tamam"}]})")
                 .arg(project.path(), QLatin1String(kStoredSnapshot))
                 .toUtf8());
  home.write(QStringLiteral("session_snapshots/%1.json").arg(QLatin1String(kStoredSnapshot)),
             R"({"_snapshot_format":2,"files":{}})");
}

int times_logged(const TempDir& home, const QString& marker) {
  return QString::fromUtf8(home.read("logs/app.log")).count(marker);
}

const auto holds_within = zelo::test::poll_until;

void launch_on(QProcess& app, const TempDir& home, QProcess::ProcessChannelMode channels) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ZELO_HOME", home.path());
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(channels);
  app.start(QStringLiteral(ZELO_APP_BINARY), QStringList());
}

// Every file of the folder with its bytes, the log aside.
std::map<QString, QByteArray> files_of(const TempDir& home) {
  std::map<QString, QByteArray> files;
  for (const QString& rel : {QStringLiteral("session.json"), QStringLiteral("session_snapshots"), QStringLiteral("sessions")}) {
    const QFileInfo info(home.file(rel));
    if (info.isFile()) files[rel] = home.read(rel);
    if (!info.isDir()) continue;
    for (const QString& name : QDir(info.filePath()).entryList(QDir::Files | QDir::Hidden))
      files[rel + "/" + name] = home.read(rel + "/" + name);
  }
  return files;
}

void end_with_sigterm(QProcess& app) {
  ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
  const bool ended = app.waitForFinished(30000);
  if (!ended) app.kill();
  ASSERT_TRUE(ended);
  EXPECT_EQ(app.exitCode(), 0);
}

const QString kReady = QStringLiteral("[SYSTEM] Main window ready");
const QString kStarting = QStringLiteral("root - INFO - Zelo AI Agent ");

TEST(SingleCopy, ASecondStartOnTheSameFolderSaysSoAndEndsLeavingTheFirstsFilesAlone) {
  TempDir home;
  TempDir project;
  give_home_a_project(home, project);
  QProcess first;
  launch_on(first, home, QProcess::ForwardedChannels);
  ASSERT_TRUE(first.waitForStarted(30000));
  // The first has loaded its session (and pruned at its start).
  const bool up = holds_within([&] { return times_logged(home, QStringLiteral("[TIMING] splash dismissed")) > 0; }, 60000);
  if (!up) first.kill();
  ASSERT_TRUE(up) << "the first start never showed its window";
  // A snapshot no chat names, as a second copy's start-up prune would delete.
  home.write(QStringLiteral("session_snapshots/%1.json").arg(QLatin1String(kLaterOrphan)), "{}");
  const std::map<QString, QByteArray> before = files_of(home);
  const int log_starts = times_logged(home, kStarting);

  QProcess second;
  launch_on(second, home, QProcess::SeparateChannels);
  ASSERT_TRUE(second.waitForStarted(30000));
  const bool ended = second.waitForFinished(30000);
  if (!ended) second.kill();
  ASSERT_TRUE(ended) << "the second start did not end";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  const QString said = QString::fromUtf8(second.readAllStandardError());
  EXPECT_TRUE(said.contains(QStringLiteral("Zelo AI Agent is already running with the application folder %1 (process %2); "
                                           "its window was brought forward. Only one copy can use a folder at a time, "
                                           "so this start ends.")
                                .arg(home.path())
                                .arg(first.processId())))
      << said.toStdString();
  EXPECT_TRUE(holds_within(
      [&] {
        return times_logged(home, QStringLiteral("[SYSTEM] A second start on this application folder was refused")) == 1;
      },
      30000))
      << "the first copy heard of it";
  EXPECT_EQ(times_logged(home, kStarting), log_starts) << "the second wrote nothing into the log";
  EXPECT_EQ(files_of(home), before) << "the second saved and pruned nothing";
  EXPECT_EQ(first.state(), QProcess::Running);

  end_with_sigterm(first);
  EXPECT_FALSE(home.exists("instance.lock")) << "released at the end";
}

TEST(SingleCopy, TheLockOfAKilledCopyIsTakenOverByTheNextStart) {
  TempDir home;
  TempDir project;
  give_home_a_project(home, project);
  QProcess killed;
  launch_on(killed, home, QProcess::ForwardedChannels);
  ASSERT_TRUE(killed.waitForStarted(30000));
  const bool up = holds_within([&] { return times_logged(home, kReady) == 1; }, 60000);
  killed.kill();  // SIGKILL: no close, the lock file stays
  ASSERT_TRUE(killed.waitForFinished(30000));
  ASSERT_TRUE(up);
  ASSERT_TRUE(home.exists("instance.lock"));

  QProcess next;
  launch_on(next, home, QProcess::ForwardedChannels);
  ASSERT_TRUE(next.waitForStarted(30000));
  const bool next_up = holds_within([&] { return times_logged(home, kReady) == 2; }, 60000);
  if (!next_up) next.kill();
  ASSERT_TRUE(next_up) << "the next start did not take the folder over";
  end_with_sigterm(next);
}

}  // namespace
