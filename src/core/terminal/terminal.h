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
// Isolation (bash): every command starts in the project root with its
// standard input on /dev/null, so a command that reads input gets end of
// file instead of the next command line. A command that could change the
// shell itself (a builtin such as cd, set, exec, trap, ulimit, exit, export
// or source, an assignment, a function, an expansion that may produce one)
// runs in a subshell of its own; every other command cannot change it and
// runs directly in the session shell, which saves a fork. So nothing a
// command does to the shell outlives it: not its folder, variables, options,
// traps, limits or descriptors. What persists is what it leaves outside the
// shell: files, and background processes it started. Should the shell die
// anyway (a command killed it), the commands it had not finished get their
// completion record with the shell's status, and the next command starts a
// new shell in the project root.
//
// Attribution: each command sent gets a `CommandRun`; output lines belong to
// the command whose marker follows them and error lines to the command whose
// stderr fence follows them, so concurrent waiting callers each receive only
// their own command's lines. Markers carry a secret per-session nonce.
//
// Threads: each started shell has two owned reader threads (stdout and
// stderr). They hand each line to its command's run, to a bounded queue and
// then to the line callback, on the reader thread; marker lines go only to
// the completion bookkeeping. `execute_command` may be called from any
// thread; one command line is written in one piece and registered in the
// order written, so lines never interleave. No lock is held while a callback
// runs. Start, stop, restarts and root changes are serialised by a lifecycle
// lock; line callbacks run on the reader threads and must not start, stop or
// send commands to the session themselves (a restart joins those threads).
//
// On bash the root and the command are passed single-quoted
// (`cd -- '<root>' && eval -- '<command>'`), so neither a root like `a$(x)b`
// nor a command with a trailing "&", "# comment" or an unclosed quote can run
// injected code, swallow the marker or end the shell.
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/common/child_process.h"
#include "core/common/clock.h"
#include "core/common/owned_thread.h"
#include "core/terminal/command_completion.h"
#include "core/terminal/command_completion_tracker.h"
#include "core/terminal/command_run.h"
#include "core/terminal/done_marker.h"
#include "core/terminal/shell_platform.h"
#include "core/terminal/terminal_history_entry.h"
#include "core/terminal/terminal_run_event.h"

namespace zelo::terminal {

class Terminal {
 public:
  using LineCallback = std::function<void(const QString& line)>;
  using ProgressCallback = std::function<void(double fraction, const QString& text)>;

  // The envelope of one command: the command run in the root, and the whole
  // line written to the shell (the prefixed command plus the marker output).
  struct CommandLine {
    QString prefixed;
    QString line;
  };

  // Stores the root unchanged (the process's current folder when none).
  // Starts nothing. Waits are measured on `clock`.
  explicit Terminal(std::optional<QString> root_path = std::nullopt, ShellPlatform platform = host_shell_platform(),
                    const common::Clock& clock = common::system_clock());
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Replaces both line callbacks at once (a missing one becomes none).
  void set_callbacks(LineCallback output_callback = nullptr, LineCallback error_callback = nullptr);
  // Replaces the run callback (terminal_run_event.h): every run's start,
  // lines and end, with the run each line belongs to. Called on the
  // sending and reader threads with no lock of the terminal held, next to
  // the line callbacks.
  void set_run_callback(RunEventCallback callback = nullptr);

  // True when a shell runs afterwards (also when one already ran).
  bool start_terminal();
  // Stops a running shell (SIGTERM to its group, SIGKILL after 5 s) and
  // clears the completion bookkeeping. Nothing happens when stopped.
  void stop_terminal();
  bool restart_terminal();

  // Runs a command (see the class comment). Returns the refusal or launch
  // message, the quick result when waiting, or nullopt (not waiting, shell
  // cannot start, write failed). A waiting caller is held at most 2 seconds.
  std::optional<QString> execute_command(const QString& command, bool wait_for_output = true,
                                         std::optional<double> timeout = 5.0,
                                         const ProgressCallback& progress_callback = nullptr);

  // Moves the session to an existing folder and restarts the shell there
  // (also for the same folder). False, with the session untouched, for a
  // path that is not an existing folder.
  bool change_directory(const QString& path);
  // The same, logging and answering false on any failure.
  bool set_working_directory(const QString& path);
  QString get_working_directory() const { return root_path(); }

  // The last `limit` history entries, oldest first.
  std::vector<TerminalHistoryEntry> get_history(size_t limit = 100) const;
  void clear_history();
  // Interrupts the running command (SIGINT to the shell's process group);
  // the shell itself survives.
  void interrupt_command();
  // True while the shell process exists and has not exited.
  bool _is_command_running() const;

  // Fields.
  QString root_path() const;
  const QString& shell() const { return shell_; }
  ShellPlatform platform() const { return platform_; }
  // True from a successful start until a stop.
  bool is_running() const { return is_running_.load(); }
  // The command to which output lines belong now, or none.
  std::optional<QString> current_command() const { return tracker_.current_command(); }
  // The command to which error lines belong now (see the tracker).
  std::optional<QString> current_error_command() const { return tracker_.current_error_command(); }
  std::optional<QString> python_path() const;
  void set_python_path(QString path);
  size_t queue_capacity() const { return queue_capacity_; }
  // Lines waiting in the two queues, removed (for a caller that polls).
  QStringList take_output_lines();
  QStringList take_error_lines();

  // Completion protocol.
  std::shared_ptr<CommandRun> _track_command_marker(const QString& marker, const QString& command,
                                                    const QString& translated_command = {});
  static std::optional<DoneMarker::Parsed> _parse_done_marker(const QString& line);
  void _advance_command_marker(const QString& line);
  // The one entry point for other subsystems: the oldest completion record of
  // the trimmed command text, once; none when there is none.
  std::optional<CommandCompletion> consume_completed_command_metadata(const QString& command);
  // Stores a completion record for a command that is not sent and passes the
  // message to the error callback (exit code not 0) or the output callback.
  QString _record_immediate_command_result(const QString& command, const QString& message, int exit_code = 1,
                                           const QString& translated_command = {});

  // Translation and policy with this terminal's platform and root.
  QString _translate_windows_compat_command(const QString& command) const;
  QString _get_windows_shell_incompatibility_reason(const QString& command) const;
  QString _normalize_command(const QString& command) const;
  bool is_dangerous_command(const QString& command) const;
  bool is_path_escape_attempt(const QString& command) const;
  // The interpreter the application resolved itself for running the open
  // file: a command starting with it is not refused for its location.
  void trust_interpreter(const QString& program);
  // Whether a command looks like it opens a window, so it is started
  // detached. A Python script counts only when its own imports name a GUI
  // toolkit (the file below `root`, or absolute, read, never run); any other
  // Python command runs in the shell with its output.
  static bool _is_gui_application(const QString& command, const QString& root = {});

  // Pure pieces, exposed for tests of both platforms.
  // True when a bash command could change the shell that runs it, so it
  // needs a subshell of its own (the test reads the text and errs towards
  // the subshell).
  static bool needs_own_shell(const QString& command);
  static CommandLine build_command_line(ShellPlatform platform, const QString& root, const QString& command,
                                        const QString& marker);
  static QString shell_single_quote(const QString& text);
  // The argument list that starts a GUI-looking command detached.
  static QStringList gui_launch_argv(ShellPlatform platform, const QString& command);
  static QString _get_windows_startup_command();

 private:
  struct Session {
    std::shared_ptr<common::ChildProcess> process;
    QString nonce;
    std::unique_ptr<common::OwnedThread> output_reader;
    std::unique_ptr<common::OwnedThread> error_reader;
  };
  // A command after translation and normalisation.
  struct Resolved {
    QString display;      // the caller's text, trimmed
    QString normalized;   // what the policy checks and the shell runs
    QString translation;  // the Windows translation when there is one
  };

  // The steps of execute_command.
  bool ensure_session();
  std::variant<Resolved, QString> resolve(const QString& command) const;
  std::optional<QString> admit(const Resolved& resolved) const;
  QString launch_detached(const Resolved& resolved);
  void record_history(const Resolved& resolved);
  std::shared_ptr<CommandRun> dispatch(const Resolved& resolved, const ProgressCallback& progress_callback);
  QString wait_for_quick_result(const CommandRun& run, std::optional<double> timeout) const;

  bool start_session_locked();
  Session take_session_locked();
  static void shut_session(Session& session);
  bool restart_after_exit();
  bool restart_after_exit_locked();
  // Runs a lifecycle step under the lifecycle lock, then delivers the
  // Finished events of the runs it ended.
  bool under_lifecycle_lock(bool (Terminal::*step)());
  std::shared_ptr<common::ChildProcess> current_process(QString* nonce = nullptr) const;
  void read_stream(const std::shared_ptr<common::ChildProcess>& process, common::ChildProcess::Stream stream,
                   const common::StopEvent& stop);
  // A line read from the shell's output (or error) stream: command text, or
  // a marker (or fence) of ours, possibly with text in front of it.
  void handle_line(bool is_output, const QString& line);
  void deliver(bool is_output, const QString& line);
  // A line as the line callbacks show it.
  static QString shown_line(const QString& line);
  void emit_run_event(const TerminalRunEvent& event);
  // Delivers the Finished events of the runs that ended since the last call.
  void emit_finished_runs();
  void handle_shell_exit(const std::shared_ptr<common::ChildProcess>& process);
  std::optional<QString> refuse(const QString& command, const QString& message, const QString& translated_command);
  bool change_directory_impl(const QString& path);

  const ShellPlatform platform_;
  const QString shell_;
  const size_t queue_capacity_;
  const common::Clock& clock_;

  // Lock order: lifecycle_mutex_, then send_mutex_, then session_mutex_,
  // then the tracker's lock (then a run's lock). state_mutex_,
  // callbacks_mutex_, queue_mutex_ and history_mutex_ are leaves: nothing is
  // taken while one is held. No callback runs under any of them.
  std::mutex lifecycle_mutex_;  // start, stop, restarts, root changes
  std::mutex send_mutex_;       // registers and writes one command line at a time
  mutable std::mutex session_mutex_;
  mutable std::mutex trusted_mutex_;  // guards trusted_interpreter_
  QString trusted_interpreter_;
  Session session_;
  std::atomic<bool> is_running_{false};

  mutable std::mutex state_mutex_;  // root_path_, python_path_
  QString root_path_;
  std::optional<QString> python_path_;

  mutable std::mutex callbacks_mutex_;
  LineCallback output_callback_;
  LineCallback error_callback_;
  RunEventCallback run_callback_;

  std::mutex queue_mutex_;  // the two line queues
  std::deque<QString> output_queue_;
  std::deque<QString> error_queue_;

  mutable std::mutex history_mutex_;
  std::vector<TerminalHistoryEntry> history_;

  CommandCompletionTracker tracker_;
};

}  // namespace zelo::terminal
