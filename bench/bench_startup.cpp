// Start-up and shutdown of the optimised application as a user meets them:
// the real executable started in a fresh application folder whose session
// reopens a small project with a Python file in the editor, on a display of
// its own (Xvfb when installed, else the offscreen platform). The moments
// come from the application's own log ("[TIMING] <what>: <s> s after process
// start", the process's start as the kernel recorded it); the close is timed
// here, from SIGTERM to the process's end, once the project is open, the
// terminal's shell runs and (on Xvfb, where the benchmark can type into the
// editor and ask for completions) the Python language server has started.
//
// Counters, seconds after the process started: `dynamic_loading_s` (the
// loader and the libraries' own initialisers), `static_init_s` (this
// program's), `application_s` (the application object: display connection,
// style), `log_s`, `settings_probe_s` (settings file and the machine probe),
// `splash_s` (the splash painted and flushed to the display),
// `engine_services_s`, `window_built_s`, `ready_s` (the constructor done),
// `revealed_s` and `splash_dismissed_s`; and `close_to_exit_s`, with
// `shell_running` and `language_server_running` saying what was running
// when the close began.
//
// Goals (read the medians of the five repetitions): `splash_s` <= 0.30;
// `revealed_s` <= 1.00 (0.30 plus the 0.5 s session timer and the 0.2 s
// divider step); `close_to_exit_s` <= 0.5 with the shell and the language
// server running. These are read, not judged: only a run that never shows
// its window or never ends is an error.
//
// What a stop signal promises the user is judged (the program ends with
// status 1 when a median misses it): BM_StopSignalAtMoment sends SIGTERM as
// soon as the log shows each moment of the start (the log configured, the
// splash drawn, the window built, the splash dismissed) and times the
// process's end, goal 2 s (`sigterm_to_exit_s`); BM_StopSignalUnsavedText
// types into the editor (on Xvfb), sends SIGTERM and lets nobody answer the
// question it raises, goal 5 s: the question answers itself after 3 s by
// keeping the text.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_process.h"
#include "bench_services.h"
#include "core/session/session_naming.h"
#include "support/process_table.h"

namespace {

using zelo::bench::closed_port;
using zelo::bench::OwnDisplay;
using zelo::bench::read_log;
using zelo::bench::report_goal;
using zelo::bench::seconds;
using zelo::bench::SteadyClock;
using zelo::bench::stop_and_time;
using zelo::bench::stop_at_moment;
using zelo::bench::timing_moments;
using zelo::bench::wait_for;

OwnDisplay* g_display = nullptr;

// Starts the application with `home` as its folder, on the benchmark's
// display; its pid, or -1.
pid_t spawn_app(const QString& home, quint16 port) {
  return zelo::bench::spawn_app(home, port, g_display ? g_display->name() : std::string());
}

bool has_child_named(pid_t pid, const QString& prefix) {
  for (const auto& [child, entry] : zelo::test::process_table()) {
    if (entry.parent == pid && entry.name.startsWith(prefix)) return true;
  }
  return false;
}

// The application folder of one run: the update check done just now, the
// remote services on a closed port, and a session that reopens a project
// with main.py in the editor.
void prepare_home(const QString& home, const QString& project, quint16 port) {
  QDir().mkpath(project);
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
  };
  write(project + "/main.py", "import os\n\n\ndef main():\n    print(os.getcwd())\n\n\nmain()\n");
  write(home + "/last_update_check.txt", QByteArray::number(QDateTime::currentSecsSinceEpoch()));
  write(home + "/editor_settings.json",
        QStringLiteral(R"({"remote_api_url": "http://127.0.0.1:%1/api/model_config.php"})").arg(port).toUtf8());
  write(home + "/session.json", QStringLiteral(R"({"last_project": "%1"})").arg(project).toUtf8());
  write(zelo::session::project_session_file_path(home, project),
        QStringLiteral(R"({"last_project": "%1", "current_file": "main.py"})").arg(project).toUtf8());
}

// Asks for completions in the editor as a user would: a click into the
// text, a word typed, Ctrl+Space; the language server starts for them.
void ask_for_completions() {
  const std::string display = "DISPLAY=" + g_display->name() + " ";
  const std::string xdotool = display + "xdotool ";
  [[maybe_unused]] int rc = std::system((xdotool + "mousemove --sync 600 200 click 1 >/dev/null 2>&1").c_str());
  rc = std::system((xdotool + "key ctrl+End Return && " + xdotool + "type --delay 20 'os.ge' && " + xdotool +
                    "key ctrl+space >/dev/null 2>&1")
                       .c_str());
}

// Saves the editor's text (Ctrl+S), so the close asks nothing.
void save_editor() {
  [[maybe_unused]] int rc =
      std::system(("DISPLAY=" + g_display->name() + " xdotool key Escape ctrl+s >/dev/null 2>&1").c_str());
}

// One start of the application in a fresh folder whose session reopens a
// small project; `pid` is -1 when it could not be started.
struct FreshStart {
  QTemporaryDir dir;
  QString home = dir.filePath(QStringLiteral("home"));
  pid_t pid = -1;
  FreshStart() {
    const quint16 port = closed_port();
    prepare_home(home, dir.filePath(QStringLiteral("project")), port);
    pid = spawn_app(home, port);
  }
};

const char* const kStopMoments[] = {"log configured", "splash drawn", "main window ready", "splash dismissed"};

void BM_StopSignalAtMoment(benchmark::State& state) {
  const char* moment = kStopMoments[state.range(0)];
  const QString marker = QStringLiteral("[TIMING] %1").arg(QString::fromLatin1(moment));
  for (auto _ : state) {
    FreshStart run;
    const QString& home = run.home;
    const pid_t pid = run.pid;
    if (pid < 0) {
      state.SkipWithError("the application could not be started");
      break;
    }
    const std::optional<double> took = stop_at_moment(state, pid, home, marker, std::chrono::seconds(60));
    if (!took) break;
    report_goal(state, std::string("SIGTERM to exit at \"") + moment + "\"", "sigterm_to_exit_s", *took, 2.0);
  }
  state.SetLabel(moment);
}
BENCHMARK(BM_StopSignalAtMoment)->DenseRange(0, 3)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_StopSignalUnsavedText(benchmark::State& state) {
  if (!g_display || g_display->name().empty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
    state.SkipWithError("Xvfb and xdotool are needed to type into the editor");
    return;
  }
  for (auto _ : state) {
    FreshStart run;
    const QString& home = run.home;
    const pid_t pid = run.pid;
    if (pid < 0) {
      state.SkipWithError("the application could not be started");
      break;
    }
    const bool revealed = wait_for([&] { return read_log(home).contains(QLatin1String("[TIMING] splash dismissed")); },
                                   std::chrono::seconds(60));
    bool typed = false;
    if (revealed) {
      // A click into the editor's text and a word typed at its end.
      const std::string xdotool = "DISPLAY=" + g_display->name() + " xdotool ";
      typed = wait_for(
          [&] {
            [[maybe_unused]] int rc = std::system((xdotool + "mousemove --sync 600 200 click 1 key ctrl+End type "
                                                             "--delay 0 x >/dev/null 2>&1")
                                                      .c_str());
            return wait_for([&] { return read_log(home).contains(QLatin1String(": unsaved changes")); },
                            std::chrono::seconds(2));
          },
          std::chrono::seconds(60));
    }
    const std::optional<double> took = stop_and_time(pid);
    if (!typed) {
      state.SkipWithError("the editor never held unsaved text");
      break;
    }
    if (!took) {
      state.SkipWithError("the application did not end with status 0 within 60 s of SIGTERM");
      break;
    }
    report_goal(state, "SIGTERM to exit with unsaved text, nobody answering", "sigterm_to_exit_s", *took, 5.0);
  }
}
BENCHMARK(BM_StopSignalUnsavedText)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_StartRevealAndClose(benchmark::State& state) {
  const bool on_display = g_display && !g_display->name().empty() &&
                          !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
  std::map<QString, double> moments;
  double close_to_exit = 0;
  bool shell = false, language_server = false;
  for (auto _ : state) {
    FreshStart run;
    const QString& home = run.home;
    const pid_t pid = run.pid;
    if (pid < 0) {
      state.SkipWithError("the application could not be started");
      break;
    }
    const auto log_text = [&] { return read_log(home); };
    const bool revealed =
        wait_for([&] { return log_text().contains(QLatin1String("[TIMING] splash dismissed")); }, std::chrono::seconds(30));
    shell = revealed && wait_for([&] { return has_child_named(pid, QStringLiteral("bash")); }, std::chrono::seconds(10));
    language_server = false;
    if (revealed && on_display) {
      // The editor's text is in place once the session load has run.
      QThread::msleep(300);
      ask_for_completions();
      language_server =
          wait_for([&] { return has_child_named(pid, QStringLiteral("pylsp")); }, std::chrono::seconds(20));
      // Its start-up exchange done, as it would be for a user.
      if (language_server) QThread::msleep(1000);
      save_editor();
      QThread::msleep(300);
    }
    const auto close_start = SteadyClock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30));
    close_to_exit = seconds(SteadyClock::now() - close_start);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      state.SkipWithError("the application did not end within 30 s of SIGTERM");
      break;
    }
    if (!revealed) {
      state.SkipWithError("the application never revealed its window");
      break;
    }
    moments = timing_moments(log_text());
  }
  const auto put = [&](const char* counter, const char* moment) {
    const auto it = moments.find(QString::fromLatin1(moment));
    state.counters[counter] = it == moments.end() ? -1 : it->second;
  };
  put("dynamic_loading_s", "dynamic loading done");
  put("static_init_s", "static initialisers done");
  put("application_s", "application object built");
  put("log_s", "log configured");
  put("settings_probe_s", "settings and adaptive probe done");
  put("splash_s", "splash drawn");
  put("engine_services_s", "engine and services built");
  put("window_built_s", "window built");
  put("ready_s", "main window ready");
  put("revealed_s", "revealed");
  put("splash_dismissed_s", "splash dismissed");
  state.counters["close_to_exit_s"] = close_to_exit;
  state.counters["shell_running"] = shell ? 1 : 0;
  state.counters["language_server_running"] = language_server ? 1 : 0;
  state.counters["on_xvfb"] = on_display ? 1 : 0;
}
BENCHMARK(BM_StartRevealAndClose)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zelo::bench::BenchServices services;
  OwnDisplay display;
  g_display = &display;
  const int rc = zelo::bench::run_registered_benchmarks(argc, argv);
  g_display = nullptr;
  return rc;
}
