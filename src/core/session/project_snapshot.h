#pragma once
// Project snapshots: a copy of the project's files at one moment, in one file
// "{uuid}.json" of the snapshot folder, so the project can be set back to
// the state of an earlier chat message.
//
// The file (compact UTF-8 JSON): {"_snapshot_format":2,"max_file_bytes":N,
// "files":{rel:{"kind":"bytes","encoding":"base64","mode":M,"content_b64":
// ...}},"skipped_files":[rel,...]}. `max_file_bytes` is the size limit the
// capture used, and a restore sweeps with it; `mode` holds the file's
// permission bits (0 to 0777), which a restore gives the file back; both
// are optional (a snapshot without them sweeps with the caller's limit and
// leaves modes as writes leave them). `skipped_files` lists candidates that
// were present but left out (over the size limit, unreadable); a restore
// never removes them. `folders` lists the folders present (relative paths);
// a restore's clean-up of empty folders keeps them. The older flat form (a map from path to text) is
// still read. Paths are the file system's names: on Linux only "/"
// separates, so a backslash is part of a name.
//
// Candidates are the regular files under the root outside the folders
// snapshots skip (workspace::should_ignore_snapshot_dir), without junk names
// and extensions, resolving inside the root; folder links are never entered.
// Capture streams: each file is read and encoded in chunks and the JSON is
// written entry by entry into a new temporary file (flushed, synced, renamed,
// folder synced), so memory is bounded by the chunk, not by the project.
//
// Loads and restores read entry by entry too (common::read_json_events):
// a first pass keeps only the paths (and tells a broken file before anything
// is written), a second decodes and stages each file as it is read. The
// file must end after its object (white space allowed).
//
// Restores are project_restore.h's. Pure file work: any thread, no UI.
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/result.h"

namespace zelo::common {
class StopEvent;
}

namespace zelo::session {

class StoredChatIds;

inline constexpr const char* kSnapshotsFolderName = "session_snapshots";
inline constexpr qint64 kDefaultSnapshotFileLimit = 50LL * 1024 * 1024;
// A snapshot is written to "<prefix><random><suffix>" in the snapshot
// folder first, then renamed to its id.
inline constexpr const char* kSnapshotTempPrefix = ".snapshot-";
inline constexpr const char* kSnapshotTempSuffix = ".tmp";

// A file name that snapshots skip (junk names and extensions).
bool is_snapshot_junk_file(const QString& file_name);

struct SnapshotCandidates {
  // Relative paths with '/' in the order of the walk.
  QStringList files;
  // Present but left out: over the size limit.
  QStringList over_limit;
  // Every folder the walk entered, parents first.
  QStringList folders;
};

// The candidates of a project (empty for an empty root).
SnapshotCandidates list_snapshot_files(const QString& root, qint64 max_file_bytes);

struct StoredSnapshot {
  QString id;
  int file_count = 0;
  QStringList skipped;
};

struct SnapshotOptions {
  qint64 max_file_bytes = kDefaultSnapshotFileLimit;
  // Reads a file's bytes in chunks (tests inject failures); the default
  // reads the file. `sink` gets each chunk; false from the reader is a read
  // failure.
  std::function<bool(const QString& path, const std::function<bool(const QByteArray&)>& sink)> read_chunks;
  // Told of each file stored: its canonical path, size and SHA-256 digest
  // of the bytes stored (hashed as they stream; unset: nothing is hashed).
  std::function<void(const QString& path, qint64 size, const QByteArray& sha256)> on_captured;
};

// Captures the project (no root: an empty snapshot) and writes it under a
// new id in `snapshots_dir`.
common::Result<StoredSnapshot> store_project_snapshot(const std::optional<QString>& root, const QString& snapshots_dir,
                                                      const SnapshotOptions& options = {});

// What one pass over a snapshot file finds, without the files' bytes.
struct SnapshotIndex {
  // The stored path of every file, in the file's order.
  QStringList paths;
  QStringList skipped;
  // The folders present at the capture, when the snapshot records them
  // (older snapshots do not).
  std::optional<QStringList> folders;
  // The size limit the capture used, when the snapshot records it.
  std::optional<qint64> max_file_bytes;
  // `files` was missing or not an object: nothing is restored or removed.
  bool files_invalid = false;
  // The older flat form (a map from path to text).
  bool flat = false;
  // A snapshot that holds no file counts as none.
  bool holds_files() const { return !files_invalid && !paths.isEmpty(); }
};

// Reads a snapshot file through once, entry by entry, keeping only the
// paths; the reason when it cannot be read or parsed (a parse failure by
// position only: the text is never quoted). Memory: the largest entry.
common::Result<SnapshotIndex> read_snapshot_index(const QString& path);

// One file of a snapshot as read back.
struct SnapshotEntry {
  QString path;
  // The bytes, or nothing when the entry could not be decoded.
  std::optional<QByteArray> bytes;
  // The permission bits, when the snapshot records them.
  std::optional<unsigned> mode;
};

// Reads the files of a snapshot whose index was read, one at a time, and
// hands each to `visit` (false stops). Only one entry is held at a time.
common::Result<void> read_snapshot_entries(const QString& path, const SnapshotIndex& index,
                                           const std::function<bool(SnapshotEntry&)>& visit);

// The file of a snapshot id in the folder, only for the UUID form written.
std::optional<QString> snapshot_file_path(const QString& snapshots_dir, const QString& id);

// The folders a snapshot records as present at its capture, cleaned
// relative paths (none for a snapshot that does not record them): a
// restore's clean-up of empty folders keeps them.
QSet<QString> snapshot_folders(const SnapshotIndex& index);

// The snapshot ids the chats refer to: `referenced` (the chat in memory)
// and every project session file in `sessions_dir`. Nothing when a session
// file cannot be read: its references are unknown. A session file set aside
// as unreadable ("<name>.unreadable-<time>") still names its chat's
// snapshots: every id of the snapshot form in its bytes counts, parsed or
// not, so that the chat it held can still be rolled back once mended.
// Files are read as a stream of values, never built as a tree; `stop` ends
// the reading (nothing is then returned). With `known`, a session file
// that is still exactly the one recorded there (its identity taken with
// fstat on the descriptor that would be read) gives the recorded ids
// unread, and a file read is recorded.
std::optional<std::set<QString>> collect_referenced_snapshot_ids(const QStringList& in_memory,
                                                                 const QString& sessions_dir,
                                                                 const common::StopEvent* stop = nullptr,
                                                                 StoredChatIds* known = nullptr);

// The snapshot ids a session record names, exactly as
// collect_referenced_snapshot_ids reads them from the file the record is
// written to (the `snapshot_id` and `post_snapshot_id` strings of the
// objects in its `chat_messages` list). Nothing when an id's text would
// not come back unchanged from the file (text that is not UTF-8).
std::optional<std::set<QString>> snapshot_ids_named(const nlohmann::ordered_json& record);

// Deletes the snapshot files whose ids are not referenced (a link is
// removed as a link), except those `spare` keeps (another copy's). How many
// went.
int prune_orphan_snapshots(const QString& snapshots_dir, const std::set<QString>& referenced, const QString& source,
                           const std::function<bool(const QFileInfo&)>& spare = {});

}  // namespace zelo::session
