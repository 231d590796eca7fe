#pragma once
// Reading and writing the session files of one application folder.
//
// Reads never trust a file: a file that is a symbolic link, not a regular
// file, larger than kMaxSessionFileBytes, not UTF-8 JSON, or whose top level
// is not an object is set aside (renamed to "<name>.unreadable-<time>", so
// nothing the user had is deleted) and reads as an empty record; the reason
// is returned so the caller can say so. Writes go through the atomic write
// helper (a crash mid-write leaves the old file), as UTF-8 JSON with
// non-ASCII kept and an indent of 4.
//
// Any thread; the callers serialise writes (SessionWriter).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/common/atomic_file.h"
#include "core/common/result.h"
#include "core/session/stored_identity.h"

namespace zelo::common {
class StopEvent;
struct StreamedArrayMember;
}

namespace zelo::session {

using ordered_json = nlohmann::ordered_json;

inline constexpr qint64 kMaxSessionFileBytes = 256LL * 1024 * 1024;

// A file read back: its object (empty when there was none or it was set
// aside) and, when it was set aside, why.
struct SessionFileRead {
  ordered_json object = ordered_json::object();
  bool existed = false;
  std::optional<QString> set_aside_reason;
  // The read was ended by its stop event: the file is left as it is and
  // nothing was read.
  bool stopped = false;
  // The digest of the bytes the object was read from (empty when none
  // were read).
  QByteArray digest;
};

// Reads a session file. A missing file is an empty record, not an error.
// A read that `stop` ends never sets the file aside. With `streamed`, the
// elements of that array member are handed on as they are parsed and not
// kept in `object` (what was handed on is of no worth when the read fails).
SessionFileRead read_session_file(const QString& path, const common::StopEvent* stop = nullptr,
                                  common::StreamedArrayMember* streamed = nullptr);

// Writes `value` atomically (parents created); the reason on failure. With
// `placed`, the identity of the file written as it is once in place (not
// present when another file took the name at once); with `digest`, the
// digest of the bytes written.
common::Result<void> write_session_file(const QString& path, const ordered_json& value,
                                        StoredIdentity* placed = nullptr, QByteArray* digest = nullptr);

// The same for bytes already made.
common::Result<void> write_session_bytes(const QString& path, const QByteArray& bytes, StoredIdentity* placed = nullptr,
                                         QByteArray* digest = nullptr);

// The same for content written by `fill` (which digests what it writes
// itself); a fill that gives up (ECANCELED) leaves the old file.
common::Result<void> write_session_content(const QString& path, const common::ContentWriter& fill,
                                           StoredIdentity* placed = nullptr);

// Whether anything (a file, a link, a folder) is at the path.
bool session_path_present(const QString& path);

class SessionFiles {
 public:
  explicit SessionFiles(QString app_dir);

  const QString& app_dir() const { return app_dir_; }
  QString global_path() const;
  QString sessions_dir() const;
  // The hashed name of the project's file.
  QString project_path(const QString& root) const;
  // The file a read of the project's session takes: the hashed one, else
  // the legacy one; nothing when neither is there.
  std::optional<QString> project_path_for_read(const QString& root) const;
  // This copy's own file for the project's chat, written while it cannot
  // write the project's file (it does not hold the application folder):
  // "<project file's name>.kept-<this copy>.json" beside it, where the
  // copy is named by its process (common::ProcessMark) and a random part.
  QString own_kept_path(const QString& root) const;
  // Every such file of the project, oldest first: what the next load takes
  // in as another conversation. A file of a copy that still runs (another
  // process, named by its mark) is left out: that copy writes it again at
  // its next save, and taking it in now would split its conversation in
  // two or add it twice. It is taken in once that copy has ended. Files
  // named otherwise (an older form) are taken in.
  QStringList kept_paths(const QString& root) const;

 private:
  QString app_dir_;
  // Names this copy's kept files (one per process that builds the files).
  QString instance_;
};

}  // namespace zelo::session
