#pragma once
// What an observer of the file system reports to: one call per raw change,
// with absolute paths. The observer calls these one after another on its own
// thread.
#include <QString>

namespace zelo::watcher {

class FileSystemEventHandler {
 public:
  virtual ~FileSystemEventHandler() = default;
  virtual void on_created(const QString& path, bool is_directory) = 0;
  virtual void on_modified(const QString& path, bool is_directory) = 0;
  virtual void on_deleted(const QString& path, bool is_directory) = 0;
  virtual void on_moved(const QString& source, const QString& destination, bool is_directory) = 0;
  // The watched root itself is gone: deleted, renamed, or moved away with a
  // folder above it. Reported once; nothing is reported after it.
  virtual void on_root_missing() {}
  // Changes may have gone unreported (the first walk of the tree ended,
  // events were lost): the tree is worth a fresh look.
  virtual void on_rescan() {}
};

}  // namespace zelo::watcher
