#pragma once
// What the editor last loaded from, or wrote to, a file: the path and the
// size and SHA-256 digest of the bytes on disk at that moment. Compared with
// the file as it is now it answers "does the disk still agree with what the
// editor holds as the file?": a save asks before it overwrites a change made
// since, and a road that writes unsaved text without asking (a stop of the
// application) may do so only while the disk agrees.
//
// Free functions over plain values; any thread. A file is hashed in pieces
// as it is read, never held whole; a FIFO or a device at the path is never
// read (it is not a regular file). A caller that may lose interest (a
// worker whose answer went stale, a shutdown) passes `abandoned`, asked
// between the pieces.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/common/result.h"
#include "core/workspace/file_manager.h"

namespace zelo::workspace {

struct LoadedFileRecord {
  QString path;
  int64_t size = 0;
  // SHA-256 of the bytes.
  QByteArray digest;

  // Same bytes, wherever they are.
  bool same_content(const LoadedFileRecord& other) const { return size == other.size && digest == other.digest; }
};

// The record of `bytes` as the content of `path`.
LoadedFileRecord record_of_bytes(const QString& path, const QByteArray& bytes);
// The record of what FileManager::write_file puts on disk for `text` (its
// UTF-8 bytes, as given), so a save's record needs no second read.
LoadedFileRecord record_of_text(const QString& path, const QString& text);

// Asked between the pieces of a file being hashed: true stops the read,
// whose answer is then an error ("Read abandoned").
using ReadAbandoned = std::function<bool()>;

// The record of the file at `path` as it is now; nothing when no file is
// there (the path or a folder on the way is missing); the reason when it
// cannot be read (no permission, not a regular file, a read error).
common::Result<std::optional<LoadedFileRecord>> read_file_record(const QString& path,
                                                                 const ReadAbandoned& abandoned = {});

enum class DiskAgreement {
  Same,        // the bytes on disk are those recorded
  Changed,     // another content is there now
  Missing,     // no file at the path any more
  Unreadable,  // something is there that cannot be read (see reason)
};

struct DiskComparison {
  DiskAgreement agreement = DiskAgreement::Same;
  // The file as it is now (Same and Changed).
  std::optional<LoadedFileRecord> now;
  // Why the file could not be read (Unreadable).
  QString reason;
};

// The file at `loaded.path` now, against the record. Abandoned, it answers
// Unreadable.
DiskComparison compare_with_disk(const LoadedFileRecord& loaded, const ReadAbandoned& abandoned = {});
// True only when the bytes on disk are those recorded.
bool disk_agrees(const LoadedFileRecord& loaded);

// A file read for the editor through the gateway, with the record of its
// bytes taken just before the read: when another program writes it in
// between, the record is the older one and the next save asks, never the
// other way round. No record when the bytes could not be hashed (the text
// was read all the same).
struct RecordedRead {
  QString text;
  std::optional<LoadedFileRecord> record;
};
common::Result<RecordedRead> read_with_record(FileManager& files, const QString& path,
                                              ReadOrigin origin = ReadOrigin::Agent);

}  // namespace zelo::workspace
