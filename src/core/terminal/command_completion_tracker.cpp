#include "core/terminal/command_completion_tracker.h"

#include <algorithm>

#include "core/common/text_utils.h"
#include "core/terminal/done_marker.h"

namespace zelo::terminal {

namespace {
std::string trimmed(const std::string& text) { return common::to_utf8(common::py_strip(common::from_utf8(text))); }
}  // namespace

void CommandCompletionTracker::track(const std::string& marker, const std::string& command,
                                     const std::string& translated_command) {
  std::lock_guard lock(_command_queue_lock);
  _command_queue.push_back(PendingCommand{marker, command, translated_command});
  if (!current_command_) current_command_ = command;
}

void CommandCompletionTracker::store_record_locked(const std::string& command, CommandCompletion record) {
  _completed_command_metadata[command].push_back(std::move(record));
}

std::optional<std::string> CommandCompletionTracker::advance(const std::string& line) {
  const auto parsed = DoneMarker::parse(line);
  if (!parsed) return std::nullopt;
  std::lock_guard lock(_command_queue_lock);
  _completed_markers[parsed->marker] = parsed->exit_code;
  if (_command_queue.empty()) {
    current_command_.reset();
    return parsed->marker;
  }
  const auto it = std::find_if(_command_queue.begin(), _command_queue.end(),
                               [&](const PendingCommand& p) { return p.marker == parsed->marker; });
  if (it != _command_queue.end()) {
    PendingCommand done = std::move(*it);
    _command_queue.erase(it);
    store_record_locked(done.command, CommandCompletion{parsed->exit_code, done.translated_command});
  }
  if (_command_queue.empty()) {
    current_command_.reset();
  } else {
    current_command_ = _command_queue.front().command;
  }
  return parsed->marker;
}

std::optional<int> CommandCompletionTracker::consume_marker_exit_code(const std::string& marker) {
  std::lock_guard lock(_command_queue_lock);
  const auto it = _completed_markers.find(marker);
  if (it == _completed_markers.end()) return std::nullopt;
  const int code = it->second;
  _completed_markers.erase(it);
  return code;
}

std::optional<CommandCompletion> CommandCompletionTracker::consume_command_metadata(const std::string& command) {
  const std::string key = trimmed(command);
  if (key.empty()) return std::nullopt;
  std::lock_guard lock(_command_queue_lock);
  const auto it = _completed_command_metadata.find(key);
  if (it == _completed_command_metadata.end()) return std::nullopt;
  CommandCompletion record = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty()) _completed_command_metadata.erase(it);
  return record;
}

std::optional<std::string> CommandCompletionTracker::begin_immediate(const std::string& command, int exit_code,
                                                                     const std::string& translated_command) {
  std::lock_guard lock(_command_queue_lock);
  std::optional<std::string> previous = current_command_;
  store_record_locked(command, CommandCompletion{exit_code, translated_command});
  current_command_ = command;
  return previous;
}

void CommandCompletionTracker::end_immediate(const std::string& command, const std::optional<std::string>& previous) {
  std::lock_guard lock(_command_queue_lock);
  if (!_command_queue.empty()) return;  // keeps the refused command until the next completion line
  if (previous && *previous != command) {
    current_command_ = previous;
  } else {
    current_command_.reset();
  }
}

void CommandCompletionTracker::clear() {
  std::lock_guard lock(_command_queue_lock);
  _command_queue.clear();
  _completed_markers.clear();
  _completed_command_metadata.clear();
  current_command_.reset();
}

std::optional<std::string> CommandCompletionTracker::current_command() const {
  std::lock_guard lock(_command_queue_lock);
  return current_command_;
}

bool CommandCompletionTracker::is_pending(const std::string& marker) const {
  std::lock_guard lock(_command_queue_lock);
  return std::any_of(_command_queue.begin(), _command_queue.end(),
                     [&](const PendingCommand& p) { return p.marker == marker; });
}

size_t CommandCompletionTracker::pending_count() const {
  std::lock_guard lock(_command_queue_lock);
  return _command_queue.size();
}

size_t CommandCompletionTracker::completed_marker_count() const {
  std::lock_guard lock(_command_queue_lock);
  return _completed_markers.size();
}

}  // namespace zelo::terminal
