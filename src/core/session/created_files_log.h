#pragma once
// The files the reply executor's writes created (the path did not exist
// before the write), with the time of the latest such creation, so that a
// restore to an earlier message without a snapshot removes only what the
// model made since. One lock; any thread.
#include <QString>
#include <mutex>
#include <map>

#include "core/session/created_paths.h"

namespace zelo::session {

class CreatedFilesLog final : public CreatedFilesRecord {
 public:
  // `path` is absolute; `when` in epoch seconds.
  void record(const QString& path, double when);
  bool created_since(const QString& path, double since) const override;

 private:
  mutable std::mutex mutex_;
  std::map<QString, double> created_;
};

}  // namespace zelo::session
