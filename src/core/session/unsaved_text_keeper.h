#pragma once
// What a stop of the application does with the editor's unsaved text, when
// nobody is there to be asked: the text goes into its own file, in the
// file's own encoding, byte-order mark and line endings, when that file is
// still on disk exactly as the editor loaded or last saved it (so nothing
// another program wrote there is overwritten) and the text can be written
// back so without changing more than the edit (a save would otherwise ask),
// and it is not a recovered text cut short (whose save always asks);
// otherwise, or when that write fails, into a recovery copy in the
// application folder. Only when both fail is the text not kept, and the
// reason says why.
//
// Plain values and the two writers it is given; the caller's thread.
#include <QString>
#include <functional>
#include <optional>

#include "core/common/result.h"
#include "core/session/recovery_copies.h"
#include "core/workspace/loaded_file_record.h"

namespace zelo::session {

// One unsaved editor buffer.
struct UnsavedBuffer {
  // The file it shows; none for an untitled buffer.
  std::optional<QString> path;
  QString text;
  // The project open now.
  std::optional<QString> project_root;
  // What the editor loaded from, or last wrote to, `path`.
  std::optional<workspace::LoadedFileRecord> loaded;
  // A recovered text cut short: never written over its file without the
  // user's answer, so it goes into a recovery copy that says so again.
  std::optional<workspace::CutShortText> cut;
};

enum class KeptAs { Saved, RecoveryCopy, NotKept };

struct KeptText {
  KeptAs kept = KeptAs::NotKept;
  // The file written, or the recovery copy.
  QString where;
  // Why the text did not go into its own file (and, not kept, why the copy
  // failed too).
  QString reason;
  // Saved: what the file holds now, with the form its text is in.
  std::optional<workspace::LoadedFileRecord> written;
};

// Writes `bytes`, the text in its file's form (`encoding`, Qt's name), into
// the file at `path` (the project's file gateway).
using SaveUnsavedText =
    std::function<common::Result<void>(const QString& path, const QByteArray& bytes, const QByteArray& encoding)>;

KeptText keep_unsaved_text(const UnsavedBuffer& buffer, const SaveUnsavedText& save, const RecoveryCopies& copies);

}  // namespace zelo::session
