#pragma once
// The project snapshots this copy stores, and the prune of the ones no
// chat refers to.
//
// A snapshot made since the sessions were built that this copy did not
// make is another copy's (one that ran without the folder's lock, whose
// chat names it but is stored nowhere): never this one's to prune. The
// prune judges by the chat in memory, the restore a crash cut short and
// every stored chat, once the writer has written what is queued. A stored
// chat that is still exactly the file the writer put in place, or the one
// an earlier prune read (the writer's StoredChatIds), counts by the ids
// recorded for it without being read again: the exit after a changed
// chat of a hundred megabytes does not parse the file it has just written.
//
// A prune after one that ran whole, with no chat saved and no snapshot
// made by this copy in between, would judge by the same chats and the same
// files: it is skipped (the exit of an unchanged chat reads no stored
// chat). A load writing back the normal form of a stored chat keeps the
// snapshots it names; one it dropped with a damaged entry waits for the
// next start's prune.
//
// Threads: store() from any thread (the set of own snapshots has its own
// lock); prune() on the thread that asks (the start-up load's runs on the
// loader thread, the exit's on the UI thread), never while a stored chat
// is read (the caller's gate).
#include <QDateTime>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/common/result.h"
#include "core/common/stop_event.h"
#include "core/session/restore_journal.h"
#include "core/session/session_files.h"
#include "core/session/session_window_port.h"
#include "core/session/session_writer.h"
#include "core/workspace/turn_file_baseline.h"

namespace zelo::session {

class SnapshotPruning {
 public:
  SnapshotPruning(SessionWindowPort& window, const SessionFiles& files, const RestoreJournal& journal,
                  SessionWriter& writer);
  SnapshotPruning(const SnapshotPruning&) = delete;
  SnapshotPruning& operator=(const SnapshotPruning&) = delete;

  QString snapshots_dir() const;
  // Captures the project; its id, or why it could not be stored (logged).
  // Each capture also tells `baseline` (when set) what every file held:
  // the model's whole-file writes are judged against it.
  common::Result<QString> store();
  void set_file_baseline(std::shared_ptr<workspace::TurnFileBaseline> baseline);
  // Deletes the snapshot files no chat refers to; `stop` ends it before
  // anything is deleted.
  void prune(const QString& source, const common::StopEvent* stop);

 private:
  SessionWindowPort& window_;
  const SessionFiles& files_;
  const RestoreJournal& journal_;
  SessionWriter& writer_;
  // When the sessions were built.
  QDateTime started_;
  std::mutex own_mutex_;
  std::set<QString> own_;
  std::shared_ptr<workspace::TurnFileBaseline> baseline_;
  // What the last whole prune saw: the writer's project writes and the
  // number of own snapshots (under own_mutex_).
  struct Seen {
    uint64_t project_writes = 0;
    size_t own = 0;
  };
  std::optional<Seen> last_prune_;
};

}  // namespace zelo::session
