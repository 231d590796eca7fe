#pragma once
// One change below the watched root, as the watcher hands it to the change
// manager.
#include <QDateTime>
#include <QString>
#include <optional>

namespace zelo::watcher {

struct FileChangeEvent {
  // "created", "modified", "deleted" or "moved"; "root_missing" when the
  // watched root itself is gone, "rescan" when changes may have gone
  // unreported (the first walk of the tree ended, events were lost)
  // (file_path: the root).
  QString event_type;
  // The path concerned; for a move, the destination.
  QString file_path;
  bool is_directory = false;
  // Local time at which the watcher passed the event on.
  QDateTime timestamp;
  // The source of a move; nothing for the other kinds.
  std::optional<QString> old_path;
};

}  // namespace zelo::watcher
