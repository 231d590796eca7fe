/*
 * Keeps the recently opened files and folders in memory, newest first, and mirrors them to a JSON
 * file. The constructor fixes the file path and loads the list; from then on a method that changes
 * the list edits the vector and ends in save_recent(), which rewrites the whole file. Paths are
 * compared through normalize_path(), while the spelling the caller gave is what gets stored. A
 * load that meets unusable content goes through set_aside(), and the record it leaves there
 * decides whether later saves may write. The formatting methods turn stored sizes and times into
 * display text without touching the list.
 */
#include "core/config/recent_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <spdlog/spdlog.h>
#include <stdexcept>

#include "core/common/json_io.h"
#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/config/app_paths.h"
#include "core/config/console_notice.h"

namespace zelo::config {
namespace {

using common::ordered_json;

constexpr const char* RECENT_FILENAME = "recent_items.json";

// The callers pass a count of at least 1, so only the plural needs a case: 1 gives "1 day ago", 3
// gives "3 days ago".
QString plural_ago(int64_t count, const char* unit) {
  return QStringLiteral("%1 %2%3 ago").arg(count).arg(QLatin1String(unit)).arg(count > 1 ? "s" : "");
}

QString json_member_text(const ordered_json& item, const char* member) {
  // The presence check must come first, because operator[] on a const JSON object may not be used
  // with a missing key. The exception ends the load loop in load_recent().
  if (!item.contains(member)) throw std::runtime_error(std::string("missing member '") + member + "'");
  const ordered_json& v = item[member];
  if (!v.is_string()) throw std::runtime_error(std::string("member '") + member + "' is not a text");
  return QString::fromStdString(v.get<std::string>());
}

// Throws on the first member that is absent or of the wrong kind, so a half-filled item never
// reaches the list. Only "size" may be missing, and then stays 0.
RecentItem item_from_json(const ordered_json& item) {
  if (!item.is_object()) throw std::runtime_error("an entry is not an object");
  RecentItem r;
  r.path = json_member_text(item, "path");
  r.name = json_member_text(item, "name");
  r.type = json_member_text(item, "type");
  r.last_opened = json_member_text(item, "last_opened");
  if (item.contains("size")) {
    const ordered_json& v = item["size"];
    if (!v.is_number()) throw std::runtime_error("member 'size' is not a number");
    // A size written as a fraction is accepted and cut toward zero, so 1536.7 becomes 1536.
    r.size = v.is_number_float() ? static_cast<qint64>(v.get<double>()) : v.get<qint64>();
  }
  return r;
}

}  // namespace

RecentManager::RecentManager(int max_items_arg, const QString& app_dir, const common::Clock& clock,
                             HostPlatform platform)
    : max_items(max_items_arg), clock_(clock), platform_(platform) {
  recent_file = QDir(app_dir.isEmpty() ? get_app_dir() : app_dir).filePath(QString::fromUtf8(RECENT_FILENAME));
  // Must come after max_items and recent_file are set, since loading uses both. It may also write
  // the file, when entries are dropped or cut.
  load_recent();
}

// Works on the text alone and never asks the file system, so links are not resolved and the path
// need not exist. On Windows "C:/a/../b" is split into the prefix "C:" and "\a\..\b"; "a" is taken
// back by "..", which gives "C:\b".
QString RecentManager::collapse_path(const QString& path, HostPlatform platform) {
  const bool windows = platform == HostPlatform::windows;
  const QChar sep = windows ? QChar('\\') : QChar('/');
  QString p = path;
  if (windows) p.replace(QChar('/'), QChar('\\'));
  if (p.isEmpty()) return QStringLiteral(".");

  // Prefix that the folding never touches: a drive ("C:") or a UNC share
  // ("\\server\share") on Windows; a leading "//" (kept as is) elsewhere.
  QString prefix;
  if (windows) {
    if (p.size() >= 2 && p[1] == QChar(':')) {
      prefix = p.left(2);
      p = p.mid(2);
    } else if (p.startsWith(QStringLiteral("\\\\")) && !p.startsWith(QStringLiteral("\\\\\\"))) {
      const qsizetype server_end = p.indexOf(sep, 2);
      // A UNC prefix needs both a server and a share name. With "\\srv\share\x" the prefix ends
      // before the separator that precedes "x", so a ".." can remove "x" but never the share.
      if (server_end > 2) {
        qsizetype share_end = p.indexOf(sep, server_end + 1);
        if (share_end < 0) share_end = p.size();
        if (share_end > server_end + 1) {
          prefix = p.left(share_end);
          p = p.mid(share_end);
        }
      }
    }
  }
  int root_slashes = 0;
  if (p.startsWith(sep)) {
    root_slashes = 1;
    if (!windows && p.startsWith(QStringLiteral("//")) && !p.startsWith(QStringLiteral("///"))) root_slashes = 2;
  }
  QStringList kept;
  for (const QString& comp : p.split(sep)) {
    if (comp.isEmpty() || comp == QStringLiteral(".")) continue;
    // A ".." is kept only where there is nothing to cancel: at the start of a relative path or
    // after another kept "..". So "../a/.." gives "..", while in "/../a" the ".." is dropped at
    // the root and "/a" remains.
    if (comp != QStringLiteral("..") || (root_slashes == 0 && kept.isEmpty()) ||
        (!kept.isEmpty() && kept.back() == QStringLiteral(".."))) {
      kept.append(comp);
    } else if (!kept.isEmpty()) {
      kept.removeLast();
    }
  }
  QString out = prefix + QString(root_slashes, sep) + kept.join(sep);
  return out.isEmpty() ? QStringLiteral(".") : out;
}

// Gives a key for comparing, not for opening or showing. On Windows "C:/Docs/A.txt" and
// "c:\docs\.\a.txt" both become "c:\docs\a.txt".
QString RecentManager::normalize_path(const QString& path, HostPlatform platform) {
  const QString collapsed = collapse_path(path, platform);
  return platform == HostPlatform::windows ? common::py_lower(collapsed) : collapsed;
}

void RecentManager::add_recent(const QString& path, const QString& item_type) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  const QString key = normalize_path(path, platform_);
  // Earlier entries of the same path go before the new one is inserted, whatever their type, so
  // reopening moves a path instead of listing it twice.
  std::erase_if(recent_items, [&](const RecentItem& r) { return normalize_path(r.path, platform_) == key; });

  RecentItem item;
  item.path = path;
  const QString collapsed = collapse_path(path, platform_);
  const QChar sep = platform_ == HostPlatform::windows ? QChar('\\') : QChar('/');
  // Without a separator lastIndexOf() gives -1, so mid(0) takes the whole text as the name.
  item.name = collapsed.mid(collapsed.lastIndexOf(sep) + 1);
  item.type = item_type;
  item.last_opened = QString::fromStdString(common::iso_timestamp(clock_.system_now()));
  if (item_type == QStringLiteral("file")) {
    const std::filesystem::path fs_path(path.toStdString());
    std::error_code ec;
    if (std::filesystem::is_regular_file(fs_path, ec)) {
      const auto bytes = std::filesystem::file_size(fs_path, ec);
      if (ec)
        spdlog::debug("File size check ignored: {}", ec.message());
      else
        item.size = static_cast<qint64>(bytes);
    }
  }
  // Copied before the item is moved into the list, because the trimming below still needs the
  // type.
  const QString type = item.type;
  recent_items.insert(recent_items.begin(), std::move(item));
  // Over the limit, the oldest entry of the new entry's own type goes
  // first: opening files never pushes the last project folders out (the
  // start-up card lists those), nor opening folders the last files.
  while (static_cast<int>(recent_items.size()) > std::max(0, max_items)) {
    // Searches from the oldest end and stops short of index 0, the entry just added. With a limit
    // of 3 and new file, folder A, file B, folder C, file B is removed.
    auto oldest_same = std::find_if(recent_items.rbegin(), recent_items.rend() - 1,
                                    [&](const RecentItem& r) { return r.type == type; });
    if (oldest_same == recent_items.rend() - 1) {
      recent_items.pop_back();
    } else {
      // base() of a reverse iterator points one element past it, so stepping on once first makes
      // the erase hit the entry that was found.
      recent_items.erase(std::next(oldest_same).base());
    }
  }
  save_recent();
}

std::vector<RecentItem> RecentManager::items_of_type(const QString& type) const {
  std::vector<RecentItem> out;
  std::copy_if(recent_items.begin(), recent_items.end(), std::back_inserter(out),
               [&](const RecentItem& r) { return r.type == type; });
  return out;
}

std::vector<RecentItem> RecentManager::get_recent_files() const { return items_of_type(QStringLiteral("file")); }
std::vector<RecentItem> RecentManager::get_recent_folders() const { return items_of_type(QStringLiteral("folder")); }

bool RecentManager::remove_recent(const QString& path) {
  const QString key = normalize_path(path, platform_);
  const size_t removed =
      std::erase_if(recent_items, [&](const RecentItem& r) { return normalize_path(r.path, platform_) == key; });
  if (removed == 0) return false;
  save_recent();
  return true;
}

void RecentManager::clear_all() {
  recent_items.clear();
  save_recent();
}

bool RecentManager::cleanup_missing() {
  const size_t removed = std::erase_if(recent_items, [](const RecentItem& r) { return !QFileInfo::exists(r.path); });
  if (removed == 0) return false;
  save_recent();
  return true;
}

void RecentManager::save_recent() {
  // While a load has left a set-aside record, nothing is written unless clear_for_write() agrees.
  // On refusal the change lives on in memory only.
  if (unreadable_ && !common::clear_for_write(*unreadable_)) {
    print_console_notice(QStringLiteral("Recent kaydetme hatası: %1 could not be read and could not be set aside, so "
                                        "it is not written over")
                             .arg(recent_file));
    return;
  }
  ordered_json list = ordered_json::array();
  for (const RecentItem& r : recent_items) {
    list.push_back(ordered_json{{"path", r.path.toStdString()},
                                {"name", r.name.toStdString()},
                                {"type", r.type.toStdString()},
                                {"last_opened", r.last_opened.toStdString()},
                                {"size", r.size}});
  }
  // A failed write is reported but not passed to the caller, and the list in memory keeps the
  // change.
  const auto written = common::write_json_file(recent_file, list, 2, /*ensure_ascii=*/false);
  if (!written) print_console_notice(QStringLiteral("Recent kaydetme hatası: ") + written.error());
}

void RecentManager::set_aside(const QString& reason, bool partly_read) {
  print_console_notice(QStringLiteral("Recent yükleme hatası: ") + reason);
  // A folder or a FIFO at the path holds nothing to keep.
  const QFileInfo info(recent_file);
  // Returning here leaves unreadable_ unset, so later saves are not held back. A symbolic link
  // goes on to be set aside even when its target is not a regular file.
  if (!info.isSymLink() && !info.isFile()) return;
  unreadable_ = common::set_aside_unreadable(recent_file, reason);
  unreadable_used_instead_ = partly_read ? QStringLiteral("the entries read before the fault are kept")
                                         : QStringLiteral("the recent list starts empty");
}

std::optional<QString> RecentManager::unreadable_file_notice() const {
  if (!unreadable_) return std::nullopt;
  return common::unreadable_file_notice(*unreadable_, unreadable_used_instead_);
}

void RecentManager::load_recent() {
  if (!QFileInfo::exists(recent_file)) return;
  const auto document = common::read_json_file(recent_file);
  if (!document || !document->is_array()) {
    set_aside(document ? QStringLiteral("the file does not hold a list") : document.error(), false);
    return;
  }
  recent_items.clear();
  // Entries are appended one by one, so those before a bad entry survive the exception. That path
  // returns without saving.
  try {
    for (const ordered_json& entry : *document) {
      // The list is newest first: what lies past the limit is never shown.
      if (static_cast<int>(recent_items.size()) >= std::max(0, max_items)) break;
      recent_items.push_back(item_from_json(entry));
    }
  } catch (const std::exception& e) {
    set_aside(QString::fromStdString(e.what()), !recent_items.empty());
    return;
  }
  // Has to be worked out before cleanup_missing() shrinks the list. A file of 25 entries under a
  // limit of 20 counts as cut; one that merely lost missing paths does not, and cleanup has saved
  // that already.
  const bool cut = document->size() > recent_items.size();
  // Dropping missing paths saves; a list cut to its limit is saved too.
  if (!cleanup_missing() && cut) save_recent();
}

QString RecentManager::format_size(qint64 size_bytes) {
  // Zero gives no text, which also covers folders. Otherwise the value is divided by 1024 until it
  // fits: 1536 bytes becomes 1.5 and gives " (1.5 KB)".
  if (size_bytes == 0) return {};
  double value = static_cast<double>(size_bytes);
  for (const char* unit : {"B", "KB", "MB", "GB"}) {
    if (value < 1024.0) return QString::asprintf(" (%.1f %s)", value, unit);
    value /= 1024.0;
  }
  return QString::asprintf(" (%.1f TB)", value);
}

QString RecentManager::format_last_opened(const QString& last_opened) const {
  const auto then = common::parse_naive_iso(last_opened);
  if (!then.has_value()) return QStringLiteral("Unknown");
  // Both sides are local wall-clock microseconds, matching the zone-less text that is stored.
  const int64_t diff = common::local_civil_micros(clock_.system_now()) - *then;
  // A time ahead of the clock (the clock was put back) reads as just now.
  if (diff < 0) return QStringLiteral("Just now");
  constexpr int64_t day_us = int64_t{86400} * 1000000;
  // Only the largest whole unit is shown and the rest is dropped: 90000 seconds is 1 day and 3600
  // seconds, giving "1 day ago", and 7250 seconds gives "2 hours ago".
  const int64_t days = diff / day_us;
  const int64_t seconds = (diff % day_us) / 1000000;
  if (days > 0) return plural_ago(days, "day");
  if (seconds > 3600) return plural_ago(seconds / 3600, "hour");
  if (seconds > 60) return plural_ago(seconds / 60, "minute");
  return QStringLiteral("Just now");
}

}  // namespace zelo::config
