#pragma once
// The files and project folders the user opened last, newest first.
//
// Kept in recent_items.json in the application folder and rewritten whole by
// every change. Two paths are the same entry when their normalised forms are
// equal: repeated separators, "." and ".." are folded; on Windows the
// comparison also ignores case and treats "/" as "\".
//
// Not thread-safe: the main window's manager is used on the UI thread only.
#include <QString>
#include <optional>
#include <vector>

#include "core/common/clock.h"
#include "core/common/unreadable_file.h"
#include "core/config/host_platform.h"

namespace zelo::config {

struct RecentItem {
  QString path;         // as it was given when the entry was added
  QString name;         // last component of the normalised path
  QString type;         // "file" or "folder"
  QString last_opened;  // local ISO time, microseconds only when not zero
  qint64 size = 0;      // bytes at the addition; 0 for folders

  bool operator==(const RecentItem& other) const = default;
};

class RecentManager {
 public:
  // An empty `app_dir` means the application folder (get_app_dir()).
  explicit RecentManager(int max_items = 20, const QString& app_dir = QString(),
                         const common::Clock& clock = common::system_clock(),
                         HostPlatform platform = current_host_platform());

  // Moves the path to the front (a missing or empty path changes nothing),
  // keeps at most max_items entries and saves. Over the limit the oldest
  // entry of the same type goes (the oldest of all when there is none), so
  // files never push the last project folders out.
  void add_recent(const QString& path, const QString& item_type = QStringLiteral("file"));
  std::vector<RecentItem> get_recent_files() const;
  std::vector<RecentItem> get_recent_folders() const;
  std::vector<RecentItem> get_all_recent() const { return recent_items; }
  // Removes every entry of the same path; saves and gives true when one went.
  bool remove_recent(const QString& path);
  void clear_all();
  // Drops entries whose path no longer exists; saves and gives true when one went.
  bool cleanup_missing();
  // Writes the list; refused while a file the load could not read is still
  // at its place.
  void save_recent();
  // Reads the list, keeping at most max_items entries (newest first). A
  // file that cannot be read or used is set aside as
  // "recent_items.json.unreadable-<time>" before anything could write over
  // it; the entries read before the fault stay.
  void load_recent();

  // The text the window shows about a file the load set aside, or nothing.
  std::optional<QString> unreadable_file_notice() const;

  // " (1.5 KB)"; empty for 0.
  static QString format_size(qint64 size_bytes);
  // "2 days ago", "1 hour ago", "5 minutes ago", "Just now"; "Unknown" for a
  // text that is not a local ISO date and time.
  QString format_last_opened(const QString& last_opened) const;

  // The identity form of a path under the platform's rule.
  static QString normalize_path(const QString& path, HostPlatform platform);
  // Separators and "."/".." folded, case kept.
  static QString collapse_path(const QString& path, HostPlatform platform);

  int max_items;
  QString recent_file;
  std::vector<RecentItem> recent_items;

 private:
  std::vector<RecentItem> items_of_type(const QString& type) const;
  void set_aside(const QString& reason, bool partly_read);

  const common::Clock& clock_;
  HostPlatform platform_;
  std::optional<common::UnreadableFile> unreadable_;
  QString unreadable_used_instead_;
};

}  // namespace zelo::config
