#pragma once
// What this application last wrote to each project file, so that a change
// seen on disk can be told apart: the file holding exactly what the
// application wrote there is the application's own write (the model's tool
// call, a save, an applied reply), anything else came from another program.
//
// The file gateway notes every write just before it replaces the file, so
// a watcher that sees the change can never find the ledger behind it. A
// write that then fails leaves a note that matches nothing on disk.
//
// A note answers once: the first look that finds those bytes on disk takes
// it, and a look that finds other bytes there drops it (something else
// wrote over it). Another program that later writes back the same bytes
// (a `git stash pop` restoring what the application saved) is then not
// taken for the application. Loading a file into the editor drops its note
// too: what the editor holds from then on is the record to compare with.
//
// Paths are kept in their canonical form (links resolved), so a file named
// through a linked project folder is the same file. The newest 512 files
// are kept. Thread-safe: writers note on their own threads, the window asks
// on the UI thread.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/workspace/loaded_file_record.h"

namespace zelo::workspace {

class OwnWriteLedger {
 public:
  static constexpr size_t kKeptFiles = 512;

  // `bytes` are about to replace the file at `path`.
  void note(const QString& path, const QByteArray& bytes);
  // Whether the file as it is now (`on_disk`) holds what this application
  // last wrote to it; the note stays.
  bool wrote(const LoadedFileRecord& on_disk) const;
  // As wrote(), and the file's note is gone afterwards, whatever the answer.
  bool take(const LoadedFileRecord& on_disk);
  // Drops the note of `path`, if any.
  void forget(const QString& path);
  size_t size() const;

 private:
  struct Entry {
    int64_t size = 0;
    QByteArray digest;
    uint64_t order = 0;
  };
  mutable std::mutex mutex_;
  std::map<QString, Entry> entries_;
  uint64_t next_order_ = 0;
};

}  // namespace zelo::workspace
