#include "core/session/created_files_log.h"

#include <QDir>

namespace zelo::session {

void CreatedFilesLog::record(const QString& path, double when) {
  if (path.isEmpty()) return;
  std::lock_guard lock(mutex_);
  created_[QDir::cleanPath(path)] = when;
}

bool CreatedFilesLog::created_since(const QString& path, double since) const {
  std::lock_guard lock(mutex_);
  const auto it = created_.find(QDir::cleanPath(path));
  return it != created_.end() && it->second >= since;
}

}  // namespace zelo::session
