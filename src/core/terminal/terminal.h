#pragma once
// The persistent terminal shell of a project.
//
// One long-lived shell process (bash here, PowerShell on Windows) is fed
// command lines on its standard input. Every command goes through
// `execute_command`: on Windows it is translated or refused (Unix idioms),
// then the command policy applies, GUI-looking programs start detached, and
// everything else is written as one line that runs the command in the
// project root and then prints a completion marker with the exit code.
//
// Threads: each started shell has two owned reader threads (stdout and
// stderr). They hand each line to a bounded queue and then to the line
// callback, on the reader thread; marker lines go only to the completion
// bookkeeping. `execute_command` may be called from any thread; one command
// line is written in one piece, so lines never interleave. No lock is held
// while a callback runs. Start, stop and root changes are serialised by a
// lifecycle lock; callbacks must not start or stop the session themselves.
//
// On bash the root and the command are passed single-quoted
// (`cd -- '<root>' && eval -- '<command>'; echo "<marker>|$?"`), so neither
// a root like `a$(x)b` nor a command with a trailing "&", "# comment" or an
// unclosed quote can run injected code, swallow the marker or end the shell.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/common/child_process.h"
#include "core/common/owned_thread.h"
#include "core/terminal/command_completion.h"
#include "core/terminal/command_completion_tracker.h"
#include "core/terminal/done_marker.h"
#include "core/terminal/shell_platform.h"
#include "core/terminal/terminal_history_entry.h"

namespace zelo::terminal {

class Terminal {
 public:
  using LineCallback = std::function<void(const std::string& line)>;
  using ProgressCallback = std::function<void(double fraction, const std::string& text)>;

  // The envelope of one command: the command run in the root, and the whole
  // line written to the shell (the prefixed command plus the marker output).
  struct CommandLine {
    std::string prefixed;
    std::string line;
  };

  // Stores the root unchanged (the process's current folder when none).
  // Starts nothing.
  explicit Terminal(std::optional<std::string> root_path = std::nullopt,
                    ShellPlatform platform = host_shell_platform());
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Replaces both line callbacks at once (a missing one becomes none).
  void set_callbacks(LineCallback output_callback = nullptr, LineCallback error_callback = nullptr);

  // True when a shell runs afterwards (also when one already ran).
  bool start_terminal();
  // Stops a running shell (SIGTERM to its group, SIGKILL after 5 s) and
  // clears the completion bookkeeping. Nothing happens when stopped.
  void stop_terminal();
  bool restart_terminal();

  // Runs a command (see the class comment). Returns the refusal or launch
  // message, the quick result when waiting, or nullopt (not waiting, shell
  // cannot start, write failed). A waiting caller is held at most 2 seconds.
  std::optional<std::string> execute_command(const std::string& command, bool wait_for_output = true,
                                             std::optional<double> timeout = 5.0,
                                             const ProgressCallback& progress_callback = nullptr);

  // Moves the session to an existing folder and restarts the shell there
  // (also for the same folder). False, with the session untouched, for a
  // path that is not an existing folder.
  bool change_directory(const std::string& path);
  // The same, logging and answering false on any failure.
  bool set_working_directory(const std::string& path);
  std::string get_working_directory() const { return root_path(); }

  // The last `limit` history entries, oldest first.
  std::vector<TerminalHistoryEntry> get_history(size_t limit = 100) const;
  void clear_history();
  // Interrupts the running command (SIGINT to the shell's process group);
  // the shell itself survives.
  void interrupt_command();
  // True while the shell process exists and has not exited.
  bool _is_command_running() const;

  // Fields.
  std::string root_path() const;
  const std::string& shell() const { return shell_; }
  ShellPlatform platform() const { return platform_; }
  // True from a successful start until a stop (a shell that exits by itself
  // leaves it true; later commands then give no value until a restart).
  bool is_running() const { return is_running_.load(); }
  // The command to which output lines belong now, or none.
  std::optional<std::string> current_command() const { return tracker_.current_command(); }
  std::optional<std::string> python_path() const;
  void set_python_path(std::string path);
  size_t queue_capacity() const { return queue_capacity_; }
  // Lines waiting in the two queues, removed (for a caller that polls).
  std::vector<std::string> take_output_lines();
  std::vector<std::string> take_error_lines();

  // Completion protocol.
  void _track_command_marker(const std::string& marker, const std::string& command,
                             const std::string& translated_command = {});
  static std::optional<DoneMarker::Parsed> _parse_done_marker(const std::string& line);
  void _advance_command_marker(const std::string& line);
  std::optional<int> _consume_completed_marker_exit_code(const std::string& marker);
  // The one entry point for other subsystems: the oldest completion record of
  // the trimmed command text, once; none when there is none.
  std::optional<CommandCompletion> consume_completed_command_metadata(const std::string& command);
  // Stores a completion record for a command that is not sent and passes the
  // message to the error callback (exit code not 0) or the output callback.
  std::string _record_immediate_command_result(const std::string& command, const std::string& message,
                                               int exit_code = 1, const std::string& translated_command = {});

  // Translation and policy with this terminal's platform and root.
  std::string _translate_windows_compat_command(const std::string& command) const;
  std::string _get_windows_shell_incompatibility_reason(const std::string& command) const;
  std::string _normalize_command(const std::string& command) const;
  bool is_dangerous_command(const std::string& command) const;
  bool is_path_escape_attempt(const std::string& command) const;
  static bool _is_gui_application(const std::string& command);

  // Pure pieces, exposed for tests of both platforms.
  static CommandLine build_command_line(ShellPlatform platform, const std::string& root, const std::string& command,
                                        const std::string& marker);
  static std::string shell_single_quote(const std::string& text);
  // The argument list that starts a GUI-looking command detached.
  static std::vector<std::string> gui_launch_argv(ShellPlatform platform, const std::string& command);
  static std::string _get_windows_startup_command();

 private:
  struct Session {
    std::shared_ptr<common::ChildProcess> process;
    std::unique_ptr<common::OwnedThread> output_reader;
    std::unique_ptr<common::OwnedThread> error_reader;
  };

  void read_stream(const std::shared_ptr<common::ChildProcess>& process, common::ChildProcess::Stream stream,
                   const common::StopEvent& stop);
  void push_line(std::deque<std::string>& queue, std::string line);
  // Handles an output line holding the marker prefix; returns command output
  // found in front of a pending marker (to deliver), else empty.
  // Splits text in front of a trailing marker of ours; `marker_line` gets
  // the marker line to advance (after the text is queued).
  std::string split_trailing_marker(const std::string& line, std::string& marker_line);
  // Splits a stderr fence line: `fence` gets the marker, the result is any
  // text in front of it. record_stderr_fence then wakes waiters.
  std::string split_stderr_fence(const std::string& line, std::string& fence);
  void record_stderr_fence(const std::string& fence);
  // Whether the fence of `marker` was read / removes it (queue_mutex_ held).
  bool has_fence_locked(const std::string& marker) const;
  bool take_fence_locked(const std::string& marker);
  std::optional<std::string> refuse(const std::string& command, const std::string& message,
                                    const std::string& translated_command);
  std::string wait_for_quick_result(const std::string& marker, std::optional<double> timeout);
  std::shared_ptr<common::ChildProcess> current_process() const;
  bool change_directory_impl(const std::string& path);

  const ShellPlatform platform_;
  const std::string shell_;
  const size_t queue_capacity_;

  mutable std::mutex state_mutex_;  // root_path_, python_path_
  std::string root_path_;
  std::optional<std::string> python_path_;

  std::mutex lifecycle_mutex_;        // start / stop / root changes
  mutable std::mutex session_mutex_;  // session_
  Session session_;
  std::atomic<bool> is_running_{false};

  mutable std::mutex callbacks_mutex_;
  LineCallback output_callback_;
  LineCallback error_callback_;

  // Line queues and the wake-up of waiting callers.
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::string> output_queue_;
  std::deque<std::string> error_queue_;
  uint64_t marker_events_ = 0;
  // Markers the shell has echoed on stderr after a command: once a command's
  // fence is read, every stderr line it wrote has been queued (the two
  // streams are read by different threads, so stdout's marker alone does not
  // prove that). Bounded: fences nobody waits for are dropped oldest first.
  std::deque<std::string> stderr_fences_;

  mutable std::mutex history_mutex_;
  std::vector<TerminalHistoryEntry> history_;

  CommandCompletionTracker tracker_;
};

}  // namespace zelo::terminal
