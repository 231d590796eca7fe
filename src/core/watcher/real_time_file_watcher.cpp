/*
 * Turns raw change notifications for a folder tree into FileChangeEvent records. The observer
 * calls the on_ methods; those that carry a path filter it, ask _debounce last, and hand what
 * survives to _pass, which stamps the time and runs the callback on the calling thread. Starting
 * and stopping share the observer and its flags under one mutex. An object is good for a single
 * start: after a stop, or a start that failed, watching again takes a new one.
 */
#include "core/watcher/real_time_file_watcher.h"

#include <QDir>
#include <QFileInfo>
#include <spdlog/spdlog.h>

#include "core/common/timestamps.h"
#include "core/config/adaptive_access.h"
#include "core/config/console_notice.h"
#include "core/watcher/inotify_observer.h"

namespace zelo::watcher {

namespace {

void print_line(const QString& text) { config::print_console_notice(text); }

// Works on the path's text, so a file already deleted still gets its absolute form; links are not
// resolved.
QString absolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

double read_debounce_delay() {
  const std::optional<double> value = config::try_adaptive_get("debounce_delay");
  return value ? *value : 0.5;
}

}  // namespace

RealTimeFileWatcher::RealTimeFileWatcher(const QString& root, Callback cb, const common::Clock& clock)
    : root_path(absolute(root)), callback(std::move(cb)), _clock(clock) {}

RealTimeFileWatcher::~RealTimeFileWatcher() { stop_watching(); }

// The listed parts match inside longer names too: "/p/.github/ci.yml" is dropped through ".git".
// The leading-dot rule looks at the last name only, so "/p/.config/a.txt" passes.
bool RealTimeFileWatcher::should_ignore(const QString& path) {
  static const char* const kIgnoredParts[] = {"__pycache__", ".git", ".vscode", "node_modules",
                                              ".venv",       ".DS_Store", "Thumbs.db"};
  const QString abs = absolute(path);
  for (const char* part : kIgnoredParts) {
    if (abs.contains(QLatin1String(part))) return true;
  }
  const QString name = abs.section('/', -1);
  return name.endsWith(QLatin1String(".pyc")) || name.endsWith(QLatin1String(".tmp")) ||
         name.startsWith('.');
}

// The value is kept for the watcher's life; a setting changed later does not reach it.
double RealTimeFileWatcher::debounce_delay() {
  if (!_debounce_delay) _debounce_delay = read_debounce_delay();
  return *_debounce_delay;
}

// Answers whether an event may pass, and records the path if so. With a delay of 0.5, events at
// 10.0, 10.3 and 10.6 pass, drop and pass: the last is measured from 10.0, as the dropped one left
// no trace.
bool RealTimeFileWatcher::_debounce(const QString& path) {
  const double now = common::unix_time(_clock.system_now());
  const auto it = recent_events.find(path);
  if (it != recent_events.end() && now - it->second < debounce_delay()) return false;
  recent_events[path] = now;
  // Keeps the map from growing with each path ever seen. The entry just written has age zero and
  // stays.
  for (auto entry = recent_events.begin(); entry != recent_events.end();) {
    entry = now - entry->second > 5.0 ? recent_events.erase(entry) : std::next(entry);
  }
  return true;
}

void RealTimeFileWatcher::_pass(const QString& type, const QString& path, bool is_directory,
                                const std::optional<QString>& old_path) {
  if (!callback) return;
  FileChangeEvent event;
  event.event_type = type;
  event.file_path = path;
  event.is_directory = is_directory;
  event.timestamp = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(_clock.system_now().time_since_epoch()).count());
  event.old_path = old_path;
  callback(event);
}

void RealTimeFileWatcher::on_created(const QString& path, bool is_directory) {
  // _debounce must come last because it records the path: an event rejected for another reason
  // must not silence the next one.
  if (path.isEmpty() || should_ignore(path) || !_debounce(path)) return;
  _pass(QStringLiteral("created"), path, is_directory, std::nullopt);
}

void RealTimeFileWatcher::on_modified(const QString& path, bool is_directory) {
  // A folder's modification is dropped before _debounce, so it cannot hide a "deleted" that
  // follows at once.
  if (path.isEmpty() || should_ignore(path) || is_directory || !_debounce(path)) return;
  _pass(QStringLiteral("modified"), path, false, std::nullopt);
}

void RealTimeFileWatcher::on_deleted(const QString& path, bool is_directory) {
  if (path.isEmpty() || should_ignore(path) || !_debounce(path)) return;
  _pass(QStringLiteral("deleted"), path, is_directory, std::nullopt);
}

void RealTimeFileWatcher::on_moved(const QString& source, const QString& destination, bool is_directory) {
  if (source.isEmpty() || destination.isEmpty() || should_ignore(source) || should_ignore(destination)) return;
  // Keyed by the destination, so a recent event of the source does not hold the move back.
  if (!_debounce(destination)) return;
  _pass(QStringLiteral("moved"), destination, is_directory, source);
}

void RealTimeFileWatcher::on_root_missing() { _pass(QStringLiteral("root_missing"), root_path, true, std::nullopt); }

void RealTimeFileWatcher::on_rescan() { _pass(QStringLiteral("rescan"), root_path, true, std::nullopt); }

void RealTimeFileWatcher::start_watching() {
  std::lock_guard lock(_lifecycle_mutex);
  if (_is_watching || _started_once) return;
  // Set before the attempt, so a failed start is not tried again.
  _started_once = true;
  observer = std::make_unique<InotifyObserver>(root_path, *this, [](const QString& p) { return should_ignore(p); });
  QString error;
  if (!observer->start(&error)) {
    spdlog::debug("[SYSTEM] File change events unavailable for {}: {}", root_path.toStdString(),
                  error.toStdString());
    observer.reset();
    return;
  }
  _is_watching = true;
  print_line(QStringLiteral("📁 Real-time file watching started for: %1").arg(root_path));
}

// The lock is held while the observer's thread is waited for, so the callback must not call this.
// A second call, or the destructor after a stop, returns at the flag.
void RealTimeFileWatcher::stop_watching() {
  std::lock_guard lock(_lifecycle_mutex);
  if (!_is_watching) return;
  observer->stop();
  observer.reset();
  _is_watching = false;
  print_line(QStringLiteral("📁 Real-time file watching stopped"));
}

}  // namespace zelo::watcher
