/*
 * Decides where one unsaved buffer goes and puts it there. reason_not_to_save() compares the
 * loaded record with the disk and returns the first obstacle; an empty reason lets the text be
 * encoded and saved. An obstacle, a format change or a failed save leaves a reason behind and
 * falls through to the recovery copy, which carries that reason. The text is lost to both places
 * only when that copy fails too.
 */
#include "core/session/unsaved_text_keeper.h"

#include <QDir>
#include <QFileInfo>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

namespace zelo::session {
namespace {

// Lexical only: "/p/./a.txt" and "/p/a.txt" match, but a symbolic link and its target do not.
QString clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Why the text may not simply be written into its file; empty when it may.
QString reason_not_to_save(const UnsavedBuffer& buffer) {
  if (!buffer.path || buffer.path->isEmpty()) return QStringLiteral("untitled");
  if (buffer.cut)
    return QStringLiteral("it is a recovered text cut short (%1); only you may write it over the file")
        .arg(workspace::cut_short_words(*buffer.cut));
  // The path is known to be set from here on; past this check the loaded record is set too, which
  // the later dereferences rely on.
  if (!buffer.loaded || clean(buffer.loaded->path) != clean(*buffer.path))
    return QStringLiteral("the file on disk is not known to hold what the editor loaded");
  const workspace::DiskComparison disk = workspace::compare_with_disk(*buffer.loaded);
  switch (disk.agreement) {
    case workspace::DiskAgreement::Same:
      return QString();
    case workspace::DiskAgreement::Changed:
      return QStringLiteral("the file was changed on disk");
    case workspace::DiskAgreement::Missing:
      return QStringLiteral("the file is gone from disk");
    case workspace::DiskAgreement::Unreadable:
      return QStringLiteral("the file cannot be read on disk: %1").arg(disk.reason);
  }
  // Reached only by a value outside the cases; it refuses the save, since an empty reason would
  // allow overwriting.
  return QStringLiteral("the file on disk cannot be compared");
}

}  // namespace

KeptText keep_unsaved_text(const UnsavedBuffer& buffer, const SaveUnsavedText& save, const RecoveryCopies& copies) {
  KeptText result;
  result.reason = reason_not_to_save(buffer);
  if (result.reason.isEmpty()) {
    // In the form the file was read in; a save that would change more than
    // the edit asks first, and nobody is there to answer.
    workspace::EncodedText encoded =
        workspace::encode_text_file(buffer.text, workspace::saved_text_format(*buffer.loaded));
    if (encoded.change) {
      result.reason = QStringLiteral("saving it would change more than the edit: %1")
                          .arg(workspace::describe_format_change(*encoded.change));
    } else {
      // Without a writer this counts as a failed save, so the text still goes to a recovery copy.
      const common::Result<void> saved = save ? save(*buffer.path, encoded.bytes, encoded.format.encoding)
                                              : common::Result<void>(common::Err(QStringLiteral("no file gateway")));
      if (saved) {
        result.kept = KeptAs::Saved;
        result.where = *buffer.path;
        result.written = workspace::record_of_bytes(*buffer.path, encoded.bytes);
        result.written->format = std::move(encoded.format);
        spdlog::info("[SYSTEM] Unsaved text saved into {} at the stop", *buffer.path);
        return result;
      }
      result.reason = QStringLiteral("the save failed: %1").arg(saved.error());
    }
  }
  RecoveryCopy copy;
  copy.original_path = buffer.path;
  copy.project_root = buffer.project_root;
  copy.reason = result.reason;
  copy.text = buffer.text;
  copy.cut = buffer.cut;
  // What the text was an edit of, so that a later save asks when the file
  // changed since.
  if (buffer.loaded && buffer.path && clean(buffer.loaded->path) == clean(*buffer.path)) {
    // A record of another path would be a false base, so size and digest are then left unset.
    copy.based_on_size = buffer.loaded->size;
    copy.based_on_digest = buffer.loaded->digest;
  }
  const common::Result<QString> written = copies.write(copy);
  if (written) {
    result.kept = KeptAs::RecoveryCopy;
    result.where = *written;
    return result;
  }
  // The result is still NotKept here; the reason becomes, say, "untitled; the recovery copy
  // failed: " and the error.
  result.reason = QStringLiteral("%1; the recovery copy failed: %2").arg(result.reason, written.error());
  spdlog::error("[SYSTEM] Unsaved text could not be kept: {}", result.reason);
  return result;
}

}  // namespace zelo::session
