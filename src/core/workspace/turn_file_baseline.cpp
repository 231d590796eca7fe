/*
 * Remembers a size and digest for each path and later compares them with a fresh read of the disk.
 * One mutex guards the map, and it is not held while a file is read.
 */
#include "core/workspace/turn_file_baseline.h"

#include <optional>

namespace zelo::workspace {

void TurnFileBaseline::restart() {
  std::lock_guard lock(mutex_);
  known_.clear();
}

void TurnFileBaseline::note_captured(const QString& path, int64_t size, const QByteArray& sha256) {
  std::lock_guard lock(mutex_);
  known_[path] = Known{size, sha256};
}

void TurnFileBaseline::note(const LoadedFileRecord& record) {
  std::lock_guard lock(mutex_);
  known_[record.path] = Known{record.size, record.digest};
}

void TurnFileBaseline::note_current(const QString& path) {
  const auto now = read_file_record(path);
  if (now && *now) {
    // note() takes the mutex itself, and std::mutex is not recursive, so this call must stay
    // outside the lock below.
    note(**now);
    return;
  }
  // Gone or unreadable: what it held is unknown from here on.
  std::lock_guard lock(mutex_);
  known_.erase(path);
}

bool TurnFileBaseline::changed_by_others(const QString& path) const {
  Known known;
  {
    std::lock_guard lock(mutex_);
    const auto it = known_.find(path);
    if (it == known_.end()) return false;
    // Copied out so the file read below does not block other threads.
    known = it->second;
  }
  const auto now = read_file_record(path);
  if (!now || !*now) return false;
  return (*now)->size != known.size || (*now)->digest != known.digest;
}

size_t TurnFileBaseline::size() const {
  std::lock_guard lock(mutex_);
  return known_.size();
}

}  // namespace zelo::workspace
