#pragma once
// Filters and debounces the file system's change events below a root and
// hands them on as FileChangeEvent records.
//
// Ignored: any path whose absolute text contains one of the tool and cache
// folder names ("__pycache__", ".git", ".vscode", "node_modules", ".venv",
// ".DS_Store", "Thumbs.db") anywhere, names ending ".pyc" or ".tmp", and
// names beginning with ".". A path that passed an event within the
// adaptive "debounce_delay" seconds has its next events dropped (per path,
// whatever the kind; a dropped event does not renew the entry).
//
// The event callbacks run on the observer's thread; `recent_events` and the
// delay are touched only there (reading the delay may sample the machine
// for a tenth of a second, which the thread that starts the watcher must
// not wait for).
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/common/clock.h"
#include "core/watcher/file_change_event.h"
#include "core/watcher/file_system_event_handler.h"

namespace zelo::watcher {

class InotifyObserver;

class RealTimeFileWatcher final : public FileSystemEventHandler {
 public:
  using Callback = std::function<void(const FileChangeEvent&)>;

  RealTimeFileWatcher(const QString& root_path, Callback callback,
                      const common::Clock& clock = common::system_clock());
  ~RealTimeFileWatcher() override;
  RealTimeFileWatcher(const RealTimeFileWatcher&) = delete;
  RealTimeFileWatcher& operator=(const RealTimeFileWatcher&) = delete;

  void on_created(const QString& path, bool is_directory) override;
  void on_modified(const QString& path, bool is_directory) override;
  void on_deleted(const QString& path, bool is_directory) override;
  void on_moved(const QString& source, const QString& destination, bool is_directory) override;
  // Passed at once as "root_missing" (the root's path), whatever the rules.
  void on_root_missing() override;
  // Passed at once as "rescan" (the root's path), whatever the rules.
  void on_rescan() override;

  // Starts the observer on the root (once). Where change events cannot be
  // had (no inotify, watch limit reached) nothing is watched and no change is
  // reported, quietly.
  void start_watching();
  // Stops the observer and waits for its thread.
  void stop_watching();

  static bool should_ignore(const QString& path);

  const QString root_path;
  const Callback callback;
  bool is_watching() const { return _is_watching.load(); }
  // The pause after a passed event of a path, in seconds; read at the
  // first call (the observer's thread).
  double debounce_delay();

 private:
  bool _debounce(const QString& path);
  void _pass(const QString& type, const QString& path, bool is_directory, const std::optional<QString>& old_path);

  const common::Clock& _clock;
  std::map<QString, double> recent_events;
  std::optional<double> _debounce_delay;
  std::mutex _lifecycle_mutex;
  std::atomic<bool> _is_watching{false};
  bool _started_once = false;
  std::unique_ptr<InotifyObserver> observer;
};

}  // namespace zelo::watcher
