#pragma once
// The window side of the file watcher: the explorer and editor callbacks.
// Both are called on the watcher's thread and must only post work to the UI
// thread.
#include <QString>
#include <optional>

namespace zelo::watcher {

class FileWatcherHost {
 public:
  virtual ~FileWatcherHost() = default;
  // "refresh" after files or folders were created, deleted or moved, and
  // when changes may have gone unreported (the first walk of the tree
  // ended, events were lost: the open file is worth a look too);
  // "root_missing" once the watched root itself was deleted or moved away.
  virtual void handle_file_watcher_event(const QString& action) = 0;
  // "reload_file" (path, new text), "deleted" / "deleted_directory" (path,
  // nothing) or "moved" (destination, source).
  virtual void handle_editor_watcher_event(const QString& action, const QString& path,
                                           const std::optional<QString>& extra) = 0;
};

}  // namespace zelo::watcher
