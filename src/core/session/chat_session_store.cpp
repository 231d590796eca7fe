/*
 * Keeps each chat session as one JSON file in a folder, named by its time-based id, and holds the
 * current session in memory as well. Reading messages, clearing, tagging, renaming and exporting
 * go through session_for, which loads the file and makes that session current; edits then pass the
 * changed record to save_session. Appending a message starts from the copy in memory instead.
 * Search, cleanup and statistics read the files again through list_all_sessions. Failures come
 * back as false, nothing or an empty array.
 */
#include "core/session/chat_session_store.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/common/os_error_text.h"
#include "core/session/session_files.h"

namespace zelo::session {
namespace {

ordered_json text_json(const QString& text) { return text.toStdString(); }

std::optional<QString> member_text(const ordered_json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// A missing member, a string or a fraction such as 12.5 counts as 0, so one odd record cannot stop
// a listing or a sum.
int64_t member_count(const ordered_json& metadata, const char* key) {
  if (!metadata.is_object()) return 0;
  const auto it = metadata.find(key);
  return it != metadata.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Puts an empty object in place of missing or mistyped metadata, so callers can write through the
// reference. An ordered_json object keeps its members in a vector: adding a new key to the record
// afterwards can invalidate it.
ordered_json& metadata_of(ordered_json& record) {
  if (!record.contains("metadata") || !record["metadata"].is_object()) record["metadata"] = ordered_json::object();
  return record["metadata"];
}

ordered_json& tags_of(ordered_json& record) {
  ordered_json& metadata = metadata_of(record);
  if (!metadata.contains("tags") || !metadata["tags"].is_array()) metadata["tags"] = ordered_json::array();
  return metadata["tags"];
}

ChatSessionSummary summary_of(const ordered_json& record) {
  ChatSessionSummary summary;
  summary.id = member_text(record, "id");
  summary.title = member_text(record, "title");
  summary.created_at = member_text(record, "created_at");
  summary.updated_at = member_text(record, "updated_at");
  const ordered_json metadata = record.is_object() ? record.value("metadata", ordered_json::object()) : ordered_json();
  summary.message_count = member_count(metadata, "message_count");
  summary.token_count = member_count(metadata, "token_count");
  if (metadata.is_object() && metadata.contains("tags") && metadata["tags"].is_array()) {
    for (const ordered_json& tag : metadata["tags"])
      if (tag.is_string()) summary.tags << QString::fromStdString(tag.get<std::string>());
  }
  return summary;
}

common::Result<void> write_record(const QString& path, const ordered_json& record) {
  return common::write_json_file(path, record, 2, /*ensure_ascii=*/false);
}

}  // namespace

// The id becomes a file name, so this check keeps separators and dots out of the path.
// 20240131_093005 and 20240131_093005_2 pass; 20240131_093005_ fails for want of a digit after the
// last underscore. Only the shape is tested, so 99999999_999999 passes as well.
bool is_chat_session_id(const QString& id) {
  // \d{8}_\d{6}(_\d+)?
  const auto digits = [&](int from, int count) {
    if (from + count > id.size()) return false;
    for (int i = from; i < from + count; ++i)
      if (id[i] < u'0' || id[i] > u'9') return false;
    return true;
  };
  if (id.size() < 15 || !digits(0, 8) || id[8] != u'_' || !digits(9, 6)) return false;
  if (id.size() == 15) return true;
  return id.size() > 16 && id[15] == u'_' && digits(16, id.size() - 16);
}

// Listing and cleanup compare these times as text, which works because the parts have fixed widths
// and run from year to second. The fraction has six digits: 45 ms gives .045000. A whole second
// has none and sorts before its own fractions.
QString iso_local_time(const QDateTime& time) {
  const QDateTime local = time.toLocalTime();
  QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  const int ms = local.time().msec();
  if (ms != 0) text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
  return text;
}

ChatSessionStore::ChatSessionStore(Dependencies deps) : deps_(std::move(deps)) {
  if (!QDir().mkpath(deps_.session_dir) || !QFileInfo(deps_.session_dir).isDir())
    error(QStringLiteral("Session dir error: cannot create folder %1").arg(deps_.session_dir));
}

void ChatSessionStore::info(const QString& text) const {
  if (deps_.show_message) deps_.show_message(text, MessageKind::Info);
}

void ChatSessionStore::error(const QString& text) const {
  if (deps_.show_message) deps_.show_message(text, MessageKind::Error);
}

std::optional<QString> ChatSessionStore::get_session_file_path(const QString& session_id) const {
  if (!is_chat_session_id(session_id)) return std::nullopt;
  return QDir(deps_.session_dir).filePath(session_id + QStringLiteral(".json"));
}

// Ids made within the same second get a suffix counted from 2: 20240131_093005, then
// 20240131_093005_2. Both forms pass is_chat_session_id, so the path is there to dereference. An
// id counts as taken only once its file exists.
QString ChatSessionStore::next_free_id() const {
  const QString base = deps_.now().toString(QStringLiteral("yyyyMMdd_HHmmss"));
  QString id = base;
  for (int n = 2; session_path_present(*get_session_file_path(id)); ++n) id = QStringLiteral("%1_%2").arg(base).arg(n);
  return id;
}

// An empty id means the same as none: the current session, or nothing when there is none.
std::optional<QString> ChatSessionStore::target_id(const std::optional<QString>& session_id) const {
  if (session_id && !session_id->isEmpty()) return session_id;
  return current_session_id_;
}

// Reads from disk even when the session is already current, and load_session makes the target
// current as a side effect. `id` is set only when there is a target; callers pass it on to
// save_session.
std::optional<ordered_json> ChatSessionStore::session_for(const std::optional<QString>& session_id, QString& id) {
  const std::optional<QString> target = target_id(session_id);
  if (!target) return std::nullopt;
  id = *target;
  return load_session(id);
}

std::optional<QString> ChatSessionStore::create_new_session(const std::optional<QString>& title) {
  try {
    const QString id = next_free_id();
    const QString now = iso_local_time(deps_.now());
    const QString provider = deps_.setting ? deps_.setting(QStringLiteral("active_provider")) : QString();
    ordered_json record = ordered_json::object();
    record["id"] = text_json(id);
    record["title"] = text_json(title && !title->isEmpty() ? *title : QStringLiteral("Chat %1").arg(id));
    record["created_at"] = text_json(now);
    record["updated_at"] = text_json(now);
    record["provider"] = text_json(provider.isEmpty() ? QStringLiteral("openai") : provider);
    record["model"] = text_json(deps_.setting ? deps_.setting(QStringLiteral("current_model")) : QString());
    record["messages"] = ordered_json::array();
    record["metadata"] = {{"message_count", 0}, {"token_count", 0}, {"tags", ordered_json::array()}};
    // Set before the save, so that save_session finds the id current and replaces this copy with
    // the stamped one it wrote.
    current_session_id_ = id;
    current_session_data_ = record;
    if (!save_session(id, record)) return std::nullopt;
    info(QStringLiteral("New session created: %1").arg(title && !title->isEmpty() ? *title : id));
    return id;
  } catch (const std::exception& e) {
    error(QStringLiteral("Create session error: %1").arg(QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

std::optional<ordered_json> ChatSessionStore::load_session(const QString& session_id) {
  try {
    const std::optional<QString> path = get_session_file_path(session_id);
    if (!path || !session_path_present(*path)) {
      error(QStringLiteral("Session not found: %1").arg(session_id));
      return std::nullopt;
    }
    common::Result<ordered_json> record = common::read_json_object_file(*path, common::JsonBom::Skip);
    if (!record) {
      error(QStringLiteral("Load session error: %1").arg(record.error()));
      return std::nullopt;
    }
    current_session_id_ = session_id;
    current_session_data_ = *record;
    info(QStringLiteral("Session loaded: %1").arg(member_text(*record, "title").value_or(session_id)));
    return *record;
  } catch (const std::exception& e) {
    error(QStringLiteral("Load session error: %1").arg(QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

// Takes the record by value because it changes it: anything but an object becomes an empty one,
// and updated_at is stamped anew. An edit saved here therefore counts as recent activity for the
// listing and for cleanup_old_sessions.
bool ChatSessionStore::save_session(const QString& session_id, ordered_json session_data) {
  try {
    const std::optional<QString> path = get_session_file_path(session_id);
    if (!path) {
      error(QStringLiteral("Save session error: invalid session id %1").arg(session_id));
      return false;
    }
    if (!session_data.is_object()) session_data = ordered_json::object();
    session_data["updated_at"] = text_json(iso_local_time(deps_.now()));
    if (auto written = write_record(*path, session_data); !written) {
      error(QStringLiteral("Save session error: %1").arg(written.error()));
      return false;
    }
    if (current_session_id_ == session_id) current_session_data_ = session_data;
    info(QStringLiteral("Session saved: %1").arg(member_text(session_data, "title").value_or(session_id)));
    return true;
  } catch (const std::exception& e) {
    error(QStringLiteral("Save session error: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
}

bool ChatSessionStore::delete_session(const QString& session_id) {
  const std::optional<QString> path = get_session_file_path(session_id);
  if (!path || !session_path_present(*path)) return false;
  const auto native = common::native_path(*path);
  if (!native || std::remove(native->constData()) != 0) {
    error(QStringLiteral("Delete session error: %1").arg(common::os_error_text(errno, *path)));
    return false;
  }
  // Forgetting the current session makes the next add_message_to_session start a new one instead
  // of writing the deleted file again.
  if (current_session_id_ == session_id) {
    current_session_id_.reset();
    current_session_data_ = ordered_json::object();
  }
  info(QStringLiteral("Session deleted: %1").arg(session_id));
  return true;
}

bool ChatSessionStore::add_message_to_session(const QString& role, const QString& content, int64_t tokens) {
  try {
    if (!current_session_id_ && !create_new_session()) return false;
    // The message goes into a copy, so a failed write leaves the session in memory without it.
    ordered_json record = current_session_data_;
    if (!record.contains("messages") || !record["messages"].is_array()) record["messages"] = ordered_json::array();
    record["messages"].push_back({{"role", text_json(role)},
                                  {"content", text_json(content)},
                                  {"timestamp", text_json(iso_local_time(deps_.now()))},
                                  {"tokens", tokens}});
    // Taken once messages surely exists, since adding that key later could invalidate the
    // reference. The message count is recomputed from the list, while tokens add up: 120 stored
    // plus 30 new gives 150.
    ordered_json& metadata = metadata_of(record);
    metadata["message_count"] = record["messages"].size();
    metadata["token_count"] = member_count(metadata, "token_count") + tokens;
    return save_session(*current_session_id_, record);
  } catch (const std::exception& e) {
    error(QStringLiteral("Add message error: %1").arg(QString::fromUtf8(e.what())));
    return false;
  }
}

// A session that cannot be loaded and one without messages both give an empty array.
ordered_json ChatSessionStore::get_session_messages(const std::optional<QString>& session_id) {
  QString id;
  const std::optional<ordered_json> record = session_for(session_id, id);
  if (!record || !record->contains("messages") || !(*record)["messages"].is_array()) return ordered_json::array();
  return (*record)["messages"];
}

bool ChatSessionStore::clear_session_messages(const std::optional<QString>& session_id) {
  QString id;
  std::optional<ordered_json> record = session_for(session_id, id);
  if (!record) return false;
  (*record)["messages"] = ordered_json::array();
  // Both counts are reset with the messages, since summaries and statistics read them rather than
  // counting the messages.
  ordered_json& metadata = metadata_of(*record);
  metadata["message_count"] = 0;
  metadata["token_count"] = 0;
  if (!save_session(id, *record)) return false;
  info(QStringLiteral("Cleared messages in session: %1").arg(id));
  return true;
}

std::vector<ChatSessionSummary> ChatSessionStore::list_all_sessions() {
  std::vector<ChatSessionSummary> out;
  const QDir dir(deps_.session_dir);
  for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
    // Links are not followed: every listed file lies in the folder.
    if (file.isSymLink()) continue;
    common::Result<ordered_json> record = common::read_json_file(file.absoluteFilePath());
    // An unreadable file is passed over without a message, so one bad file does not hide the other
    // sessions.
    if (!record) continue;
    out.push_back(summary_of(*record));
  }
  // Latest update first, by text comparison; records without updated_at compare as empty and come
  // last. The sort is stable, so equal times keep the file name order of the directory listing.
  std::stable_sort(out.begin(), out.end(), [](const ChatSessionSummary& a, const ChatSessionSummary& b) {
    return a.updated_at.value_or(QString()) > b.updated_at.value_or(QString());
  });
  return out;
}

std::vector<ChatSessionSummary> ChatSessionStore::search_sessions(const QString& query) {
  std::vector<ChatSessionSummary> out;
  // A missing title counts as empty, and an empty query matches every session.
  for (ChatSessionSummary& summary : list_all_sessions())
    if (summary.title.value_or(QString()).contains(query, Qt::CaseInsensitive)) out.push_back(std::move(summary));
  return out;
}

std::vector<ChatSessionSummary> ChatSessionStore::get_recent_sessions(int limit) {
  std::vector<ChatSessionSummary> all = list_all_sessions();
  // A negative limit gives the whole list and 0 gives none; the sign is tested first because the
  // cast would turn -1 into a huge size.
  if (limit >= 0 && static_cast<size_t>(limit) < all.size()) all.resize(static_cast<size_t>(limit));
  return all;
}

bool ChatSessionStore::add_session_tag(const QString& tag, const std::optional<QString>& session_id) {
  QString id;
  std::optional<ordered_json> record = session_for(session_id, id);
  if (!record) return false;
  ordered_json& tags = tags_of(*record);
  // A tag already there is success without a save, so updated_at and the place in the listing stay
  // as they were.
  if (std::find(tags.begin(), tags.end(), text_json(tag)) != tags.end()) return true;
  tags.push_back(text_json(tag));
  return save_session(id, *record);
}

bool ChatSessionStore::remove_session_tag(const QString& tag, const std::optional<QString>& session_id) {
  QString id;
  std::optional<ordered_json> record = session_for(session_id, id);
  if (!record) return false;
  ordered_json& tags = tags_of(*record);
  const auto it = std::find(tags.begin(), tags.end(), text_json(tag));
  if (it == tags.end()) return true;
  tags.erase(it);
  return save_session(id, *record);
}

std::vector<ChatSessionSummary> ChatSessionStore::get_sessions_by_tag(const QString& tag) {
  std::vector<ChatSessionSummary> out;
  for (ChatSessionSummary& summary : list_all_sessions())
    if (summary.tags.contains(tag)) out.push_back(std::move(summary));
  return out;
}

// Writes the record as read from disk; an empty id exports the current session.
bool ChatSessionStore::export_session(const QString& session_id, const QString& export_path) {
  QString id;
  const std::optional<ordered_json> record = session_for(session_id, id);
  if (!record) return false;
  if (auto written = write_record(export_path, *record); !written) {
    error(QStringLiteral("Export error: %1").arg(written.error()));
    return false;
  }
  info(QStringLiteral("Session exported: %1").arg(export_path));
  return true;
}

std::optional<QString> ChatSessionStore::import_session(const QString& import_path) {
  common::Result<ordered_json> record = common::read_json_object_file(import_path, common::JsonBom::Skip);
  if (!record) {
    error(QStringLiteral("Import error: %1").arg(record.error()));
    return std::nullopt;
  }
  // A fresh id keeps the import from overwriting a stored session, even when the record came from
  // this same folder. Its created_at becomes the time of import, and save_session stamps
  // updated_at.
  const QString id = next_free_id();
  (*record)["id"] = text_json(id);
  (*record)["created_at"] = text_json(iso_local_time(deps_.now()));
  if (!save_session(id, *record)) return std::nullopt;
  info(QStringLiteral("Session imported: %1").arg(id));
  return id;
}

int ChatSessionStore::cleanup_old_sessions(int days) {
  // With 30 days, a call on 31 March at noon gives a cutoff of 1 March at noon; a session updated
  // at that very moment stays. A record without updated_at compares as empty and counts as old.
  const QString cutoff = iso_local_time(deps_.now().addDays(-days));
  int deleted = 0;
  for (const ChatSessionSummary& summary : list_all_sessions()) {
    // The id comes from the record's own text, so its shape is checked before it is used to
    // delete.
    if (!summary.id || !is_chat_session_id(*summary.id)) continue;
    if (summary.updated_at.value_or(QString()) < cutoff && delete_session(*summary.id)) ++deleted;
  }
  info(QStringLiteral("Cleaned up %1 old sessions").arg(deleted));
  return deleted;
}

// Adds up the counts stored in each record's metadata, not the messages themselves, so a record
// without metadata adds a session but no messages or tokens.
std::optional<ChatSessionStats> ChatSessionStore::get_session_stats() {
  const std::vector<ChatSessionSummary> all = list_all_sessions();
  ChatSessionStats stats;
  stats.total_sessions = static_cast<int64_t>(all.size());
  for (const ChatSessionSummary& summary : all) {
    stats.total_messages += summary.message_count;
    stats.total_tokens += summary.token_count;
  }
  stats.current_session = current_session_id_;
  if (!all.empty()) {
    stats.newest_session = all.front().created_at;
    stats.oldest_session = all.back().created_at;
  }
  return stats;
}

ordered_json ChatSessionStore::get_current_session_data() const { return current_session_data_; }

// Changes the title inside the record; the id and the file name stay the same.
bool ChatSessionStore::rename_session(const QString& new_title, const std::optional<QString>& session_id) {
  QString id;
  std::optional<ordered_json> record = session_for(session_id, id);
  if (!record) return false;
  (*record)["title"] = text_json(new_title);
  if (!save_session(id, *record)) return false;
  info(QStringLiteral("Session renamed to: %1").arg(new_title));
  return true;
}

}  // namespace zelo::session
