#pragma once
// The files the reply executor's writes created (the path did not exist
// before the write), with the time of the latest such creation, so that a
// restore to an earlier message without a snapshot removes only what the
// model made since. One lock; any thread.
//
// With a store file the record outlives the run: it is read when the log is
// made and written (atomically, whole) after each creation, so a restore
// after a restart still knows what the model made before it. The store keeps
// the newest kMaxEntries creations; a store that cannot be read is set aside
// and the log starts empty (a file it does not know of is kept, never
// removed).
//
// Paths are compared with the links of their folders resolved, at record
// and at query time alike, so a project opened through a link (or a folder
// reached through one) names each file by one key, also after a restart.
#include <QString>
#include <map>
#include <mutex>

#include "core/session/created_paths.h"

namespace zelo::session {

class CreatedFilesLog final : public CreatedFilesRecord {
 public:
  static constexpr size_t kMaxEntries = 5000;

  // In memory only.
  CreatedFilesLog() = default;
  // Backed by `store_path` (read now; empty: in memory only).
  explicit CreatedFilesLog(QString store_path);

  // `path` is absolute; `when` in epoch seconds.
  void record(const QString& path, double when);
  bool created_since(const QString& path, double since) const override;
  // Forgets every creation (the store file is left to whoever removed the
  // data it belonged to).
  void clear();

 private:
  void load();
  void save_locked() const;

  const QString store_;
  mutable std::mutex mutex_;
  std::map<QString, double> created_;
};

}  // namespace zelo::session
