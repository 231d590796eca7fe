/*
 * Holds one record per file path under one lock: a later note replaces it whole, and a lookup
 * merges its ids only when the identities match.
 */
#include "core/session/stored_chat_ids.h"

#include <QDir>
#include <QFileInfo>

namespace zelo::session {
namespace {

// Links are not resolved, so two names of one file get two records; /a/b/../c becomes /a/c.
QString record_key(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

}  // namespace

void StoredChatIds::note(const QString& path, const StoredIdentity& identity, std::set<QString> ids) {
  // Must come before the lock: forget takes the same non-recursive mutex.
  if (!identity.present) return forget(path);
  std::lock_guard lock(mutex_);
  records_[record_key(path)] = Record{identity, std::move(ids)};
}

void StoredChatIds::forget(const QString& path) {
  std::lock_guard lock(mutex_);
  records_.erase(record_key(path));
}

bool StoredChatIds::add_named(const QString& path, const StoredIdentity& identity, std::set<QString>& ids) const {
  if (!identity.present) return false;
  std::lock_guard lock(mutex_);
  const auto it = records_.find(record_key(path));
  if (it == records_.end() || !(it->second.identity == identity)) return false;
  ids.insert(it->second.ids.begin(), it->second.ids.end());
  return true;
}

}  // namespace zelo::session
