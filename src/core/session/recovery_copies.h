#pragma once
// Recovery copies: unsaved editor text that a stop of the application could
// not save into its own file (an untitled buffer, a file changed or gone on
// disk, a write that failed) is kept here until the user takes or declines
// it at a later start. One JSON file per copy in the folder `recovery` of
// the application folder, never in the user's project; each is written
// atomically, so a copy is either whole or absent.
//
// A copy's name starts with the moment it was made, then a hash of the full
// path of the file the text belongs to and that file's own name, so two
// files of the same name in different folders never share a copy, and a
// later stop never replaces an earlier copy that nobody has seen yet.
//
// Plain values and file operations; any thread. Each copy is a file of its
// own, written whole under a name no earlier copy has, so a stop keeping
// text on the UI thread and a sweep keeping what a crash left on its worker
// may write at once, and a list never sees half a copy. Failures come back
// as reasons; nothing throws.
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "core/common/json_io.h"
#include "core/common/result.h"
#include "core/workspace/open_file_table.h"

namespace zelo::session {

struct RecoveryCopy {
  // The copy's file name inside the folder (set by write and list).
  QString name;
  // The file the text belongs to; none for an untitled buffer.
  std::optional<QString> original_path;
  // The project open when the copy was made.
  std::optional<QString> project_root;
  // Why the text was not saved into its own file.
  QString reason;
  // The text the file held before a write of the application that a stop
  // cut short (not text the user typed and never saved).
  bool earlier_text = false;
  QDateTime saved_at;
  QString text;
  // The file as the editor had loaded or last saved it when the text was
  // kept (size, and SHA-256 of its bytes); none when not known. Opening the
  // text again compares the disk with it: a change made since is asked
  // about before it is overwritten.
  std::optional<qint64> based_on_size;
  QByteArray based_on_digest;
  // The text is only the beginning of a save cut short: how much of the
  // whole text got to the disk. None: the text is whole (or a copy made
  // before this was recorded).
  std::optional<workspace::CutShortText> cut;
};

// The fields of a copy as its JSON holds them (all but its name); the text
// when the JSON has one. What a sweep reads from a copy cut short too.
RecoveryCopy recovery_copy_fields(const common::ordered_json& body);

class RecoveryCopies {
 public:
  // The copies of the application folder `app_dir`.
  explicit RecoveryCopies(const QString& app_dir);

  const QString& folder() const { return folder_; }

  // Writes `copy` (its name is chosen here; saved_at is set to now when it
  // is not valid); the path of the copy, or why it could not be written.
  common::Result<QString> write(RecoveryCopy copy) const;
  // The copies that can be read, oldest first. A file that cannot be read
  // or is not a copy is left where it is and named in `unreadable`.
  std::vector<RecoveryCopy> list(QStringList* unreadable = nullptr) const;
  // Removes the copy named `name` (taken or declined).
  common::Result<void> remove(const QString& name) const;

  // The name a copy made at `at` for `original_path` gets (none: untitled).
  static QString name_for(const std::optional<QString>& original_path, const QDateTime& at);

 private:
  QString folder_;
};

}  // namespace zelo::session
