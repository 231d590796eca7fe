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
// as it was or with its new content. Temporaries never put in place are
// removed when the batch goes away (or by discard()).
//
// A caller that must act between the renames (keep the file a rename
// replaces, stop at the first failure) uses the steps of commit() itself:
// flush(), then place() for each file in its own order, then sync_placed().
//
// The caller places the targets (inside the project): the batch writes
// where it is told. One thread.
#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "core/common/made_files_journal.h"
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

  qint64 staged_bytes() const { return bytes_; }
  bool empty() const { return staged_.empty(); }
  // Files staged since the batch began (placed ones included); stage()
  // gives each the next index.
  size_t size() const { return staged_.size(); }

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

  // --- commit() in steps ---
  // Forces every staged file to disk, one flush per file system (a file
  // alone where its file system's flush failed): only bytes on disk may
  // replace a file. The reason, naming the file, when one cannot be.
  Result<void> flush();
  // Renames staged file `index` over its target (after flush()); the reason
  // when the target is no longer a file or the rename fails (the temporary
  // is removed then).
  Result<void> place(size_t index);
  // Makes the renames so far last (one flush per file system).
  void sync_placed();
  // Removes the temporaries not put in place and starts an empty batch.
  void discard();

 private:
  struct Staged {
    QByteArray temp;
    QByteArray target;
    QString label;
    unsigned long device = 0;
    bool done = false;
    // The temporary's record in the journal of made files.
    MadeFile record;
  };
  // Flushes each file system of the files not yet placed once; whether
  // each flush succeeded, by device.
  std::map<unsigned long, bool> flush_file_systems() const;

  std::vector<Staged> staged_;
  qint64 bytes_ = 0;
};

}  // namespace zelo::common
