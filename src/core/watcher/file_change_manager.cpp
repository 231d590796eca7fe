/*
 * Turns watcher events into notices, sidebar and editor events for the host, and updates of the
 * last known text of each open file. The watcher's callback enters handle_file_change, which picks
 * one handler by event type. That text decides whether a change on disk is news to the editor, so
 * register_open_file must run before a file's changes are followed. _open_files_mutex guards only
 * the map and is released before the host or the notice sink is called, so either may call back
 * into the manager without a deadlock on it.
 */
#include "core/watcher/file_change_manager.h"

#include <QFile>
#include <QDateTime>
#include <cerrno>
#include <exception>
#include <stdexcept>

#include "core/common/os_error_text.h"
#include "core/workspace/text_file_format.h"

namespace zelo::watcher {

namespace {

QString name_of(const QString& path) { return path.section('/', -1); }

// Stops at one character, so the root "/" stays intact.
QString without_trailing_separators(QString path) {
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path;
}

// Reads a file the way the editor holds its text: in the file's own
// encoding, every line break read as LF. Throws with the reason on failure.
QString read_text_as_editor(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    // The reason is derived from whether the path exists: a file that is there but cannot be
    // opened is reported as access denied, anything else as not found.
    const int err = QFile::exists(path) ? EACCES : ENOENT;
    throw std::runtime_error(common::os_error_text(err, path).toStdString());
  }
  return workspace::decode_text_file(file.readAll()).text;
}

}  // namespace

FileChangeManager::FileChangeManager(const QString& root, FileWatcherHost* host, const common::Clock& clock,
                                     config::NoticeSink notice_sink)
    : root_path(root), _host(host), _clock(clock), _notice_sink(std::move(notice_sink)) {
  // The callback holds a plain pointer to this manager, so the watcher must not deliver events
  // after the manager is gone; the destructor therefore stops it first.
  _watcher = std::make_unique<RealTimeFileWatcher>(
      root, [this](const FileChangeEvent& event) { handle_file_change(event); }, clock);
}

FileChangeManager::~FileChangeManager() { stop(); }

void FileChangeManager::start() { _watcher->start_watching(); }

void FileChangeManager::stop() { _watcher->stop_watching(); }

void FileChangeManager::handle_file_change(const FileChangeEvent& event) {
  // One failing event is reported and dropped, so its std::exception does not reach the watcher
  // and later events are still handled. An unknown event type is ignored.
  try {
    if (event.event_type == QLatin1String("created")) {
      _on_created(event);
    } else if (event.event_type == QLatin1String("modified")) {
      _on_modified(event);
    } else if (event.event_type == QLatin1String("deleted")) {
      _on_deleted(event);
    } else if (event.event_type == QLatin1String("moved")) {
      _on_moved(event);
    } else if (event.event_type == QLatin1String("root_missing")) {
      _on_root_missing(event);
    } else if (event.event_type == QLatin1String("rescan")) {
      // The explorer lists the tree again, and the window looks at its
      // open file after the refresh.
      _sidebar(QStringLiteral("refresh"));
    }
  } catch (const std::exception& e) {
    _print(QStringLiteral("File change handling error: %1").arg(QString::fromUtf8(e.what())));
  }
}

void FileChangeManager::_on_created(const FileChangeEvent& event) {
  const QString name = name_of(event.file_path);
  _print(event.is_directory ? QStringLiteral("📁 New folder: %1").arg(name)
                            : QStringLiteral("📄 New file: %1").arg(name));
  _sidebar(QStringLiteral("refresh"));
  if (show_notifications()) _notify(QStringLiteral("Created: %1").arg(name));
  // A file made where an open file is (a replace through a temporary
  // sibling, a delete and write) changed that file.
  if (!event.is_directory) _on_modified(event);
}

void FileChangeManager::_on_modified(const FileChangeEvent& event) {
  {
    std::lock_guard lock(_open_files_mutex);
    // Files that are not open are left unread, which keeps changes elsewhere in the tree cheap.
    if (!_open_files.count(event.file_path)) return;
  }
  QString text;
  try {
    // The read runs without the lock, so a slow disk does not block registering or closing files.
    // That is why the entry is looked up again afterwards.
    text = read_text_as_editor(event.file_path);
  } catch (const std::exception& e) {
    _print(QStringLiteral("Error reading modified file: %1").arg(QString::fromUtf8(e.what())));
    // The stored text stays as it was, so a later event that can read the file still sees the
    // difference.
    return;
  }
  {
    std::lock_guard lock(_open_files_mutex);
    auto it = _open_files.find(event.file_path);
    // Closed in the meantime, or nothing changed.
    if (it == _open_files.end() || it->second == text) return;
    // Stored before anyone is told, so a second event for the same content ends at the check
    // above: a save reported as created and then modified reloads once. It is also stored with
    // auto-reload off, so switching that on later does not replay this change.
    it->second = text;
  }
  const QString name = name_of(event.file_path);
  if (auto_reload() && _host) {
    _editor(QStringLiteral("reload_file"), event.file_path, text);
    _print(QStringLiteral("🔄 Auto-reloaded: %1").arg(name));
  }
  if (show_notifications()) _notify(QStringLiteral("Modified: %1").arg(name));
}

void FileChangeManager::_on_deleted(const FileChangeEvent& event) {
  const QString name = name_of(event.file_path);
  _print(event.is_directory ? QStringLiteral("🗑️ Folder deleted: %1").arg(name)
                            : QStringLiteral("🗑️ File deleted: %1").arg(name));
  {
    std::lock_guard lock(_open_files_mutex);
    if (event.is_directory) {
      const QString folder = without_trailing_separators(event.file_path);
      // The closing "/" keeps siblings apart: deleting "/p/src" must drop "/p/src/a.js" but not
      // "/p/src2/a.js".
      const QString prefix = folder.endsWith('/') ? folder : folder + '/';
      for (auto it = _open_files.begin(); it != _open_files.end();) {
        // erase hands back the next valid iterator; advancing the erased one would be undefined.
        it = it->first == folder || it->first.startsWith(prefix) ? _open_files.erase(it) : std::next(it);
      }
    } else {
      _open_files.erase(event.file_path);
    }
  }
  _sidebar(QStringLiteral("refresh"));
  // Sent for any deleted path, open or not, since the map does not limit it; the host has to match
  // the path itself.
  _editor(event.is_directory ? QStringLiteral("deleted_directory") : QStringLiteral("deleted"), event.file_path,
          std::nullopt);
  if (show_notifications()) _notify(QStringLiteral("Deleted: %1").arg(name));
}

void FileChangeManager::_on_moved(const FileChangeEvent& event) {
  const QString old_name = event.old_path ? name_of(*event.old_path) : QString();
  const QString new_name = name_of(event.file_path);
  _print((event.is_directory ? QStringLiteral("➡️ Folder moved: %1 → %2") : QStringLiteral("➡️ File moved: %1 → %2"))
             .arg(old_name, new_name));
  // Without a source path there is no entry to rename, so the map stays untouched and the editor
  // event below is left out as well.
  if (event.old_path) {
    std::lock_guard lock(_open_files_mutex);
    if (event.is_directory) {
      const QString source = without_trailing_separators(*event.old_path);
      const QString source_prefix = source.endsWith('/') ? source : source + '/';
      const QString destination = without_trailing_separators(event.file_path);
      const QString destination_prefix = destination.endsWith('/') ? destination : destination + '/';
      // Renamed entries are gathered apart, so the loop cannot meet a key it has just inserted and
      // move it twice.
      std::map<QString, QString> moved;
      for (auto it = _open_files.begin(); it != _open_files.end();) {
        if (it->first == source) {
          moved[destination] = std::move(it->second);
        } else if (it->first.startsWith(source_prefix)) {
          // Only the leading folder is exchanged: moving "/p/old" to "/p/new" turns
          // "/p/old/js/a.js" into "/p/new/js/a.js".
          moved[destination_prefix + it->first.mid(source_prefix.size())] = std::move(it->second);
        } else {
          ++it;
          continue;
        }
        it = _open_files.erase(it);
      }
      // An entry already held under the destination path is replaced by the moved one.
      for (auto& [path, text] : moved) _open_files[path] = std::move(text);
    } else if (auto it = _open_files.find(*event.old_path); it != _open_files.end()) {
      // The text is taken out before the erase, which destroys the entry the iterator points to.
      QString text = std::move(it->second);
      _open_files.erase(it);
      _open_files[event.file_path] = std::move(text);
    }
  }
  _sidebar(QStringLiteral("refresh"));
  if (event.old_path) _editor(QStringLiteral("moved"), event.file_path, event.old_path);
  if (show_notifications()) _notify(QStringLiteral("Moved: %1 → %2").arg(old_name, new_name));
}

// The open-file texts are kept, so they can still be compared if the files are reported again.
void FileChangeManager::_on_root_missing(const FileChangeEvent& event) {
  _print(QStringLiteral("📁 Watched folder is gone: %1").arg(event.file_path));
  _sidebar(QStringLiteral("root_missing"));
}

void FileChangeManager::register_open_file(const QString& path, const QString& text) {
  std::lock_guard lock(_open_files_mutex);
  // This text is the baseline for the next change and is compared with the result of
  // read_text_as_editor, so it must use LF line breaks; otherwise an unchanged file would count as
  // modified. Registering a path again replaces its baseline.
  _open_files[path] = text;
}

void FileChangeManager::unregister_open_file(const QString& path) {
  std::lock_guard lock(_open_files_mutex);
  _open_files.erase(path);
}

void FileChangeManager::set_auto_reload(bool enabled) {
  _auto_reload = enabled;
  _print(QStringLiteral("Auto-reload %1").arg(enabled ? "enabled" : "disabled"));
}

void FileChangeManager::set_show_notifications(bool enabled) {
  _show_notifications = enabled;
  _print(QStringLiteral("Notifications %1").arg(enabled ? "enabled" : "disabled"));
}

std::map<QString, QString> FileChangeManager::open_files() const {
  std::lock_guard lock(_open_files_mutex);
  return _open_files;
}

void FileChangeManager::_notify(const QString& message) {
  // The time comes from the injected clock, not from the system directly, and is shown as local
  // time.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(_clock.system_now().time_since_epoch()).count());
  _print(QStringLiteral("[%1] FILE: %2").arg(now.toString(QStringLiteral("HH:mm:ss")), message));
}

void FileChangeManager::_print(const QString& text) {
  if (_notice_sink) _notice_sink(text);
}

void FileChangeManager::_sidebar(const QString& action) {
  // The host is optional; without one the notices and the open-file texts still work.
  if (_host) _host->handle_file_watcher_event(action);
}

// The meaning of extra depends on the action: the new text for "reload_file", the old path for
// "moved", and nothing for the two deletions.
void FileChangeManager::_editor(const QString& action, const QString& path, const std::optional<QString>& extra) {
  if (_host) _host->handle_editor_watcher_event(action, path, extra);
}

}  // namespace zelo::watcher
