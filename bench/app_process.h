#pragma once
// What the benchmarks that start the real application share: a display of
// their own (Xvfb when installed), the application started in an
// application folder of theirs with every remote service on a closed
// loopback port, the "[TIMING]" moments of its log, and SIGTERM timed to
// the process's end. The program that includes this defines
// ZELO_APP_BINARY (the executable to start).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef ZELO_APP_BINARY
#error "ZELO_APP_BINARY names the application to start"
#endif

extern char** environ;

namespace zelo::bench {

using SteadyClock = std::chrono::steady_clock;

inline double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// A loopback port nothing listens on: the model server and the maker's
// service of the started application, so it asks nothing off the machine.
inline quint16 closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  quint16 port = 9;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// An X server of the benchmark's own for the whole run, when Xvfb is
// installed; the display's name, or empty.
class OwnDisplay {
 public:
  OwnDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    const std::string path = xvfb.toStdString();
    std::vector<std::string> args{path, "-displayfd", fd_text, "-screen", "0", "1366x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // Xvfb writes the display's number once it accepts connections.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~OwnDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Polls `done` every 5 ms for at most `limit`.
template <class Done>
bool wait_for(Done done, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  while (!done()) {
    if (SteadyClock::now() > deadline) return false;
    QThread::msleep(5);
  }
  return true;
}

// The "[TIMING]" moments of a log, by name.
inline std::map<QString, double> timing_moments(const QString& log) {
  static const QRegularExpression re(QStringLiteral(R"(\[TIMING\] ([^:\n]+): ([0-9.]+) s after process start)"));
  std::map<QString, double> out;
  for (auto it = re.globalMatch(log); it.hasNext();) {
    const auto m = it.next();
    out.emplace(m.captured(1), m.captured(2).toDouble());
  }
  return out;
}

// This process's environment for the application: `home` as its folder,
// the services on `port`, on `display` (empty: the offscreen platform);
// with `held_key`, the application holds it as a secret (the password of
// its model server's address), as it holds a saved provider key.
inline std::vector<std::string> child_environment(const QString& home, quint16 port, const std::string& display,
                                                  const char* held_key = nullptr) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
        entry.rfind("ZELO_HOME=", 0) == 0 || entry.rfind("OLLAMA_HOST=", 0) == 0 ||
        entry.rfind("ZELOAIEDITOR_USER_DIR=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  if (!display.empty()) {
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("DISPLAY=" + display);
  } else {
    env.push_back("QT_QPA_PLATFORM=offscreen");
  }
  env.push_back("ZELO_HOME=" + home.toStdString());
  env.push_back("ZELOAIEDITOR_USER_DIR=" + (home + "/user").toStdString());
  const std::string credentials = held_key ? std::string("bench:") + held_key + "@" : std::string();
  env.push_back("OLLAMA_HOST=http://" + credentials + "127.0.0.1:" + std::to_string(port));
  return env;
}

// Starts the application with `home` as its folder; its pid, or -1.
inline pid_t spawn_app(const QString& home, quint16 port, const std::string& display, const char* held_key = nullptr) {
  std::vector<std::string> env = child_environment(home, port, display, held_key);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = ZELO_APP_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, binary.c_str(), &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  return spawned == 0 ? pid : -1;
}

inline QString read_log(const QString& home) {
  QFile f(home + "/logs/app.log");
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Sends SIGTERM to `pid` and waits for its end (at most 60 s); the seconds
// it took, or nothing when it did not end or did not end with status 0.
inline std::optional<double> stop_and_time(pid_t pid) {
  const auto start = SteadyClock::now();
  ::kill(pid, SIGTERM);
  int status = 0;
  const bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
  const double took = seconds(SteadyClock::now() - start);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return took;
}

// Waits (at most `limit`) until the log of the application in `home` holds
// `marker`, then stops it as stop_and_time() does; nothing, with the run
// marked as failed, when the moment never came or the end was not clean.
inline std::optional<double> stop_at_moment(benchmark::State& state, pid_t pid, const QString& home,
                                            const QString& marker, std::chrono::milliseconds limit) {
  const bool reached = wait_for([&] { return read_log(home).contains(marker); }, limit);
  // The application's resident memory at that moment, in MB.
  if (QFile statm(QStringLiteral("/proc/%1/statm").arg(pid)); reached && statm.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() > 1)
      state.counters["app_rss_mb"] = fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
  }
  const std::optional<double> took = stop_and_time(pid);
  if (!reached) {
    state.SkipWithError("the application never logged the moment");
    return std::nullopt;
  }
  if (!took) state.SkipWithError("the application did not end with status 0 within 60 s of SIGTERM");
  return took;
}

}  // namespace zelo::bench
