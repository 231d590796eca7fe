#pragma once
// What a process of the application leaves when it is killed in the middle
// of its writes, made with the application's own recording primitives: the
// files it had made (write temporaries, backup copies, a restore's staging)
// and its journal of made files, whose lock the kill released.
//
// While it lives its journal is the process-wide one (so the writers of the
// application record into it too); kill() ends it as a kill does and puts
// the earlier journal back. One at a time, on the test's thread.
#include <QByteArray>
#include <QString>
#include <memory>

#include "core/common/made_files_journal.h"

namespace zelo::test {

// This process's journal of made files in `app_dir` for the scope (the
// writers of the application record into it), removed at its end once
// nothing it recorded is left, as at a normal exit.
class RecordingJournal {
 public:
  explicit RecordingJournal(const QString& app_dir);
  ~RecordingJournal();
  RecordingJournal(const RecordingJournal&) = delete;
  RecordingJournal& operator=(const RecordingJournal&) = delete;
  common::MadeFilesJournal& journal() { return *journal_; }

 private:
  std::shared_ptr<common::MadeFilesJournal> journal_;
  std::shared_ptr<common::MadeFilesJournal> previous_;
};

class KilledWriter {
 public:
  // A "process" recording into the journal folder of `app_dir`.
  explicit KilledWriter(const QString& app_dir);
  ~KilledWriter();
  KilledWriter(const KilledWriter&) = delete;
  KilledWriter& operator=(const KilledWriter&) = delete;

  // A temporary ".<name>.<12 hex><suffix>" beside `target` holding `bytes`,
  // recorded as `note` says (its target filled in), never put in place.
  QString temporary(const QString& target, const QByteArray& bytes, common::MadeFileNote note,
                    const QByteArray& suffix = QByteArrayLiteral(".tmp"));
  // A file made exclusively at `path` holding `bytes`, recorded as `note`
  // says with `target` (a backup copy of it); empty when the name is taken.
  // `whole`: its maker finished it (its figures are recorded); otherwise
  // the kill cut its making short.
  QString made(const QString& path, const QString& target, const QByteArray& bytes, common::MadeFileNote note,
               bool whole = true);

  // The kill: the lock goes, the journal and the files stay.
  void kill();
  // The journal's file (empty before anything was recorded).
  QString journal_path() const { return journal_->path(); }

 private:
  std::shared_ptr<common::MadeFilesJournal> journal_;
  std::shared_ptr<common::MadeFilesJournal> previous_;
  bool killed_ = false;
};

// Moves the change time of the file at `path` and nothing else, as a backup
// tool's chmod to the same mode does (again until the time has moved: the
// clock's tick may be coarse). False when the file cannot be read or
// changed.
bool move_change_time(const QString& path);

}  // namespace zelo::test
