#pragma once
// What the application knows each project file held while the model works
// on the user's request: the bytes the request's restore point captured,
// then the bytes the model itself last wrote or read there. A file whose
// bytes now differ from those was changed by someone else meanwhile (the
// user saved it in the editor, another program wrote it); replacing it
// whole would drop that change, which is in no restore point, so the
// model's whole-file writes ask here first.
//
// Keys are canonical paths (links resolved), as the restore point's capture
// and the file gateway's resolution give them. A file the application knows
// nothing of (not captured: over the snapshot's size limit, in a folder
// snapshots skip, no restore point made) is not judged.
//
// Thread-safe: the capture runs on a worker, the model's roads on the
// turn's worker.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <mutex>
#include <map>

#include "core/workspace/loaded_file_record.h"

namespace zelo::workspace {

class TurnFileBaseline {
 public:
  // A new restore point begins: nothing is known until its capture is in.
  void restart();
  // A file as the restore point captured it.
  void note_captured(const QString& path, int64_t size, const QByteArray& sha256);
  // The model wrote or read the file: what is on disk now is known.
  void note_current(const QString& path);
  void note(const LoadedFileRecord& record);
  // Whether the file at `path` holds bytes other than those known. False
  // when nothing is known of it, when it is gone (replacing it loses
  // nothing on disk) or when it cannot be read (the write will say why).
  bool changed_by_others(const QString& path) const;
  size_t size() const;

 private:
  struct Known {
    int64_t size = 0;
    QByteArray digest;
  };
  mutable std::mutex mutex_;
  std::map<QString, Known> known_;
};

}  // namespace zelo::workspace
