#pragma once
// The terminal's completion bookkeeping, under one lock: the commands sent
// and not yet finished, the exit codes of the markers that arrived, one
// completion record per finished command keyed by its text, and the command
// to which output lines belong right now.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/terminal/command_completion.h"

namespace zelo::terminal {

class CommandCompletionTracker {
 public:
  // Registers a sent command; it becomes the current command when there is
  // none.
  void track(const std::string& marker, const std::string& command, const std::string& translated_command = {});
  // Records a completion line (from the output reader). A line that does not
  // parse changes nothing; a marker that matches no queued command still
  // stores its exit code and moves the current command. Returns the marker
  // when the line parsed.
  std::optional<std::string> advance(const std::string& line);
  // Removes and returns the exit code of a marker, when it has arrived.
  std::optional<int> consume_marker_exit_code(const std::string& marker);
  // Removes and returns the oldest record stored for the trimmed text.
  std::optional<CommandCompletion> consume_command_metadata(const std::string& command);

  // A refused command, in two locked steps around the caller's callback:
  // `begin_immediate` stores its record and makes it the current command,
  // returning the previous current command; `end_immediate` restores that
  // when nothing else is queued.
  std::optional<std::string> begin_immediate(const std::string& command, int exit_code,
                                             const std::string& translated_command);
  void end_immediate(const std::string& command, const std::optional<std::string>& previous);

  // Forgets everything (the session stopped).
  void clear();

  std::optional<std::string> current_command() const;
  // True while a command with this marker waits for its completion line.
  bool is_pending(const std::string& marker) const;
  size_t pending_count() const;
  size_t completed_marker_count() const;

 private:
  void store_record_locked(const std::string& command, CommandCompletion record);

  mutable std::mutex _command_queue_lock;
  std::deque<PendingCommand> _command_queue;
  std::unordered_map<std::string, int> _completed_markers;
  std::unordered_map<std::string, std::deque<CommandCompletion>> _completed_command_metadata;
  std::optional<std::string> current_command_;
};

}  // namespace zelo::terminal
