#pragma once
// A child process with pipes, owned by the caller.
//
// Used for the persistent terminal shell, the language servers, the Python
// helpers and detached GUI launches. The child is started from an argument
// list (no shell in between unless the caller puts one there with
// `shell_argv`), in a working folder and environment of the caller's choice,
// normally as the leader of its own session and process group so that
// `terminate` and `signal_group` reach everything it started.
//
// Reading uses poll() with time-outs on non-blocking pipes; each stream keeps
// its own buffer so line and byte reads can be mixed. One thread may read
// stdout while another reads stderr and a third writes stdin; signalling,
// waiting and terminating may come from any thread.
//
// Writing to a child that has gone fails with EPIPE instead of killing the
// process, because the application and the test mains ignore SIGPIPE. The
// child itself starts with default signal dispositions and an empty signal
// mask, so programs in it behave as they would from a terminal, and it
// inherits no descriptor of ours beyond its standard input, output and error
// (both for `start` and for `launch_detached`).
//
// This class is a POSIX boundary: argument lists, environment, folder names
// and stream data are bytes (UTF-8 for text); failures come back as text.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.h"
#include "core/common/unique_fd.h"

namespace zelo::common {

struct ChildProcessOptions {
  enum class Redirect {
    Pipe,     // a pipe to the parent
    Null,     // /dev/null
    Inherit,  // the parent's own descriptor
  };

  // argv[0] is the program; without a "/" it is looked up in PATH.
  std::vector<std::string> argv;
  // Working folder of the child; empty keeps the parent's.
  std::string working_dir;
  // The whole environment of the child; nullopt starts from the parent's.
  std::optional<std::map<std::string, std::string>> environment;
  // Set on top of the environment above (an empty optional removes the key).
  std::map<std::string, std::optional<std::string>> env_overrides;
  Redirect stdin_mode = Redirect::Pipe;
  Redirect stdout_mode = Redirect::Pipe;
  Redirect stderr_mode = Redirect::Pipe;
  // Sends stderr into the stdout pipe (stderr_mode is then ignored).
  bool merge_stderr = false;
  // Makes the child the leader of a new session and process group (setsid).
  bool new_session = true;
};

class ChildProcess {
 public:
  enum class Stream { Stdout, Stderr };
  enum class ReadStatus {
    Ok,       // data (or a line) was read
    Timeout,  // nothing complete arrived within the time-out
    Eof,      // the stream ended and the buffer is empty
    Error,    // the stream is not a pipe of this child, or reading failed
  };
  struct ReadResult {
    ReadStatus status = ReadStatus::Error;
    std::string data;
    bool ok() const { return status == ReadStatus::Ok; }
  };

  // Time-out value meaning "wait as long as it takes".
  static constexpr std::chrono::milliseconds kNoTimeout{-1};

  ChildProcess() = default;
  // Terminates a child that still runs (short grace period) and closes the
  // pipes. Readers on other threads must have finished before.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the child; once per object. On failure the text says why (program
  // not found, working folder missing, ...).
  Result<void> start(const ChildProcessOptions& options);

  bool started() const;
  pid_t pid() const;
  // True while the child has been started and has not exited.
  bool running() const;

  // The exit status once the child has exited: its exit code, or the negated
  // signal number when a signal ended it. nullopt while it runs.
  std::optional<int> exit_code() const;
  // Waits for the child to exit (reaping it) and returns exit_code(); nullopt
  // when it still runs after the time-out or was never started.
  std::optional<int> wait(std::chrono::milliseconds timeout = kNoTimeout);

  // Writes all of `data` to the child's stdin. False when stdin is not a pipe,
  // was closed, the child is gone (EPIPE) or the time-out passed first.
  // Writes from different threads never interleave.
  bool write_stdin(std::string_view data, std::chrono::milliseconds timeout = kNoTimeout);
  // Closes stdin so the child sees end of input.
  void close_stdin();

  // Reads whatever is buffered or arrives first (up to 64 KiB at a time).
  ReadResult read_some(Stream stream, std::chrono::milliseconds timeout);
  // Reads one line; the "\n" is removed (a "\r" before it is kept). At the end
  // of the stream a last line without "\n" is returned as a line.
  ReadResult read_line(Stream stream, std::chrono::milliseconds timeout);
  // Reads exactly `count` bytes; Eof when the stream ends first (the partial
  // data stays buffered and is returned in `data` too).
  ReadResult read_exact(Stream stream, size_t count, std::chrono::milliseconds timeout);
  // Reads until the stream ends or the time-out passes; Ok at the end of the
  // stream, Timeout otherwise, with what was read in both cases.
  ReadResult read_all(Stream stream, std::chrono::milliseconds timeout);

  // Sends a signal to the child alone / to its whole process group (the
  // child alone when it has no group of its own). False when it has been
  // reaped or the signal could not be sent.
  bool signal(int sig);
  bool signal_group(int sig);

  // Ends the child: SIGTERM to its group, then SIGKILL to the group when it
  // has not exited after `grace`; reaps it and returns its exit status.
  // Closes stdin. Does nothing (returns the stored status) when it already
  // ended.
  std::optional<int> terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // {"/bin/sh", "-c", command}: for callers whose job is to run a command text.
  static std::vector<std::string> shell_argv(const std::string& command);

  // Starts a program that outlives this process and is never waited for:
  // double fork, new session, stdin/stdout/stderr on /dev/null unless the
  // options say Inherit; every other descriptor is closed. Succeeds when the
  // program was executed; otherwise the reason (program not found, working
  // folder missing, ...).
  static Result<void> launch_detached(const ChildProcessOptions& options);

 private:
  struct StreamState {
    UniqueFd fd;
    std::string buffer;
    // Bytes at the front of `buffer` that read_line already handed out: a
    // flood of short lines is not moved down once per line (that was
    // quadratic in the bytes buffered), only before the buffer grows.
    size_t consumed = 0;
    bool eof = false;
    std::mutex mutex;
  };
  StreamState& state(Stream stream) { return stream == Stream::Stdout ? out_ : err_; }
  // Drops the bytes read_line handed out; caller holds the stream's mutex.
  static void drop_consumed(StreamState& s) {
    s.buffer.erase(0, s.consumed);
    s.consumed = 0;
  }
  // Reads more bytes into the buffer; false on time-out, error or end.
  ReadStatus fill(StreamState& s, std::chrono::steady_clock::time_point deadline, bool has_deadline);
  // Records the status of an exited child; caller holds proc_mutex_.
  void store_status_locked(int status);
  // Peeks whether the child exited without reaping it; caller holds proc_mutex_.
  bool exited_unreaped_locked() const;
  bool reap_locked(bool block);
  // Sleeps until the child may have exited (its pidfd turns readable) or the
  // pause passes; without a pidfd it just sleeps.
  void pause_for_exit(std::chrono::microseconds pause) const;

  mutable std::mutex proc_mutex_;
  pid_t pid_ = -1;
  UniqueFd pidfd_;  // readable once the child exits; invalid where unsupported
  bool group_ = false;
  bool reaped_ = false;
  std::optional<int> exit_code_;

  std::mutex write_mutex_;
  UniqueFd stdin_fd_;

  StreamState out_;
  StreamState err_;
};

}  // namespace zelo::common
