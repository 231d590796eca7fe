/*
 * Starts a program, talks to it over pipes and ends it, or launches one that lives on
 * independently of its parent. start() resolves the program and environment, opens the pipes,
 * spawns the child and keeps the parent's pipe ends non-blocking, so that reads and writes can
 * wait in poll() up to a deadline. Process state is guarded by proc_mutex_, stdin by write_mutex_
 * and each output stream by its own mutex, so reading, writing and signalling can go on side by
 * side. The child's id is signalled only while it is unreaped, because afterwards the kernel may
 * give that number to another process. launch_detached() shares only the planning step and uses a
 * double fork.
 */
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

using SteadyClock = std::chrono::steady_clock;

std::string errno_text(int err) { return std::strerror(err); }

// Milliseconds left until the deadline for poll(); -1 without a deadline.
int poll_timeout(SteadyClock::time_point deadline, bool has_deadline) {
  if (!has_deadline) return -1;
  // Rounds down: with 0.4 ms left the result is 0, and poll() looks once without waiting. The cap
  // below keeps the cast to int in range.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// The read and write loops depend on EAGAIN to reach poll() and honour their deadline; on a
// blocking descriptor they would hang in read() or write(). The flag belongs to one end of the
// pipe, so the child's end stays blocking, as ordinary programs expect.
void set_nonblocking(const UniqueFd& fd) {
  if (!fd) return;
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

// The child's environment as "KEY=VALUE" texts.
std::vector<std::string> build_environment(const ChildProcessOptions& options) {
  std::map<std::string, std::string> env;
  if (options.environment) {
    env = *options.environment;
  } else {
    for (char** e = environ; e && *e; ++e) {
      const std::string entry(*e);
      // Splits at the first "=", so "A=b=c" gives key "A" and value "b=c". An entry without "=" is
      // left out.
      const auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  // Overrides come last and so win over both sources; one without a value removes the variable
  // from the child's environment.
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
  // A name with a slash is taken as a path and not checked here; if it does not exist, the start
  // itself fails and reports it.
  if (program.find('/') != std::string::npos) return program;
  // The search path for an environment that has no PATH entry.
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : env) {
    if (entry.rfind("PATH=", 0) == 0) {
      path = entry.substr(5);
      break;
    }
  }
  size_t start = 0;
  // "<=" lets a trailing colon count as an empty entry, which means the current folder. With
  // "/bin:" the first round ends at 4 and start becomes 5, equal to the size; the second round
  // sees an empty entry and start becomes 6, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    // access() alone would also accept a folder, since folders carry the execute bit too.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

// The pointers lead into the strings of `texts`, which must outlive the array and not be changed
// or resized while it is in use. The closing null is how exec finds the end of the list.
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


// Everything a start needs, resolved before any descriptor is made: the
// program's path, and the argument and environment texts with their C arrays.
struct LaunchPlan {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  // argv and envp point into args and env of this same object, so a copied plan would still point
  // into the strings of the one it was copied from.
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// The environment is built first because the lookup needs the child's PATH, and each C array is
// made only once its texts are complete. argv[0] stays as the caller wrote it; only `program`
// holds the resolved path.
Result<void> resolve_plan(const ChildProcessOptions& options, LaunchPlan& plan) {
  if (options.argv.empty() || options.argv.front().empty()) return Err("no program given");
  plan.env = build_environment(options);
  plan.program = resolve_program(options.argv.front(), plan.env);
  if (plan.program.empty()) return Err(QString::fromStdString("program not found: " + options.argv.front()));
  plan.args = options.argv;
  plan.argv = c_array(plan.args);
  plan.envp = c_array(plan.env);
  return Ok();
}

// The parent's ends and the child's ends of the standard streams.
struct StdioPipes {
  UniquePipe in;
  UniquePipe out;
  UniquePipe err;
  UniqueFd null;  // /dev/null for the streams that ask for it
};

// Makes pipes only for the streams that ask for one; merge_stderr takes precedence over
// stderr_mode. Close-on-exec keeps the ends out of children that other threads start meanwhile: a
// stray copy of a write end would hold back end of file for the reader.
Result<void> open_stdio(const ChildProcessOptions& options, StdioPipes& pipes) {
  using Redirect = ChildProcessOptions::Redirect;
  auto open_pipe = [](bool wanted, UniquePipe& pipe) {
    if (!wanted) return true;
    pipe = make_pipe(O_CLOEXEC);
    return pipe.read.valid();
  };
  const bool err_piped = !options.merge_stderr && options.stderr_mode == Redirect::Pipe;
  if (!open_pipe(options.stdin_mode == Redirect::Pipe, pipes.in) ||
      !open_pipe(options.stdout_mode == Redirect::Pipe, pipes.out) || !open_pipe(err_piped, pipes.err)) {
    return Err(QString::fromStdString("cannot create pipes: " + errno_text(errno)));
  }
  pipes.null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
  return Ok();
}

// posix_spawn's two option records, destroyed with their owner.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// The child's side: streams onto the pipes or /dev/null, the working folder,
// every other descriptor closed, default signal dispositions, an empty mask
// and (normally) a session of its own.
void build_spawn_setup(const ChildProcessOptions& options, const StdioPipes& pipes, SpawnSetup& setup) {
  using Redirect = ChildProcessOptions::Redirect;
  // dup2 leaves the target without close-on-exec, so the stream survives exec while the original
  // descriptor does not. Inherit adds no action, and the child keeps the parent's stream.
  auto redirect = [&](Redirect mode, const UniqueFd& pipe_end, int target) {
    if (mode == Redirect::Pipe) {
      posix_spawn_file_actions_adddup2(&setup.actions, pipe_end.get(), target);
    } else if (mode == Redirect::Null && pipes.null) {
      posix_spawn_file_actions_adddup2(&setup.actions, pipes.null.get(), target);
    }
  };
  redirect(options.stdin_mode, pipes.in.read, STDIN_FILENO);
  redirect(options.stdout_mode, pipes.out.write, STDOUT_FILENO);
  if (options.merge_stderr) {
    // File actions run in the order they were added, so stdout already has its final target when
    // stderr is copied from it.
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    redirect(options.stderr_mode, pipes.err.write, STDERR_FILENO);
  }
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());
  }
  // Must follow the redirections, whose source descriptors it closes.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kResetSignals) sigaddset(&defaults, sig);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr, flags);
}

// Why a start failed, in the user's terms.
QString start_failure(const ChildProcessOptions& options, int err) {
  // ENOENT can come from the program or from the change of folder; looking at the folder again
  // tells the two apart.
  if (err == ENOENT && !options.working_dir.empty() && ::access(options.working_dir.c_str(), F_OK) != 0) {
    return QString::fromStdString("working folder does not exist: " + options.working_dir);
  }
  return QString::fromStdString("cannot start " + options.argv.front() + ": " + errno_text(err));
}

// A descriptor number of at least 3, so that setting up the child's standard
// streams never overwrites it (the parent may run with 0-2 closed).
UniqueFd above_stdio(UniqueFd fd) {
  // The duplicate takes the lowest free number from 3 up, and the original closes when the
  // parameter goes out of scope. If duplication fails, the result is an invalid descriptor.
  if (!fd || fd.get() > STDERR_FILENO) return fd;
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// Closes every descriptor from 3 up except `keep`. Runs between fork and
// exec, so only async-signal-safe calls; `max_fd` bounds the fallback loop.
void close_inherited(int keep, int max_fd) {
  // Two ranges leave a gap at `keep`: with 7, they are 3 to 6 and 8 upwards. If a call fails, for
  // instance on a kernel without close_range, the loop below closes the descriptors one by one.
  const bool ranged = keep < 3 ? ::close_range(3, ~0U, 0) == 0
                               : ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0 &&
                                     ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0;
  if (ranged) return;
  for (int fd = 3; fd < max_fd; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

}  // namespace

// Ends and reaps a child that has not been reaped yet, so that no zombie stays behind. The lock is
// released first because terminate() takes it itself.
ChildProcess::~ChildProcess() {
  bool live = false;
  {
    std::lock_guard lock(proc_mutex_);
    live = pid_ > 0 && !reaped_;
  }
  if (live) terminate(std::chrono::milliseconds(500));
  {
    std::lock_guard lock(write_mutex_);
    stdin_fd_.reset();
  }
}

// Holds the lock throughout, so two threads cannot both spawn. pid_ is set only after a successful
// spawn, so a failed start can be tried again. The child's pipe ends close when `pipes` goes out
// of scope; if the parent kept a write end open, reading would never reach end of file.
Result<void> ChildProcess::start(const ChildProcessOptions& options) {
  std::lock_guard lock(proc_mutex_);
  if (pid_ > 0) return Err("process already started");

  LaunchPlan plan;
  if (auto resolved = resolve_plan(options, plan); !resolved) return resolved;
  StdioPipes pipes;
  if (auto opened = open_stdio(options, pipes); !opened) return opened;
  SpawnSetup setup;
  build_spawn_setup(options, pipes, setup);

  pid_t pid = -1;
  // The error number is the return value here, not errno.
  const int rc = posix_spawn(&pid, plan.program.c_str(), &setup.actions, &setup.attr, plan.argv.data(),
                             plan.envp.data());
  if (rc != 0) return Err(start_failure(options, rc));

  // Adopt the child: keep the parent's ends, drop the child's (UniqueFd
  // closes them with `pipes`).
  pid_ = pid;
  // A session leader also leads a process group whose id is its own pid, so kill(-pid_) reaches
  // the child and the descendants still in that group. Without a new session the child shares its
  // parent's group, and signals go to the pid alone.
  group_ = options.new_session;
#ifdef SYS_pidfd_open
  // The child is not reaped yet, so the pid still names it. pidfd_open sets
  // close-on-exec itself.
  pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
  {
    std::lock_guard wlock(write_mutex_);
    stdin_fd_ = std::move(pipes.in.write);
    set_nonblocking(stdin_fd_);
  }
  out_.fd = std::move(pipes.out.read);
  err_.fd = std::move(pipes.err.read);
  set_nonblocking(out_.fd);
  set_nonblocking(err_.fd);
  return Ok();
}

bool ChildProcess::started() const {
  std::lock_guard lock(proc_mutex_);
  return pid_ > 0;
}

pid_t ChildProcess::pid() const {
  std::lock_guard lock(proc_mutex_);
  return pid_;
}

// Maps the wait status to one number: exit(3) gives 3, an end by SIGKILL gives -9.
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

// Asks whether the child has ended without collecting it. WNOWAIT leaves it a zombie, which keeps
// its pid, and with it the group id, reserved for later signals.
bool ChildProcess::exited_unreaped_locked() const {
  if (pid_ <= 0 || reaped_) return false;
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == ECHILD;  // reaped elsewhere: it is gone
  // With WNOHANG and nothing to report, waitid() succeeds and si_pid stays 0, so success alone
  // does not mean the child has ended.
  return info.si_pid == pid_;
}

// Collects the child and records its status; true once it is reaped, now or earlier. Running under
// proc_mutex_, it cannot free the pid between another method's check of reaped_ and its kill().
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

// Collects a child that has ended, so it can change state despite being const. Once the child is
// reaped here or in wait(), signal(), signal_group() and terminate() send nothing more, not even
// to the rest of its group.
std::optional<int> ChildProcess::exit_code() const {
  std::lock_guard lock(proc_mutex_);
  if (pid_ <= 0) return std::nullopt;
  if (!reaped_ && exited_unreaped_locked()) const_cast<ChildProcess*>(this)->reap_locked(false);
  return reaped_ ? exit_code_ : std::nullopt;
}

void ChildProcess::pause_for_exit(std::chrono::microseconds pause) const {
  // A pidfd becomes readable when the process ends, so the poll returns at that moment instead of
  // after the full pause. Pauses under 1 ms are rounded up to 1, as 0 would make the caller's loop
  // spin.
  if (pidfd_) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
    ::poll(&p, 1, static_cast<int>(ms < 1 ? 1 : ms));
    return;
  }
  std::this_thread::sleep_for(pause);
}

// A negative timeout waits without limit and zero checks once; nullopt means not started or still
// running at the deadline. It does not read the child's output, so a child stuck on a full pipe
// will not end until someone reads it.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = SteadyClock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    {
      std::lock_guard lock(proc_mutex_);
      if (pid_ <= 0) return std::nullopt;
      if (reap_locked(false)) return exit_code_;
    }
    if (has_deadline && SteadyClock::now() >= deadline) return std::nullopt;
    // Without a pidfd the pause doubles from 0.1 ms to 12.8 ms, which notices short runs quickly
    // and costs little on long ones. The lock is free during the pause, so other threads can
    // signal the child.
    std::chrono::microseconds step = pidfd_ ? std::chrono::milliseconds(50) : pause;
    if (has_deadline) {
      step = std::min(step, std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now()));
    }
    pause_for_exit(step);
    if (pause < std::chrono::milliseconds(10)) pause *= 2;
  }
}

// True only when all of `data` went into the pipe. After false, part of it may already have been
// written, so sending the same data again could duplicate bytes. The lock is held for the whole
// call, which keeps writes from several threads from mixing.
bool ChildProcess::write_stdin(std::string_view data, std::chrono::milliseconds timeout) {
  std::lock_guard lock(write_mutex_);
  if (!stdin_fd_) return false;
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = SteadyClock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(stdin_fd_.get(), data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is full: wait until the child reads or the deadline passes. The loop's write() then
    // finds out how much fits.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{stdin_fd_.get(), POLLOUT, 0};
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
  stdin_fd_.reset();
}

// Appends one chunk of up to 65536 bytes to the buffer. The deadline matters only when the pipe is
// empty, so data that is already there is returned even with a zero timeout. After an interrupted
// or successful poll the loop reads again.
ChildProcess::ReadStatus ChildProcess::fill(StreamState& s, SteadyClock::time_point deadline, bool has_deadline) {
  if (!s.fd) return ReadStatus::Error;
  if (s.eof) return ReadStatus::Eof;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
    if (n > 0) {
      s.buffer.append(buf, static_cast<size_t>(n));
      return ReadStatus::Ok;
    }
    if (n == 0) {
      // Remembered, so that later calls answer Eof without touching the descriptor.
      s.eof = true;
      return ReadStatus::Eof;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadStatus::Error;
    pollfd p{s.fd.get(), POLLIN, 0};
    const int rc = ::poll(&p, 1, poll_timeout(deadline, has_deadline));
    if (rc < 0 && errno != EINTR) return ReadStatus::Error;
    if (rc == 0) return ReadStatus::Timeout;
  }
}

// Returns what is buffered, or else a single chunk from the pipe; it does not wait for more once
// it has something.
ChildProcess::ReadResult ChildProcess::read_some(Stream stream, std::chrono::milliseconds timeout) {
  StreamState& s = state(stream);
  std::lock_guard lock(s.mutex);
  drop_consumed(s);
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = SteadyClock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  if (s.buffer.empty()) {
    const ReadStatus st = fill(s, deadline, has_deadline);
    if (st != ReadStatus::Ok) return {st, {}};
  }
  ReadResult r{ReadStatus::Ok, std::move(s.buffer)};
  s.buffer.clear();
  return r;
}

// Returns one line without its newline. With "ab\ncd" buffered it gives "ab" and sets consumed to
// 3; the next call searches from there. Moving an index avoids shifting the buffer for every line.
// On a time-out the partial line stays buffered for the next call.
ChildProcess::ReadResult ChildProcess::read_line(Stream stream, std::chrono::milliseconds timeout) {
  StreamState& s = state(stream);
  std::lock_guard lock(s.mutex);
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = SteadyClock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  size_t searched = s.consumed;
  for (;;) {
    const auto nl = s.buffer.find('\n', searched);
    if (nl != std::string::npos) {
      ReadResult r{ReadStatus::Ok, s.buffer.substr(s.consumed, nl - s.consumed)};
      s.consumed = nl + 1;
      if (s.consumed == s.buffer.size()) {
        s.buffer.clear();
        s.consumed = 0;
      }
      return r;
    }
    drop_consumed(s);
    // The bytes so far hold no newline, so after the next fill only the new ones are searched.
    searched = s.buffer.size();
    const ReadStatus st = fill(s, deadline, has_deadline);
    if (st == ReadStatus::Ok) continue;
    // Output that ends without a newline still yields its last piece as a line; the call after
    // that reports Eof.
    if (st == ReadStatus::Eof && !s.buffer.empty()) {
      ReadResult r{ReadStatus::Ok, std::move(s.buffer)};
      s.buffer.clear();
      return r;
    }
    return {st, {}};
  }
}

// Returns exactly `count` bytes and leaves any surplus buffered. At end of file it hands out a
// copy of the shorter rest with status Eof; on a time-out or error the text is empty and the bytes
// stay buffered.
ChildProcess::ReadResult ChildProcess::read_exact(Stream stream, size_t count, std::chrono::milliseconds timeout) {
  StreamState& s = state(stream);
  std::lock_guard lock(s.mutex);
  drop_consumed(s);
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = SteadyClock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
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
  drop_consumed(s);
  const bool has_deadline = timeout.count() >= 0;
  const auto deadline = SteadyClock::now() + (has_deadline ? timeout : std::chrono::milliseconds(0));
  ReadStatus st = ReadStatus::Ok;
  while ((st = fill(s, deadline, has_deadline)) == ReadStatus::Ok) {
  }
  // End of file is the expected finish and is reported as Ok. With Timeout or Error the result
  // still carries what had arrived, and the buffer is emptied in each case.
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

// Asks with SIGTERM, waits up to `grace`, then kills the group and collects the child. The result
// is the exit code, or nullopt if nothing was started.
std::optional<int> ChildProcess::terminate(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(proc_mutex_);
    if (pid_ <= 0) return std::nullopt;
    if (!reaped_) ::kill(group_ ? -pid_ : pid_, SIGTERM);
  }
  const auto deadline = SteadyClock::now() + grace;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    {
      std::lock_guard lock(proc_mutex_);
      // Only looks and does not reap: the unreaped leader keeps the group id valid for the SIGKILL
      // below, which is sent even when the leader ended in time.
      if (reaped_ || exited_unreaped_locked()) break;
    }
    if (SteadyClock::now() >= deadline) break;
    pause_for_exit(pidfd_ ? std::chrono::microseconds(std::chrono::milliseconds(20)) : pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  std::optional<int> code;
  {
    std::lock_guard lock(proc_mutex_);
    if (!reaped_) {
      // Also ends what the child left behind in its group (background jobs
      // that would otherwise keep the pipes open).
      ::kill(group_ ? -pid_ : pid_, SIGKILL);
      // Blocks with the lock held, which is acceptable because SIGKILL cannot be caught or
      // ignored.
      reap_locked(true);
    }
    code = exit_code_;
  }
  // Comes last because a write_stdin() waiting on a full pipe holds write_mutex_; it gives up once
  // the killed child's read end is gone.
  close_stdin();
  return code;
}

std::vector<std::string> ChildProcess::shell_argv(const std::string& command) { return {"/bin/sh", "-c", command}; }

// Starts a program that is not this process's child, so nobody has to reap it. The plan is made
// before the fork because building strings allocates memory, and in a forked copy of a threaded
// process the allocator's lock may be held by a thread that no longer exists.
Result<void> ChildProcess::launch_detached(const ChildProcessOptions& options) {
  LaunchPlan plan;
  if (auto resolved = resolve_plan(options, plan); !resolved) return resolved;
  if (!options.working_dir.empty()) {
    struct stat st {};
    if (::stat(options.working_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Err(QString::fromStdString("working folder does not exist: " + options.working_dir));
    }
  }
  const char* workdir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
  using Redirect = ChildProcessOptions::Redirect;
  // Pipe counts as Null here, since no object remains to serve the other end.
  const bool null_in = options.stdin_mode != Redirect::Inherit;
  const bool null_out = options.stdout_mode != Redirect::Inherit;
  const bool null_err = options.merge_stderr ? null_out : options.stderr_mode != Redirect::Inherit;

  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it (close-on-exec), so the parent reads end of file.
  UniquePipe report = make_pipe(O_CLOEXEC);
  if (!report.read) return Err(QString::fromStdString("cannot create pipe: " + errno_text(errno)));
  // Below 3, the dup2 calls in the grandchild would overwrite it and the error report would be
  // lost.
  report.write = above_stdio(std::move(report.write));
  const UniqueFd null_fd = above_stdio(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  // Bounds the fallback loop in close_inherited(); 65536 also serves when the limit is unknown or
  // larger.
  const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
  const int report_fd = report.write.get();

  const pid_t first = ::fork();
  if (first < 0) return Err(QString::fromStdString("cannot fork: " + errno_text(errno)));
  if (first == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    // The middle process exits at once, which leaves the grandchild to be adopted by init or a
    // subreaper. _exit() skips exit handlers and the flushing of stdio buffers copied from the
    // parent.
    const pid_t second = ::fork();
    if (second != 0) {
      if (second < 0) {
        const int err = errno;
        (void)!::write(report_fd, &err, sizeof err);
      }
      _exit(0);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : kResetSignals) ::sigaction(sig, &dfl, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (null_fd) {
      if (null_in) ::dup2(null_fd.get(), STDIN_FILENO);
      if (null_out) ::dup2(null_fd.get(), STDOUT_FILENO);
      if (null_err) ::dup2(null_fd.get(), STDERR_FILENO);
    }
    // Comes after the redirections because it closes null_fd as well. The report pipe stays open
    // for the errors below.
    close_inherited(report_fd, max_fd);
    if (workdir && ::chdir(workdir) != 0) {
      const int err = errno;
      (void)!::write(report_fd, &err, sizeof err);
      _exit(127);
    }
    ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    // Reached only when execve() failed, as on success it does not return.
    const int err = errno;
    (void)!::write(report_fd, &err, sizeof err);
    _exit(127);
  }
  // The parent's own write end must close before the read below, or a successful exec would never
  // show as end of file.
  report.write.reset();
  int status = 0;
  // Collects the middle process, which ends right after its fork, so the wait is short.
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report.read.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  // A full int is the errno of a failed fork, chdir or exec. Zero bytes mean the write ends closed
  // without a report, as they do when exec succeeds.
  if (n == static_cast<ssize_t>(sizeof err)) {
    return Err(QString::fromStdString("cannot start " + options.argv.front() + ": " + errno_text(err)));
  }
  return Ok();
}

}  // namespace zelo::common
