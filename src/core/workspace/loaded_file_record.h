#pragma once
// What the editor last loaded from, or wrote to, a file: the path and the
// size and SHA-256 digest of the bytes on disk at that moment, and the form
// (encoding, byte-order mark, line endings) its text was read from them in,
// which the next save writes the text back in. Compared with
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
#include "core/workspace/text_file_format.h"

namespace zelo::workspace {

struct LoadedFileRecord {
  QString path;
  int64_t size = 0;
  // SHA-256 of the bytes.
  QByteArray digest;
  // How the editor's text stands in those bytes; none for a record of the
  // disk alone (a look at the file, not a read of its text).
  std::optional<TextFileFormat> format;

  // Same bytes, wherever they are (the format is not compared).
  bool same_content(const LoadedFileRecord& other) const { return size == other.size && digest == other.digest; }
};

// The record of `bytes` as the content of `path`.
LoadedFileRecord record_of_bytes(const QString& path, const QByteArray& bytes);
// The record of `text` as its UTF-8 bytes, as given (what
// FileManager::write_file puts in a new file without a declaration of
// another encoding), so a save's record needs no second read.
LoadedFileRecord record_of_text(const QString& path, const QString& text);

// Asked between the pieces of a file being hashed: true stops the read,
// whose answer is then an error ("Read abandoned").
using ReadAbandoned = std::function<bool()>;

// The record of the file at `path` as it is now; nothing when no file is
// there (the path or a folder on the way is missing); the reason when it
// cannot be read (no permission, not a regular file, a read error).
common::Result<std::optional<LoadedFileRecord>> read_file_record(const QString& path,
                                                                 const ReadAbandoned& abandoned = {});

// A file's text as the editor reads it: the bytes decoded in their own
// encoding (decode_text_file), and the record of exactly those bytes with
// the form they were read in.
struct RecordedRead {
  QString text;
  std::optional<LoadedFileRecord> record;
};

enum class DiskAgreement {
  Same,        // the bytes on disk are those recorded
  Changed,     // another content is there now
  Missing,     // no file at the path any more (nothing, or a folder)
  Unreadable,  // something is there that cannot be read (see reason)
};

struct DiskComparison {
  DiskAgreement agreement = DiskAgreement::Same;
  // The file as it is now (Same and Changed).
  std::optional<LoadedFileRecord> now;
  // Why the file could not be read (Unreadable).
  QString reason;
  // Changed, when the look asked for it (an unedited editor shows the
  // change): the file's text as read off the UI thread, so the reload
  // needs no read of its own.
  std::optional<RecordedRead> read;
};

// The file at `loaded.path` now, against the record. Abandoned, it answers
// Unreadable.
DiskComparison compare_with_disk(const LoadedFileRecord& loaded, const ReadAbandoned& abandoned = {});
// True only when the bytes on disk are those recorded.
bool disk_agrees(const LoadedFileRecord& loaded);

// The file at `loaded.path` read whole for the editor, when its bytes are
// no longer those recorded and it holds at most `max_bytes`; none when it
// agrees, is larger, or cannot be read.
std::optional<RecordedRead> read_changed_text(const LoadedFileRecord& loaded, qint64 max_bytes);

// A file read for the editor through the gateway (its checks, its
// containment).
common::Result<RecordedRead> read_with_record(FileManager& files, const QString& path,
                                              ReadOrigin origin = ReadOrigin::Agent);

// A project file's text in its own encoding with its line breaks as
// written (decode_text_file_as_written) and its form, read through the
// gateway (its checks, its containment): what the model's edits change.
common::Result<DecodedText> read_text_as_written(FileManager& files, const QString& path,
                                                 ReadOrigin origin = ReadOrigin::Agent);

// The form a save of the editor's text to `record.path` writes: the
// record's own; for a record without one, the form of the file on disk
// when it still holds the recorded bytes; else UTF-8 with LF line ends.
TextFileFormat saved_text_format(const LoadedFileRecord& record);

}  // namespace zelo::workspace
