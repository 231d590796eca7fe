#pragma once
// The terminal's completion bookkeeping, under one lock: the commands sent
// and not yet finished (as `CommandRun` records, in the order their lines
// were written), one completion record per finished command keyed by its
// text, and the command to which output lines belong right now.
//
// It is also where output lines are attributed: the readers hand every line
// here, and it goes to the run whose marker (output) or fence (errors) has
// not arrived yet and was sent first. Markers of other sessions (another
// nonce) are not ours and change nothing.
//
// Lock order: `_command_queue_lock`, then a run's own lock. No callback runs
// under either.
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/terminal/command_completion.h"
#include "core/terminal/command_run.h"
#include "core/terminal/terminal_run_event.h"

namespace zelo::terminal {

class CommandCompletionTracker {
 public:
  // A new shell session: its nonce (empty: every marker counts as ours) and
  // whether its commands print a stderr fence. Pending runs of an earlier
  // session end as stopped.
  void begin_session(const QString& nonce, bool fences);

  // Registers a sent command and returns its run; it becomes the current
  // command when there is none. A marker of another session gives a run that
  // has already ended (stopped) and registers nothing.
  std::shared_ptr<CommandRun> track(const QString& marker, const QString& command,
                                    const QString& translated_command = {}, size_t line_capacity = 1000);
  // Removes a run whose line could not be written.
  void forget(const QString& marker);

  // An output line: to the oldest run whose completion line has not arrived.
  // Answers that run, or none when no command runs.
  std::optional<PendingCommand> add_output_line(const QString& line);
  // An error line: to the oldest run whose fence has not arrived (without
  // fences, the oldest run whose completion line has not arrived). Answers
  // that run, or none.
  std::optional<PendingCommand> add_error_line(const QString& line);
  // Records a completion line (from the output reader). A line that does not
  // parse, or carries another session's marker, changes nothing; a marker
  // of ours that matches no queued command still moves the current command.
  // Returns the marker when the line was taken.
  std::optional<QString> advance(const QString& line);
  // The stderr fence of a marker of ours has arrived.
  void record_fence(const QString& marker);
  // The shell ended: every unfinished run ends with the shell's status and
  // commands whose completion line never came get their record with it.
  void finish_shell_exited(int status);

  // Removes and returns the oldest record stored for the trimmed text.
  std::optional<CommandCompletion> consume_command_metadata(const QString& command);

  // A refused command, in two locked steps around the caller's callback:
  // `begin_immediate` stores its record and makes it the current command,
  // returning the previous current command; `end_immediate` restores that
  // when nothing else is queued.
  std::optional<QString> begin_immediate(const QString& command, int exit_code, const QString& translated_command);
  void end_immediate(const QString& command, const std::optional<QString>& previous);

  // Forgets everything (the session stopped); unfinished runs end as stopped.
  void clear();

  // A new run id (refusals, which get no CommandRun).
  uint64_t allocate_run_id();
  // The Finished events of the runs that ended since the last call, in the
  // order they ended; the caller delivers them outside the lock.
  std::vector<TerminalRunEvent> take_finished_runs();

  std::optional<QString> current_command() const;
  // The command error lines belong to now: the oldest run whose stderr fence
  // has not arrived (its last error lines may come after its completion
  // line), or, during a refusal, the refused command; else the current
  // command.
  std::optional<QString> current_error_command() const;
  // True when the marker belongs to this session.
  bool is_ours(const QString& marker) const;
  // True while a command with this marker waits for its completion line.
  bool is_pending(const QString& marker) const;
  size_t pending_count() const;

 private:
  void store_record_locked(const QString& command, CommandCompletion record);
  void end_all_locked(CommandRun::End end, std::optional<int> exit_code);
  void update_current_locked();
  // Queues the Finished event of a run that has just ended.
  void report_end_locked(const CommandRun& run);

  mutable std::mutex _command_queue_lock;
  QString nonce_;
  bool fences_ = true;
  // Runs whose completion line has not arrived, in the order sent.
  std::deque<std::shared_ptr<CommandRun>> _command_queue;
  // Runs whose stderr fence has not arrived, in the order sent.
  std::deque<std::shared_ptr<CommandRun>> fence_queue_;
  std::map<QString, std::deque<CommandCompletion>> _completed_command_metadata;
  std::optional<QString> current_command_;
  int immediate_depth_ = 0;  // refusals between begin_immediate and end_immediate
  uint64_t next_run_id_ = 1;
  std::vector<TerminalRunEvent> finished_;
};

}  // namespace zelo::terminal
