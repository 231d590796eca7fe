#include "core/common/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace zelo::common {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) { return std::strerror(err); }

// Milliseconds left until the deadline for poll(); -1 without a deadline.
int poll_timeout(Clock::time_point deadline, bool has_deadline) {
  if (!has_deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The child's environment as "KEY=VALUE" texts.
std::vector<std::string> build_environment(const ChildProcessOptions& options) {
  std::map<std::string, std::string> env;
  if (options.environment) {
    env = *options.environment;
  } else {
    for (char** e = environ; e && *e; ++e) {
      const std::string entry(*e);
      const auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [key, value] : options.env_overrides) {
    if (value) {
      env[key] = *value;
    } else {
      env.erase(key);
    }
  }
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

// Looks the program up the way execvp would, in the PATH the child gets.
std::string resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.find('/') != std::string::npos) return program;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : env) {
    if (entry.rfind("PATH=", 0) == 0) {
      path = entry.substr(5);
      break;
    }
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::vector<char*> c_array(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Signals whose disposition the parent may have changed (SIGPIPE is ignored
// by the application); an ignored disposition would survive exec.
constexpr int kResetSignals[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGCHLD,
                                 SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM};

}  // namespace

ChildProcess::~ChildProcess() {
  bool live = false;
  {
    std::lock_guard lock(proc_mutex_);
    live = pid_ > 0 && !reaped_;
  }
  if (live) terminate(std::chrono::milliseconds(500));
  {
    std::lock_guard lock(write_mutex_);
    close_fd(stdin_fd_);
  }
  close_fd(out_.fd);
  close_fd(err_.fd);
  close_fd(pidfd_);
}

OpResult ChildProcess::start(const ChildProcessOptions& options) {
  std::lock_guard lock(proc_mutex_);
  if (pid_ > 0) return OpResult::failure("process already started");
  if (options.argv.empty() || options.argv.front().empty()) return OpResult::failure("no program given");

  std::vector<std::string> env = build_environment(options);
  const std::string program = resolve_program(options.argv.front(), env);
  if (program.empty()) return OpResult::failure("program not found: " + options.argv.front());
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv = c_array(args);
  std::vector<char*> envp = c_array(env);

  using Redirect = ChildProcessOptions::Redirect;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int null_fd = -1;
  auto cleanup = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    close_fd(null_fd);
  };
  const bool err_piped = !options.merge_stderr && options.stderr_mode == Redirect::Pipe;
  if ((options.stdin_mode == Redirect::Pipe && pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (options.stdout_mode == Redirect::Pipe && pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (err_piped && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    const int err = errno;
    cleanup();
    return OpResult::failure("cannot create pipes: " + errno_text(err));
  }
  null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto redirect = [&](Redirect mode, int pipe_end, int target) {
    if (mode == Redirect::Pipe) {
      posix_spawn_file_actions_adddup2(&actions, pipe_end, target);
    } else if (mode == Redirect::Null && null_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, null_fd, target);
    }
  };
  redirect(options.stdin_mode, in_pipe[0], STDIN_FILENO);
  redirect(options.stdout_mode, out_pipe[1], STDOUT_FILENO);
  if (options.merge_stderr) {
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    redirect(options.stderr_mode, err_pipe[1], STDERR_FILENO);
  }
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kResetSignals) sigaddset(&defaults, sig);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    cleanup();
    std::string reason = "cannot start " + options.argv.front() + ": " + errno_text(rc);
    if (rc == ENOENT && !options.working_dir.empty() && ::access(options.working_dir.c_str(), F_OK) != 0) {
      reason = "working folder does not exist: " + options.working_dir;
    }
    return OpResult::failure(reason);
  }

  pid_ = pid;
  group_ = options.new_session;
#ifdef SYS_pidfd_open
  // The child is not reaped yet, so the pid still names it.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd_ >= 0) ::fcntl(pidfd_, F_SETFD, FD_CLOEXEC);
#endif
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(null_fd);
  {
    std::lock_guard wlock(write_mutex_);
    stdin_fd_ = in_pipe[1];
    if (stdin_fd_ >= 0) set_nonblocking(stdin_fd_);
  }
  out_.fd = out_pipe[0];
  err_.fd = err_pipe[0];
  if (out_.fd >= 0) set_nonblocking(out_.fd);
  if (err_.fd >= 0) set_nonblocking(err_.fd);
  return OpResult::success();
}

bool ChildProcess::started() const {
  std::lock_guard lock(proc_mutex_);
  return pid_ > 0;
}

pid_t ChildProcess::pid() const {
  std::lock_guard lock(proc_mutex_);
  return pid_;
}

void ChildProcess::store_status_locked(int status) {
  reaped_ = true;
  if (WIFEXITED(status)) {
    exit_code_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit_code_ = -WTERMSIG(status);
  } else {
    exit_code_ = -1;
  }
}

bool ChildProcess::exited_unreaped_locked() const {
  if (pid_ <= 0 || reaped_) return false;
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == ECHILD;  // reaped elsewhere: it is gone
  return info.si_pid == pid_;
}

bool ChildProcess::reap_locked(bool block) {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == pid_) {
    store_status_locked(status);
    return true;
  }
  if (rc < 0 && errno == ECHILD) {
    // Someone else reaped it; the status is unknown.
    reaped_ = true;
    exit_code_ = -1;
    return true;
  }
  return false;
}

bool ChildProcess::running() const {
  std::lock_guard lock(proc_mutex_);
  if (pid_ <= 0 || reaped_) return false;
  return !exited_unreaped_locked();
}

std::optional<int> ChildProcess::exit_code() const {
  std::lock_guard lock(proc_mutex_);
  if (pid_ <= 0) return std::nullopt;
  if (!reaped_ && exited_unreaped_locked()) const_cast<ChildProcess*>(this)->reap_locked(false);
  return reaped_ ? exit_code_ : std::nullopt;
}

void ChildProcess::pause_for_exit(std::chrono::microseconds pause) const {
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
    ::poll(&p, 1, static_cast<int>(ms < 1 ? 1 : ms));
    return;
  }
  std::this_thread::sleep_for(pause);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = Clock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    {
      std::lock_guard lock(proc_mutex_);
      if (pid_ <= 0) return std::nullopt;
      if (reap_locked(false)) return exit_code_;
    }
    if (has_deadline && Clock::now() >= deadline) return std::nullopt;
    std::chrono::microseconds step = pidfd_ >= 0 ? std::chrono::milliseconds(50) : pause;
    if (has_deadline) {
      step = std::min(step, std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()));
    }
    pause_for_exit(step);
    if (pause < std::chrono::milliseconds(10)) pause *= 2;
  }
}

bool ChildProcess::write_stdin(std::string_view data, std::chrono::milliseconds timeout) {
  std::lock_guard lock(write_mutex_);
  if (stdin_fd_ < 0) return false;
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = Clock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(stdin_fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{stdin_fd_, POLLOUT, 0};
      const int rc = ::poll(&p, 1, poll_timeout(deadline, has_deadline));
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return false;  // time-out
      if (rc < 0) return false;
      if (p.revents & (POLLERR | POLLNVAL)) return false;
      continue;
    }
    return false;  // EPIPE and every other error
  }
  return true;
}

void ChildProcess::close_stdin() {
  std::lock_guard lock(write_mutex_);
  close_fd(stdin_fd_);
}

ChildProcess::ReadStatus ChildProcess::fill(StreamState& s, Clock::time_point deadline, bool has_deadline) {
  if (s.fd < 0) return ReadStatus::Error;
  if (s.eof) return ReadStatus::Eof;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(s.fd, buf, sizeof buf);
    if (n > 0) {
      s.buffer.append(buf, static_cast<size_t>(n));
      return ReadStatus::Ok;
    }
    if (n == 0) {
      s.eof = true;
      return ReadStatus::Eof;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadStatus::Error;
    pollfd p{s.fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, poll_timeout(deadline, has_deadline));
    if (rc < 0 && errno != EINTR) return ReadStatus::Error;
    if (rc == 0) return ReadStatus::Timeout;
  }
}

ChildProcess::ReadResult ChildProcess::read_some(Stream stream, std::chrono::milliseconds timeout) {
  StreamState& s = state(stream);
  std::lock_guard lock(s.mutex);
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = Clock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  if (s.buffer.empty()) {
    const ReadStatus st = fill(s, deadline, has_deadline);
    if (st != ReadStatus::Ok) return {st, {}};
  }
  ReadResult r{ReadStatus::Ok, std::move(s.buffer)};
  s.buffer.clear();
  return r;
}

ChildProcess::ReadResult ChildProcess::read_line(Stream stream, std::chrono::milliseconds timeout) {
  StreamState& s = state(stream);
  std::lock_guard lock(s.mutex);
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = Clock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  size_t searched = 0;
  for (;;) {
    const auto nl = s.buffer.find('\n', searched);
    if (nl != std::string::npos) {
      ReadResult r{ReadStatus::Ok, s.buffer.substr(0, nl)};
      s.buffer.erase(0, nl + 1);
      return r;
    }
    searched = s.buffer.size();
    const ReadStatus st = fill(s, deadline, has_deadline);
    if (st == ReadStatus::Ok) continue;
    if (st == ReadStatus::Eof && !s.buffer.empty()) {
      ReadResult r{ReadStatus::Ok, std::move(s.buffer)};
      s.buffer.clear();
      return r;
    }
    return {st, {}};
  }
}

ChildProcess::ReadResult ChildProcess::read_exact(Stream stream, size_t count, std::chrono::milliseconds timeout) {
  StreamState& s = state(stream);
  std::lock_guard lock(s.mutex);
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = Clock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  while (s.buffer.size() < count) {
    const ReadStatus st = fill(s, deadline, has_deadline);
    if (st == ReadStatus::Ok) continue;
    return {st, st == ReadStatus::Eof ? s.buffer : std::string()};
  }
  ReadResult r{ReadStatus::Ok, s.buffer.substr(0, count)};
  s.buffer.erase(0, count);
  return r;
}

ChildProcess::ReadResult ChildProcess::read_all(Stream stream, std::chrono::milliseconds timeout) {
  StreamState& s = state(stream);
  std::lock_guard lock(s.mutex);
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = Clock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  ReadStatus st = ReadStatus::Ok;
  while ((st = fill(s, deadline, has_deadline)) == ReadStatus::Ok) {
  }
  ReadResult r{st == ReadStatus::Eof ? ReadStatus::Ok : st, std::move(s.buffer)};
  s.buffer.clear();
  return r;
}

bool ChildProcess::signal(int sig) {
  std::lock_guard lock(proc_mutex_);
  if (pid_ <= 0 || reaped_) return false;
  return ::kill(pid_, sig) == 0;
}

bool ChildProcess::signal_group(int sig) {
  std::lock_guard lock(proc_mutex_);
  if (pid_ <= 0 || reaped_) return false;
  // While the leader is not reaped its id cannot be reused, so the group id
  // still names this child's group.
  return ::kill(group_ ? -pid_ : pid_, sig) == 0;
}

std::optional<int> ChildProcess::terminate(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(proc_mutex_);
    if (pid_ <= 0) return std::nullopt;
    if (!reaped_) ::kill(group_ ? -pid_ : pid_, SIGTERM);
  }
  const auto deadline = Clock::now() + grace;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    {
      std::lock_guard lock(proc_mutex_);
      if (reaped_ || exited_unreaped_locked()) break;
    }
    if (Clock::now() >= deadline) break;
    pause_for_exit(pidfd_ >= 0 ? std::chrono::microseconds(std::chrono::milliseconds(20)) : pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  std::optional<int> code;
  {
    std::lock_guard lock(proc_mutex_);
    if (!reaped_) {
      // Also ends what the child left behind in its group (background jobs
      // that would otherwise keep the pipes open).
      ::kill(group_ ? -pid_ : pid_, SIGKILL);
      reap_locked(true);
    }
    code = exit_code_;
  }
  close_stdin();
  return code;
}

std::vector<std::string> ChildProcess::shell_argv(const std::string& command) { return {"/bin/sh", "-c", command}; }

OpResult ChildProcess::launch_detached(const ChildProcessOptions& options) {
  if (options.argv.empty() || options.argv.front().empty()) return OpResult::failure("no program given");
  std::vector<std::string> env = build_environment(options);
  const std::string program = resolve_program(options.argv.front(), env);
  if (program.empty()) return OpResult::failure("program not found: " + options.argv.front());
  if (!options.working_dir.empty()) {
    struct stat st {};
    if (::stat(options.working_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return OpResult::failure("working folder does not exist: " + options.working_dir);
    }
  }
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv = c_array(args);
  std::vector<char*> envp = c_array(env);
  const char* workdir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
  using Redirect = ChildProcessOptions::Redirect;
  const bool null_in = options.stdin_mode != Redirect::Inherit;
  const bool null_out = options.stdout_mode != Redirect::Inherit;
  const bool null_err = options.merge_stderr ? null_out : options.stderr_mode != Redirect::Inherit;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return OpResult::failure("cannot create pipe: " + errno_text(errno));
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  const pid_t first = ::fork();
  if (first < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    if (null_fd >= 0) ::close(null_fd);
    return OpResult::failure("cannot fork: " + errno_text(err));
  }
  if (first == 0) {
    // Only async-signal-safe calls from here on.
    ::close(report[0]);
    ::setsid();
    const pid_t second = ::fork();
    if (second != 0) {
      if (second < 0) {
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
      }
      _exit(0);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : kResetSignals) ::sigaction(sig, &dfl, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (null_fd >= 0) {
      if (null_in) ::dup2(null_fd, STDIN_FILENO);
      if (null_out) ::dup2(null_fd, STDOUT_FILENO);
      if (null_err) ::dup2(null_fd, STDERR_FILENO);
    }
    if (workdir && ::chdir(workdir) != 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      _exit(127);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    _exit(127);
  }
  ::close(report[1]);
  if (null_fd >= 0) ::close(null_fd);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    return OpResult::failure("cannot start " + options.argv.front() + ": " + errno_text(err));
  }
  return OpResult::success();
}

}  // namespace zelo::common
