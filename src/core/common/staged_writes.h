#pragma once
// Writes a batch of files so that each ends up either as it was or complete,
// with one flush to disk for the whole batch instead of one (or two) per
// file: the cost of restoring a thousand files is then the cost of writing
// their bytes, not of a thousand journal commits.
//
// stage() checks the target (never a symbolic link, never a folder; missing
// parent folders are created), puts the bytes in a new temporary sibling
// (created exclusively, never through a link) and gives it its mode; nothing
// at the target changes yet. commit() flushes each file system the batch
// touches once, renames every staged file over its target, and flushes
// again so the renames last. A crash at any point leaves every target either
// as it was or with its new content. Temporaries never committed are removed
// when the batch goes away.
//
// With a set-aside folder (set_aside_folder.h), commit() first gives each
// file it replaces a second name there, so the rename does not wait for the
// replaced file's storage to be released; the folder's owner removes those
// names later. Where that fails the rename replaces the file as before.
//
// The caller places the targets (inside the project): the batch writes
// where it is told. One thread.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "core/common/result.h"

namespace zelo::common {

class StagedWrites {
 public:
  StagedWrites() = default;
  ~StagedWrites();
  StagedWrites(const StagedWrites&) = delete;
  StagedWrites& operator=(const StagedWrites&) = delete;

  // `mode` (permission bits) is given to the file; without it an existing
  // file keeps its own and a new one gets 0644. `label` names the file in
  // commit()'s failures (the path when empty).
  Result<void> stage(const QString& path, const QByteArray& data, std::optional<unsigned> mode = std::nullopt,
                     const QString& label = QString());

  // Replaced files get a second name in `folder` (empty: none) from the
  // next commit() on.
  void set_aside_replaced_in(const QString& folder) { set_aside_ = folder; }

  qint64 staged_bytes() const { return bytes_; }
  bool empty() const { return staged_.empty(); }

  struct Failure {
    QString label;
    QString reason;
  };
  struct Committed {
    int written = 0;
    std::vector<Failure> failed;
  };
  // Puts every staged file in place and starts an empty batch.
  Committed commit();

 private:
  struct Staged {
    QByteArray temp;
    QByteArray target;
    QString label;
    unsigned long device = 0;
  };
  void discard();

  std::vector<Staged> staged_;
  qint64 bytes_ = 0;
  QString set_aside_;
};

}  // namespace zelo::common
