#include "core/session/snapshot_pruning.h"

#include <QDir>
#include <QFileInfo>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "core/session/project_snapshot.h"

namespace zelo::session {

SnapshotPruning::SnapshotPruning(SessionWindowPort& window, const SessionFiles& files, const RestoreJournal& journal,
                                 SessionWriter& writer)
    : window_(window), files_(files), journal_(journal), writer_(writer), started_(QDateTime::currentDateTimeUtc()) {}

QString SnapshotPruning::snapshots_dir() const {
  return QDir(files_.app_dir()).filePath(QLatin1String(kSnapshotsFolderName));
}

common::Result<QString> SnapshotPruning::store() {
  SnapshotOptions options;
  options.max_file_bytes = window_.max_snapshot_file_bytes();
  std::shared_ptr<workspace::TurnFileBaseline> baseline;
  {
    std::lock_guard lock(own_mutex_);
    baseline = baseline_;
  }
  // What the files held before this point is no measure any more; a failed
  // capture leaves nothing known (no restore point holds the files).
  if (baseline) {
    baseline->restart();
    options.on_captured = [&baseline](const QString& path, qint64 size, const QByteArray& sha256) {
      baseline->note_captured(path, size, sha256);
    };
  }
  const common::Result<StoredSnapshot> stored = session::store_project_snapshot(window_.project_root(), snapshots_dir(), options);
  if (!stored) {
    if (baseline) baseline->restart();
    spdlog::warn("Failed to store project snapshot: {}", stored.error());
    return common::Err(stored.error());
  }
  {
    std::lock_guard lock(own_mutex_);
    own_.insert(stored->id);
  }
  return stored->id;
}

void SnapshotPruning::set_file_baseline(std::shared_ptr<workspace::TurnFileBaseline> baseline) {
  std::lock_guard lock(own_mutex_);
  baseline_ = std::move(baseline);
}

void SnapshotPruning::prune(const QString& source, const common::StopEvent* stop) {
  writer_.flush();
  // Taken before the chats are read: a write made while they are read
  // counts for the next prune.
  Seen now;
  now.project_writes = writer_.project_writes();
  {
    std::lock_guard lock(own_mutex_);
    now.own = own_.size();
    if (last_prune_ && last_prune_->project_writes == now.project_writes && last_prune_->own == now.own) {
      spdlog::info("Snapshot prune on {} skipped: no session file written and no snapshot made since the last one",
                   source);
      return;
    }
  }
  QStringList in_memory;
  for (const ChatMessage& message : window_.chat_copy()) {
    if (const auto id = message.snapshot()) in_memory << *id;
    if (message.post_snapshot_id) in_memory << *message.post_snapshot_id;
  }
  // A restore cut short keeps the snapshot it was writing back.
  if (const auto pending = journal_.pending(); pending && pending->snapshot_id) in_memory << *pending->snapshot_id;
  const auto referenced = collect_referenced_snapshot_ids(in_memory, files_.sessions_dir(), stop, &writer_.chat_ids());
  if (!referenced || (stop && stop->is_set())) return;
  std::set<QString> own;
  {
    std::lock_guard lock(own_mutex_);
    own = own_;
  }
  // File times come from the kernel's coarse clock, which can lag the
  // precise one by a tick: a second of margin keeps a file made just after
  // the start among the spared ones.
  const QDateTime started = started_.addSecs(-1);
  session::prune_orphan_snapshots(snapshots_dir(), *referenced, source, [started, own](const QFileInfo& file) {
    return file.lastModified().toUTC() > started && !own.count(file.completeBaseName());
  });
  std::lock_guard lock(own_mutex_);
  last_prune_ = now;
}

}  // namespace zelo::session
