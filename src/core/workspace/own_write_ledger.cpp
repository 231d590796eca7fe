/*
 * Remembers the size and digest of the bytes last noted for a path, so that a later record of the
 * file on disk can be matched against them. note() stores an entry, wrote() compares and leaves
 * it, take() compares and uses it up. One mutex guards the entries.
 */
#include "core/workspace/own_write_ledger.h"

#include <algorithm>

#include "core/workspace/path_containment.h"

namespace zelo::workspace {
namespace {

// The canonical form when there is one (a file about to be created has its
// folder resolved), else the path as given.
QString ledger_key(const QString& path) {
  const QString canonical = canonical_path(path);
  return canonical.isEmpty() ? path : canonical;
}

}  // namespace

void OwnWriteLedger::note(const QString& path, const QByteArray& bytes) {
  const LoadedFileRecord record = record_of_bytes(path, bytes);
  const QString key = ledger_key(path);
  std::lock_guard lock(mutex_);
  // Noting a path again replaces its entry and makes it the newest, so it is dropped last.
  entries_[key] = Entry{record.size, record.digest, next_order_++};
  if (entries_.size() <= kKeptFiles) return;
  // One call adds at most one entry, so dropping the lowest order restores the limit.
  const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
  entries_.erase(oldest);
}

bool OwnWriteLedger::wrote(const LoadedFileRecord& on_disk) const {
  const QString key = ledger_key(on_disk.path);
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  return it != entries_.end() && it->second.size == on_disk.size && it->second.digest == on_disk.digest;
}

bool OwnWriteLedger::take(const LoadedFileRecord& on_disk) {
  const QString key = ledger_key(on_disk.path);
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  const bool same = it->second.size == on_disk.size && it->second.digest == on_disk.digest;
  // The entry goes even on a mismatch: a second take() returns false until the path is noted
  // again.
  entries_.erase(it);
  return same;
}

void OwnWriteLedger::forget(const QString& path) {
  const QString key = ledger_key(path);
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

size_t OwnWriteLedger::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zelo::workspace
