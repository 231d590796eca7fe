// The real executable and SIGTERM: at any moment of the start-up the
// process ends on its own, with status 0 and the stored session whole; with
// unsaved text in the editor and nobody answering, it ends with the text in
// a recovery copy, which the next start offers.
//
// Every wait polls the application's own log for its markers, or waits for
// the process, and fails only after the hang guard: how soon the process
// ends (within 2 s, or 5 s with nobody answering) is bench_startup's figure,
// since a sanitized build on a busy machine takes longer.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

#include "core/common/json_io.h"
#include "core/session/recovery_copies.h"
#include "support/hang_guard.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "app_home.h"

namespace {

using zelo::test::TempDir;

using zelo::test::kGuardMs;
using zelo::test::poll_until;
const auto prepare_home = zelo::test::prepare_app_home;

int log_count(const TempDir& home, const QString& marker) {
  return QString::fromUtf8(home.read("logs/app.log")).count(marker);
}


void start_app(QProcess& app, const TempDir& home, const QProcessEnvironment& base) {
  QProcessEnvironment env = base;
  env.insert("ZELO_HOME", home.path());
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedChannels);
  app.start(QStringLiteral(ZELO_APP_BINARY), QStringList());
}

QProcessEnvironment offscreen() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  return env;
}

// Sends SIGTERM and waits for the end (at most the hang guard): status 0.
void stop_and_expect_clean_end(QProcess& app, int limit_ms = kGuardMs) {
  ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
  QElapsedTimer clock;
  clock.start();
  const bool ended = app.waitForFinished(limit_ms);
  if (!ended) {
    app.kill();
    app.waitForFinished(kGuardMs);
  }
  ASSERT_TRUE(ended) << "still running " << limit_ms << " ms after SIGTERM";
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
}

TEST(StopSignal, AtEveryMomentOfTheStartTheProcessEndsAndKeepsTheStoredSession) {
  // Before the splash (the services and settings are still being made),
  // behind it (the window being built, then built but not yet shown), and
  // after the window shows.
  const char* moments[] = {"[TIMING] log configured", "[TIMING] splash drawn", "[TIMING] main window ready",
                           "[TIMING] splash dismissed"};
  for (const char* moment : moments) {
    SCOPED_TRACE(moment);
    TempDir home;
    TempDir project;
    prepare_home(home, project);
    QProcess app;
    start_app(app, home, offscreen());
    ASSERT_TRUE(app.waitForStarted(kGuardMs));
    const bool reached = poll_until([&] { return log_count(home, QString::fromLatin1(moment)) > 0; }, kGuardMs);
    if (!reached) app.kill();
    ASSERT_TRUE(reached) << "the application never logged the moment";
    stop_and_expect_clean_end(app);
    if (HasFatalFailure()) return;
    const QString log = QString::fromUtf8(home.read("logs/app.log"));
    EXPECT_TRUE(log.contains(QStringLiteral("[TIMING] last thread joined")) ||
                log.contains(QStringLiteral("Stop signal during start-up: ending before")))
        << log.toStdString();
    // Nothing half-made: the session names the project it named, whether
    // the close came before the session was loaded (nothing written) or
    // after (saved whole).
    const auto session = zelo::common::parse_json(home.read("session.json").toStdString());
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->value("last_project", std::string()), project.path().toStdString());
  }
}

// Whether Xvfb and xdotool are on PATH: the typing test drives a real X
// display as a user would.
bool x_tools_present() {
  return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
         !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

// A private X display for one test, ended with it.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    // Xvfb picks a free display and writes its number once it accepts
    // clients.
    server_.setProgram(QStringLiteral("Xvfb"));
    server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("1366x768x24"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp")});
    server_.setProcessChannelMode(QProcess::SeparateChannels);
    server_.start();
    if (!server_.waitForStarted(kGuardMs)) return;
    QByteArray number;
    while (!number.contains('\n') && server_.waitForReadyRead(kGuardMs)) number += server_.readAllStandardOutput();
    if (number.trimmed().isEmpty()) return;
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
  }
  ~PrivateDisplay() {
    server_.terminate();
    if (!server_.waitForFinished(10000)) server_.kill();
    server_.waitForFinished(10000);
  }
  const QString& display() const { return display_; }
  // Runs xdotool with `args` on this display; true when it succeeded.
  bool xdotool(const QStringList& args) const {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), args);
    return tool.waitForFinished(kGuardMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
  }
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
  }

 private:
  QProcess server_;
  QString display_;
};

TEST(StopSignal, UnsavedTextWithNobodyAnsweringIsInARecoveryCopyAndOfferedAtTheNextStart) {
  if (!x_tools_present()) GTEST_SKIP() << "Xvfb and xdotool are needed to type into the real window";
  PrivateDisplay screen;
  ASSERT_FALSE(screen.display().isEmpty()) << "Xvfb did not start";
  TempDir home;
  TempDir project;
  prepare_home(home, project);

  QProcess app;
  start_app(app, home, screen.environment());
  ASSERT_TRUE(app.waitForStarted(kGuardMs));
  const bool shown = poll_until([&] { return log_count(home, QStringLiteral("[TIMING] splash dismissed")) > 0; }, kGuardMs);
  if (!shown) app.kill();
  ASSERT_TRUE(shown);
  // Into the editor (the middle of the maximised window), as a user types
  // into a new, untitled buffer of the open project.
  ASSERT_TRUE(screen.xdotool({QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("220"),
                              QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(screen.xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("0"),
                              QStringLiteral("kept words")}));
  const bool typed = poll_until(
      [&] { return log_count(home, QStringLiteral("[EDITOR] Untitled: unsaved changes")) > 0; }, kGuardMs);
  if (!typed) app.kill();
  ASSERT_TRUE(typed) << "the editor never held unsaved text";

  // Nobody answers the question the signal raises.
  stop_and_expect_clean_end(app);
  if (HasFatalFailure()) return;
  const zelo::session::RecoveryCopies copies(home.path());
  const auto kept = copies.list();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, QStringLiteral("kept words"));
  EXPECT_EQ(kept[0].original_path, std::nullopt);
  EXPECT_TRUE(QDir(project.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
      << "nothing was written into the project";

  // The next start offers it; a stop while the offer is open is a Later:
  // the copy stays for the start after.
  QProcess again;
  start_app(again, home, screen.environment());
  ASSERT_TRUE(again.waitForStarted(kGuardMs));
  const bool offered = poll_until(
      [&] { return log_count(home, QStringLiteral("[SYSTEM] Recovered text offered: ") + kept[0].name) > 0; }, kGuardMs);
  if (!offered) again.kill();
  ASSERT_TRUE(offered);
  stop_and_expect_clean_end(again);
  EXPECT_EQ(copies.list().size(), 1u);
}

}  // namespace
