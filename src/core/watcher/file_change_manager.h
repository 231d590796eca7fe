#pragma once
// Keeps the explorer and the editor in step with changes below the project
// root.
//
// The manager owns a RealTimeFileWatcher on the root and reacts to its
// events: created, deleted and moved items refresh the explorer; a modified
// (or newly created) file that the editor has open is re-read as the editor
// reads it (in its own encoding) and, when its text changed and
// auto-reload is on, handed to the editor; deleted and moved items are
// reported to the editor so it can close or follow them; a root that is
// itself deleted or moved away is reported to the explorer ("root_missing"). Open files are
// keyed by the absolute path the watcher reports. When changes may have
// gone unreported (the watcher's first walk of the tree ended, or events
// were lost), the explorer hears "refresh".
//
// The handlers run on the watcher's thread; the host's callbacks must only
// post to the UI thread. `open_files` is shared with the UI thread (register
// and unregister) under a lock.
//
// Progress lines go to the console (standard output), never to the log.
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "core/common/clock.h"
#include "core/config/console_notice.h"
#include "core/watcher/file_change_event.h"
#include "core/watcher/file_watcher_host.h"
#include "core/watcher/real_time_file_watcher.h"

namespace zelo::watcher {

// Linux inotify provides change events; elsewhere NoopFileChangeManager
// stands in.
#ifdef __linux__
inline constexpr bool FILE_EVENTS_AVAILABLE = true;
#else
inline constexpr bool FILE_EVENTS_AVAILABLE = false;
#endif

class FileChangeManager {
 public:
  // `host` may be null (no callbacks) and must outlive the manager.
  FileChangeManager(const QString& root_path, FileWatcherHost* host = nullptr,
                    const common::Clock& clock = common::system_clock(),
                    config::NoticeSink notice_sink = config::print_console_notice);
  ~FileChangeManager();
  FileChangeManager(const FileChangeManager&) = delete;
  FileChangeManager& operator=(const FileChangeManager&) = delete;

  void start();
  // Waits for the watcher's thread; call it from another thread.
  void stop();

  void handle_file_change(const FileChangeEvent& event);

  void register_open_file(const QString& path, const QString& text);
  void unregister_open_file(const QString& path);
  void set_auto_reload(bool enabled);
  void set_show_notifications(bool enabled);

  // A copy of the kept open files (path -> text).
  std::map<QString, QString> open_files() const;
  bool auto_reload() const { return _auto_reload.load(); }
  bool show_notifications() const { return _show_notifications.load(); }

  const QString root_path;
  RealTimeFileWatcher& watcher() { return *_watcher; }

 private:
  void _on_created(const FileChangeEvent& event);
  void _on_modified(const FileChangeEvent& event);
  void _on_deleted(const FileChangeEvent& event);
  void _on_moved(const FileChangeEvent& event);
  void _on_root_missing(const FileChangeEvent& event);
  void _notify(const QString& message);
  void _print(const QString& text);
  void _sidebar(const QString& action);
  void _editor(const QString& action, const QString& path, const std::optional<QString>& extra);

  FileWatcherHost* _host;
  const common::Clock& _clock;
  config::NoticeSink _notice_sink;
  mutable std::mutex _open_files_mutex;
  std::map<QString, QString> _open_files;
  std::atomic<bool> _auto_reload{true};
  std::atomic<bool> _show_notifications{true};
  std::unique_ptr<RealTimeFileWatcher> _watcher;
};

}  // namespace zelo::watcher
