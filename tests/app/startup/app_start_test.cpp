// Starts the real executable with a temporary application folder and checks
// the rolling log it leaves behind.
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "support/hang_guard.h"
#include "support/silent_listener.h"
#include "support/wait_until.h"
#include "support/temp_dir.h"

namespace {

QStringList log_lines(const zelo::test::TempDir& home) {
  QString text = QString::fromUtf8(home.read("logs/app.log"));
  if (text.endsWith('\n')) text.chop(1);
  return text.isEmpty() ? QStringList() : text.split('\n');
}

// Runs the app until its log shows `until` once more, then asks it to end.
// The update check counts as done just now and the maker's service is a
// closed port of this machine, so the app asks no service off this machine.
void run_app_once(const zelo::test::TempDir& home, const QString& until = QStringLiteral("[SYSTEM] Main window ready")) {
  home.write("last_update_check.txt", QByteArray::number(QDateTime::currentSecsSinceEpoch()));
  if (!home.exists("editor_settings.json")) {
    home.write("editor_settings.json",
               QStringLiteral(R"({"remote_api_url": "http://127.0.0.1:%1/api/model_config.php"})")
                   .arg(zelo::test::closed_loopback_port())
                   .toUtf8());
  }
  QProcess app;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("ZELO_HOME", home.path());
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedChannels);
  app.start(QStringLiteral(ZELO_APP_BINARY), QStringList());
  // Every wait here only detects a hang: a sanitized start on a busy
  // machine takes many times what an idle one does.
  const int guard_ms = static_cast<int>(std::chrono::milliseconds(zelo::test::kHangGuard).count());
  ASSERT_TRUE(app.waitForStarted(guard_ms));
  // Earlier runs may have left the same line in the file: wait for one more.
  const auto ready_lines = [&] { return QString::fromUtf8(home.read("logs/app.log")).count(until); };
  const int before = ready_lines();
  const bool ready = zelo::test::wait_until([&] { return ready_lines() > before; });
  if (!ready) app.kill();
  ASSERT_TRUE(ready) << "the application did not log its start";
  app.terminate();  // SIGTERM: the app closes its window and shuts down
  ASSERT_TRUE(app.waitForFinished(guard_ms));
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace

TEST(AppStart, WritesTheRollingLogAndKeepsTheLastThousandAcrossRuns) {
  zelo::test::TempDir home;
  run_app_once(home);
  if (HasFatalFailure()) return;

  const QStringList first = log_lines(home);
  ASSERT_FALSE(first.isEmpty());
  static const QRegularExpression line_re(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - [\w.]+ - (DEBUG|INFO|WARNING|ERROR|CRITICAL) - .*$)");
  for (const QString& l : first) EXPECT_TRUE(line_re.match(l).hasMatch()) << l.toStdString();
  EXPECT_TRUE(first.first().contains(" - root - INFO - Zelo AI Agent")) << first.first().toStdString();
  // The window's shutdown, then the services': the monitor's sampler is
  // stopped before the log stops, and the last thread is joined last.
  ASSERT_GE(first.size(), 3);
  EXPECT_TRUE(first[first.size() - 3].contains("[SYSTEM] Shutting down")) << first.join('\n').toStdString();
  EXPECT_TRUE(first[first.size() - 2].contains("Performance monitoring stopped")) << first.join('\n').toStdString();
  EXPECT_TRUE(first.last().contains("[TIMING] last thread joined")) << first.last().toStdString();
  // The machine's figures are probed and logged at start-up.
  EXPECT_TRUE(first.filter("[AdaptiveConfig] System:").size() == 1) << first.join('\n').toStdString();

  // Put 1000 older records in front, then start again.
  QByteArray padded;
  for (int i = 0; i < 1000; ++i) padded += "2026-01-01 00:00:00,000 - root - DEBUG - filler " + QByteArray::number(i) + "\n";
  padded += home.read("logs/app.log");
  home.write("logs/app.log", padded);

  run_app_once(home);
  if (HasFatalFailure()) return;
  const QStringList second = log_lines(home);
  ASSERT_EQ(second.size(), 1000);
  EXPECT_TRUE(second.last().contains("[TIMING] last thread joined"));
  // The first run's records are still there, right before the second run's.
  const int first_start = second.indexOf(first.first());
  ASSERT_GE(first_start, 0);
  EXPECT_EQ(second.mid(first_start, first.size()), first);
  EXPECT_FALSE(second.contains("2026-01-01 00:00:00,000 - root - DEBUG - filler 0"));
}

// Toggle Theme stores "light" in the settings file (the window tests show
// the switch itself); the next start of the executable applies the stored
// appearance before its window shows.
TEST(AppStart, StartsInTheStoredAppearance) {
  zelo::test::TempDir home;
  const auto appearances = [&] { return log_lines(home).filter("[SYSTEM] Appearance: "); };
  run_app_once(home);
  if (HasFatalFailure()) return;
  ASSERT_EQ(appearances().size(), 1);
  EXPECT_TRUE(appearances().last().endsWith("Appearance: dark")) << appearances().last().toStdString();

  // The file holds only what the test wrote; Toggle Theme adds the theme.
  QByteArray settings = home.read("editor_settings.json");
  ASSERT_TRUE(settings.startsWith('{'));
  home.write("editor_settings.json", settings.replace(0, 1, "{\"theme\": \"light\", "));
  run_app_once(home);
  if (HasFatalFailure()) return;
  ASSERT_EQ(appearances().size(), 2);
  EXPECT_TRUE(appearances().last().endsWith("Appearance: light")) << appearances().last().toStdString();
  EXPECT_TRUE(QString::fromUtf8(home.read("editor_settings.json")).contains("\"theme\": \"light\""));
}

// The moments the application logs from its own start: the splash is drawn
// before the engine, the services and the window are built; the window is
// revealed, then the splash dismissed; the close ends with the last thread
// joined. Each moment once, in this order. The stored session is read off
// the UI thread, so its moment ("session read") falls anywhere after the
// window was built, or never when the close comes first.
TEST(AppStart, LogsItsMomentsInTheOrderOfTheStartAndTheClose) {
  zelo::test::TempDir home;
  run_app_once(home, QStringLiteral("[TIMING] splash dismissed"));
  if (HasFatalFailure()) return;
  const QStringList moments = log_lines(home).filter("[TIMING] ");
  static const QRegularExpression moment_re(R"(\[TIMING\] ([^:]+): (\d+\.\d{3}) s after process start$)");
  QStringList names;
  double previous = 0;
  for (const QString& line : moments) {
    const auto m = moment_re.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    names << m.captured(1);
    EXPECT_GE(m.captured(2).toDouble(), previous) << line.toStdString();
    previous = m.captured(2).toDouble();
  }
  const qsizetype session_read = names.indexOf(QStringLiteral("session read"));
  EXPECT_LE(names.count(QStringLiteral("session read")), 1);
  if (session_read >= 0) {
    EXPECT_GT(session_read, names.indexOf(QStringLiteral("window built")));
    names.removeAt(session_read);
  }
  EXPECT_EQ(names, (QStringList{"dynamic loading done", "static initialisers done", "log configured",
                                "application object built", "settings and adaptive probe done", "splash drawn",
                                "engine and services built", "window built", "main window ready", "revealed",
                                "splash dismissed", "close requested", "window shut down", "last thread joined"}));
}
