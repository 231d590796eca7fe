#include "core/session/created_files_log.h"

#include <QDir>
#include <algorithm>
#include <spdlog/spdlog.h>
#include <vector>

#include "core/logging/qstring_format.h"
#include "core/session/session_files.h"
#include "core/workspace/path_containment.h"

namespace zelo::session {

namespace {
constexpr const char* kFilesKey = "files";

// One key per file however its project was opened: the links of its
// folders resolved (a root opened through a link names the same files as
// the real root), the last component kept as it is.
QString file_key(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  const int slash = clean.lastIndexOf(u'/');
  if (slash < 0) return clean;
  const QString folder = workspace::canonical_path(slash == 0 ? QStringLiteral("/") : clean.left(slash));
  if (folder.isEmpty()) return clean;
  return (folder.endsWith(u'/') ? folder : folder + u'/') + clean.mid(slash + 1);
}
}  // namespace

CreatedFilesLog::CreatedFilesLog(QString store_path) : store_(std::move(store_path)) { load(); }

void CreatedFilesLog::load() {
  if (store_.isEmpty()) return;
  const SessionFileRead read = read_session_file(store_);
  if (read.set_aside_reason) spdlog::warn("Created-files record set aside: {}", *read.set_aside_reason);
  const auto files = read.object.find(kFilesKey);
  if (files == read.object.end() || !files->is_object()) return;
  std::lock_guard lock(mutex_);
  for (const auto& [path, when] : files->items()) {
    if (path.empty() || !when.is_number()) continue;
    created_[QDir::cleanPath(QString::fromStdString(path))] = when.get<double>();
  }
}

void CreatedFilesLog::record(const QString& path, double when) {
  if (path.isEmpty()) return;
  const QString key = file_key(path);
  std::lock_guard lock(mutex_);
  created_[key] = when;
  if (created_.size() > kMaxEntries) {
    // The oldest creations go first: a restore reaches back to recent
    // messages far more often than to old ones.
    std::vector<std::pair<double, QString>> by_time;
    by_time.reserve(created_.size());
    for (const auto& [p, t] : created_) by_time.emplace_back(t, p);
    std::nth_element(by_time.begin(), by_time.begin() + static_cast<long>(created_.size() - kMaxEntries),
                     by_time.end());
    for (size_t i = 0; i < created_.size() - kMaxEntries; ++i) created_.erase(by_time[i].second);
  }
  if (!store_.isEmpty()) save_locked();
}

void CreatedFilesLog::save_locked() const {
  ordered_json files = ordered_json::object();
  for (const auto& [path, when] : created_) files[path.toStdString()] = when;
  ordered_json doc = ordered_json::object();
  doc["version"] = 1;
  doc[kFilesKey] = std::move(files);
  // A failed save loses only the knowledge of this creation after a
  // restart; the file is then kept by a restore, which is the safe side.
  if (const auto written = write_session_file(store_, doc); !written)
    spdlog::warn("Created-files record not saved: {}", written.error());
}

bool CreatedFilesLog::created_since(const QString& path, double since) const {
  const QString key = file_key(path);
  std::lock_guard lock(mutex_);
  const auto it = created_.find(key);
  return it != created_.end() && it->second >= since;
}

void CreatedFilesLog::clear() {
  std::lock_guard lock(mutex_);
  created_.clear();
}

}  // namespace zelo::session
