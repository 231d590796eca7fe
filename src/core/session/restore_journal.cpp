/*
 * Stores one restore entry as a JSON file at a fixed path. begin() writes it, replacing what was
 * there, pending() reads it back and end() deletes it. The object caches nothing, so the file is
 * the sole state and pending() reflects the disk at the time of the call. The keys written and
 * read here must stay in step.
 */
#include "core/session/restore_journal.h"

#include <QDir>
#include <cstdio>
#include <spdlog/spdlog.h>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/logging/qstring_format.h"
#include "core/session/session_files.h"
#include "core/session/session_records.h"

namespace zelo::session {

RestoreJournal::RestoreJournal(const QString& app_dir)
    : path_(QDir(app_dir).filePath(QLatin1String(kRestoreJournalFileName))) {}

// An earlier note is overwritten, so a caller that still needs its kept folders must read it with
// pending() first and carry them over, as RestoreNotes::run() does.
common::Result<void> RestoreJournal::begin(const RestoreJournalEntry& entry) const {
  ordered_json note = ordered_json::object();
  note["kind"] = entry.kind == RestoreJournalEntry::Kind::Startup ? "startup" : "message";
  note["project"] = entry.project.toStdString();
  note["snapshot_id"] = entry.snapshot_id ? ordered_json(entry.snapshot_id->toStdString()) : ordered_json();
  note["message_key"] = entry.message_key.toStdString();
  note["message_text"] = entry.message_text.toStdString();
  note["point"] = entry.point.toStdString();
  note["started"] = entry.started;
  // Created as an array up front, so that an empty list is stored as [] and not as null.
  ordered_json kept = ordered_json::array();
  for (const QString& name : entry.kept) kept.push_back(name.toStdString());
  note["kept"] = kept;
  note["incomplete"] = entry.incomplete;
  return common::write_json_file(path_, note, 2, /*ensure_ascii=*/false);
}

void RestoreJournal::end() const {
  const auto native = common::native_path(path_);
  // Removal also fails when there is no note; the presence check keeps that case silent and warns
  // just when the note is still there.
  if (native && std::remove(native->constData()) != 0 && session_path_present(path_))
    spdlog::warn("Could not remove the restore note {}", path_);
}

// Has three results: nullopt when there is no note, an entry with an empty project when the note
// cannot be used, and a filled entry otherwise.
std::optional<RestoreJournalEntry> RestoreJournal::pending(bool* unreadable) const {
  if (unreadable) *unreadable = false;
  if (!session_path_present(path_)) return std::nullopt;
  RestoreJournalEntry entry;
  const common::Result<ordered_json> read = common::read_json_file(path_);
  // Tests `read` first, so it can be called even after a failed read; it then gives an empty
  // string, as it does for a missing key.
  const auto text = [&](const char* key) {
    return read && read->is_object() && read->contains(key) && (*read)[key].is_string()
               ? QString::fromStdString((*read)[key].get<std::string>())
               : QString();
  };
  // Without a project the note cannot be matched to a folder, so it counts as unreadable even when
  // its JSON is valid.
  if (!read || !read->is_object() || text("project").isEmpty()) {
    if (unreadable) *unreadable = true;
    return entry;
  }
  // Any other or missing kind is taken as a message restore.
  entry.kind = text("kind") == QLatin1String("startup") ? RestoreJournalEntry::Kind::Startup
                                                         : RestoreJournalEntry::Kind::Message;
  entry.project = text("project");
  // Only an id of the form the application writes ever names a file.
  if (const QString id = text("snapshot_id"); is_snapshot_id_form(id)) entry.snapshot_id = id;
  entry.message_key = text("message_key");
  entry.message_text = text("message_text");
  entry.point = text("point");
  if (read->contains("started") && (*read)["started"].is_number()) entry.started = (*read)["started"].get<double>();
  entry.incomplete = read->contains("incomplete") && (*read)["incomplete"].is_boolean() && (*read)["incomplete"].get<bool>();
  if (read->contains("kept") && (*read)["kept"].is_array()) {
    // Names only: KeptVersions::open() accepts no other form.
    for (const ordered_json& name : (*read)["kept"])
      if (name.is_string()) entry.kept << QString::fromStdString(name.get<std::string>());
  }
  return entry;
}

}  // namespace zelo::session
