/*
 * Matches the shell's output, error and completion lines to the commands sent. A tracked run waits
 * in the command queue for its completion line and, when the session uses fences, in a second
 * queue for its fence, so the two streams can be at different commands. Runs that end leave events
 * for take_finished_runs(), and exit codes are kept by command text until consumed.
 * begin_session() comes before track(), because markers are checked against the session's nonce.
 * Methods take the lock themselves, except those ending in _locked, which expect it held.
 */
#include "core/terminal/command_completion_tracker.h"

#include <algorithm>

#include "core/common/text_utils.h"
#include "core/terminal/done_marker.h"

namespace zelo::terminal {

namespace {

using RunPtr = std::shared_ptr<CommandRun>;

// Removes the run with this marker from the queue; the run, or none.
RunPtr take_run(std::deque<RunPtr>& queue, const QString& marker) {
  const auto it = std::find_if(queue.begin(), queue.end(), [&](const RunPtr& r) { return r->marker() == marker; });
  if (it == queue.end()) return nullptr;
  RunPtr run = *it;
  queue.erase(it);
  return run;
}

}  // namespace

// The old runs are ended and reported first; once the nonce has changed, advance() ignores a late
// completion line of the old session. Records not yet consumed stay.
void CommandCompletionTracker::begin_session(const QString& nonce, bool fences) {
  std::lock_guard lock(_command_queue_lock);
  end_all_locked(CommandRun::End::Stopped, std::nullopt);
  nonce_ = nonce;
  fences_ = fences;
  update_current_locked();
}

RunPtr CommandCompletionTracker::track(const QString& marker, const QString& command,
                                       const QString& translated_command, size_t line_capacity) {
  std::lock_guard lock(_command_queue_lock);
  auto run = std::make_shared<CommandRun>(PendingCommand{marker, command, translated_command, next_run_id_++},
                                          fences_, line_capacity);
  if (!DoneMarker::belongs_to(marker, nonce_)) {
    // Sent for a session that has ended meanwhile: its line cannot finish here.
    run->end_without_completion(CommandRun::End::Stopped, std::nullopt);
    // Never queued, so no finished event follows: the returned run is the only sign that it ended.
    return run;
  }
  _command_queue.push_back(run);
  if (fences_) fence_queue_.push_back(run);
  // A command already current stays so: with A unfinished, tracking B leaves A in place until its
  // completion line.
  if (!current_command_) current_command_ = command;
  return run;
}

void CommandCompletionTracker::forget(const QString& marker) {
  std::lock_guard lock(_command_queue_lock);
  RunPtr run = take_run(_command_queue, marker);
  take_run(fence_queue_, marker);
  if (run && !run->ended()) {
    run->end_without_completion(CommandRun::End::Stopped, std::nullopt);
    report_end_locked(*run);
  }
  update_current_locked();
}

std::optional<PendingCommand> CommandCompletionTracker::add_output_line(const QString& line) {
  std::lock_guard lock(_command_queue_lock);
  if (_command_queue.empty()) return std::nullopt;
  _command_queue.front()->add_output(line);
  return _command_queue.front()->pending();
}

std::optional<PendingCommand> CommandCompletionTracker::add_error_line(const QString& line) {
  std::lock_guard lock(_command_queue_lock);
  // With fences the error stream keeps its own place: once A's completion line has come, output
  // goes to B while errors still go to A until A's fence.
  const auto& queue = fences_ ? fence_queue_ : _command_queue;
  if (queue.empty()) return std::nullopt;
  queue.front()->add_error(line);
  return queue.front()->pending();
}

void CommandCompletionTracker::report_end_locked(const CommandRun& run) {
  const CommandRun::State state = run.state();
  TerminalRunEvent event;
  event.kind = TerminalRunEvent::Kind::Finished;
  event.run = run.pending().run_id;
  event.command = run.pending().command;
  // A run stopped without an exit code is reported with no completion.
  if (state.exit_code) event.completion = CommandCompletion{*state.exit_code, run.pending().translated_command};
  finished_.push_back(std::move(event));
}

uint64_t CommandCompletionTracker::allocate_run_id() {
  std::lock_guard lock(_command_queue_lock);
  // Same counter as in track(), so an id taken here is not given to a tracked run as well.
  return next_run_id_++;
}

std::vector<TerminalRunEvent> CommandCompletionTracker::take_finished_runs() {
  std::lock_guard lock(_command_queue_lock);
  std::vector<TerminalRunEvent> out;
  out.swap(finished_);
  return out;
}

void CommandCompletionTracker::store_record_locked(const QString& command, CommandCompletion record) {
  _completed_command_metadata[command].push_back(std::move(record));
}

void CommandCompletionTracker::update_current_locked() {
  if (_command_queue.empty()) {
    current_command_.reset();
  } else {
    current_command_ = _command_queue.front()->pending().command;
  }
}

// Returns the marker for a completion line of this session even when no run waits under it; other
// lines give nothing and change nothing. The run is found by its marker, not taken from the front.
std::optional<QString> CommandCompletionTracker::advance(const QString& line) {
  const auto parsed = DoneMarker::parse(line);
  if (!parsed) return std::nullopt;
  std::lock_guard lock(_command_queue_lock);
  if (!DoneMarker::belongs_to(parsed->marker, nonce_)) return std::nullopt;
  if (RunPtr run = take_run(_command_queue, parsed->marker)) {
    store_record_locked(run->pending().command,
                        CommandCompletion{parsed->exit_code, run->pending().translated_command});
    run->set_exit_code(parsed->exit_code);
    // With fences the run may still wait for its fence. Completion line and fence are handled
    // apart, and whichever call finds the run ended reports it.
    if (run->ended()) report_end_locked(*run);
  }
  update_current_locked();
  return parsed->marker;
}

void CommandCompletionTracker::record_fence(const QString& marker) {
  std::lock_guard lock(_command_queue_lock);
  if (RunPtr run = take_run(fence_queue_, marker)) {
    run->set_fence();
    if (run->ended()) report_end_locked(*run);
  }
}

void CommandCompletionTracker::finish_shell_exited(int status) {
  std::lock_guard lock(_command_queue_lock);
  // Runs waiting only for their fence are not in this queue; advance() has stored their records
  // already, so none gets a second one.
  for (const RunPtr& run : _command_queue) {
    store_record_locked(run->pending().command, CommandCompletion{status, run->pending().translated_command});
  }
  end_all_locked(CommandRun::End::ShellExited, status);
  update_current_locked();
}

void CommandCompletionTracker::end_all_locked(CommandRun::End end, std::optional<int> exit_code) {
  // A run waiting only for its fence already has its exit code; each run
  // reports its end once.
  for (const auto* queue : {&_command_queue, &fence_queue_}) {
    for (const RunPtr& run : *queue) {
      // With fences a run can stand in both queues; the second pass finds it ended and skips it.
      if (run->ended()) continue;
      run->end_without_completion(end, exit_code);
      report_end_locked(*run);
    }
  }
  _command_queue.clear();
  fence_queue_.clear();
}

std::optional<CommandCompletion> CommandCompletionTracker::consume_command_metadata(const QString& command) {
  const QString key = common::py_strip(command);
  if (key.isEmpty()) return std::nullopt;
  std::lock_guard lock(_command_queue_lock);
  const auto it = _completed_command_metadata.find(key);
  if (it == _completed_command_metadata.end()) return std::nullopt;
  // Oldest first: the same command run twice with exit codes 0 and 1 gives 0, then 1. An emptied
  // entry is erased below, so front() is not called on an empty list.
  CommandCompletion record = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty()) _completed_command_metadata.erase(it);
  return record;
}

// Records a command that does not enter the queue and makes it current. The returned command is to
// be handed to end_immediate(), which also brings the depth down again.
std::optional<QString> CommandCompletionTracker::begin_immediate(const QString& command, int exit_code,
                                                                 const QString& translated_command) {
  std::lock_guard lock(_command_queue_lock);
  std::optional<QString> previous = current_command_;
  store_record_locked(command, CommandCompletion{exit_code, translated_command});
  current_command_ = command;
  ++immediate_depth_;
  return previous;
}

void CommandCompletionTracker::end_immediate(const QString& command, const std::optional<QString>& previous) {
  std::lock_guard lock(_command_queue_lock);
  if (immediate_depth_ > 0) --immediate_depth_;
  if (!_command_queue.empty()) return;  // keeps the refused command until the next completion line
  // With no run waiting, a previous "ls" comes back after "rm", while "rm" after "rm" clears the
  // current command.
  if (previous && *previous != command) {
    current_command_ = previous;
  } else {
    current_command_.reset();
  }
}

void CommandCompletionTracker::clear() {
  std::lock_guard lock(_command_queue_lock);
  // Unlike begin_session(), this also drops the records nobody consumed; finished events remain
  // for take_finished_runs().
  end_all_locked(CommandRun::End::Stopped, std::nullopt);
  _completed_command_metadata.clear();
  current_command_.reset();
}

std::optional<QString> CommandCompletionTracker::current_command() const {
  std::lock_guard lock(_command_queue_lock);
  return current_command_;
}

std::optional<QString> CommandCompletionTracker::current_error_command() const {
  std::lock_guard lock(_command_queue_lock);
  // While an immediate command is under way, errors are put down to the current command, not to
  // the run at the front of the fence queue.
  if (fences_ && immediate_depth_ == 0 && !fence_queue_.empty()) return fence_queue_.front()->pending().command;
  return current_command_;
}

bool CommandCompletionTracker::is_ours(const QString& marker) const {
  std::lock_guard lock(_command_queue_lock);
  return DoneMarker::belongs_to(marker, nonce_);
}

bool CommandCompletionTracker::is_pending(const QString& marker) const {
  std::lock_guard lock(_command_queue_lock);
  return std::any_of(_command_queue.begin(), _command_queue.end(),
                     [&](const RunPtr& r) { return r->marker() == marker; });
}

size_t CommandCompletionTracker::pending_count() const {
  std::lock_guard lock(_command_queue_lock);
  return _command_queue.size();
}

}  // namespace zelo::terminal
