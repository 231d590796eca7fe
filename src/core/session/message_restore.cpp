#include "core/session/message_restore.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <set>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "core/session/restore_points.h"
#include "core/session/session_naming.h"

namespace zelo::session {

struct RestoreOutcome {
  RestoreRun run;
  QString refused;
};

// What one press of a restore button does, filled on the UI thread from
// the chat and completed by the worker once it has read the snapshots.
struct RestorePlan {
  QString root;
  QString message_key;
  // The message's own point: its file, what it stands for, and whether it
  // was never made.
  std::optional<QString> own;
  QString own_described;
  bool own_never_made = false;
  // The points of the entries before it, nearest first.
  std::vector<RestorePoint> earlier;
  // An older point the user already agreed to (finishing a restore that
  // was cut short).
  std::optional<QString> agreed;
  // Chosen by the worker: the snapshot used (none: the restore without a
  // snapshot) and where the chat is cut.
  std::optional<QString> snapshot;
  QString snapshot_described;
  SnapshotIndex index;
  // Where the chat is cut: before the entry with this key (its index when
  // the plan was made, should it be gone).
  size_t cut = 0;
  QString cut_key;
  QString prompt;
  QString line;
  QString heading;
  bool clear_todo = false;
  double since = 0;
  // The size-limit setting, for snapshots that do not record their own.
  qint64 max_file_bytes = kDefaultSnapshotFileLimit;
  std::set<QString> files;
  std::set<QString> dirs;
  // What the reply executor knows it created (taken on the UI thread).
  std::shared_ptr<const CreatedFilesRecord> created;
};

namespace {

// Which point serves: the message's own when available, else the nearest
// earlier available one (a broken one is reported and passed over). The
// question to ask before an older point is used, or empty when none is
// needed.
QString choose_snapshot(RestorePlan& plan, const MessageRestore::LinePoster& post) {
  PointCheck own;
  own.state = plan.own_never_made ? PointState::NeverMade : PointState::Missing;
  if (plan.own) {
    own = check_restore_point(*plan.own);
    if (own.state == PointState::Unreadable)
      post(QStringLiteral("[ERROR] Snapshot okuma hatası: %1").arg(own.error), QStringLiteral("error"));
    if (own.state == PointState::Available) {
      plan.snapshot = plan.own;
      plan.snapshot_described = plan.own_described;
      plan.index = std::move(own.index);
      plan.clear_todo = true;
      plan.line = QStringLiteral("System: Restored to previous state.");
      plan.heading = QStringLiteral("System: Restoring previous state...");
      return QString();
    }
  }
  for (const RestorePoint& point : plan.earlier) {
    PointCheck check = check_restore_point(point.path);
    if (check.state == PointState::Unreadable)
      post(QStringLiteral("[ERROR] Snapshot okuma hatası: %1").arg(check.error), QStringLiteral("error"));
    if (check.state != PointState::Available) continue;
    plan.snapshot = point.path;
    plan.snapshot_described = point.described;
    plan.index = std::move(check.index);
    plan.cut = point.index;
    plan.cut_key = point.key;
    plan.line = QStringLiteral("System: Restored to nearest available snapshot.");
    plan.heading = QStringLiteral("System: Restoring nearest available snapshot...");
    // Never silently further back than the user asked.
    if (plan.agreed == point.path) return QString();
    return older_point_question(plan.own_described, point_problem(own), point.described);
  }
  return QString();
}

// What the restore of a plan asks of the project's files: the snapshot,
// and the files replies named that are known to be created after the
// message (never one the snapshot held or left out: it was there then).
RestoreRequest request_of(const RestorePlan& plan) {
  RestoreRequest request;
  request.root = plan.root;
  request.snapshot = plan.snapshot;
  request.index = plan.index;
  request.setting_max_file_bytes = plan.max_file_bytes;
  QSet<QString> held;
  if (plan.snapshot)
    for (const QStringList* list : {&plan.index.paths, &plan.index.skipped})
      for (const QString& path : *list) held.insert(QDir::cleanPath(path));
  for (const QString& rel : plan.files) {
    if (held.contains(rel)) continue;
    if (plan.created->created_since(QDir::cleanPath(QDir(plan.root).filePath(rel)), plan.since))
      request.remove_files << rel;
  }
  for (const QString& rel : plan.dirs) request.remove_folders << rel;
  return request;
}

}  // namespace

MessageRestore::MessageRestore(SessionWindowPort& window, RestoreNotes& notes, QString snapshots_dir)
    : window_(window), notes_(notes), snapshots_dir_(std::move(snapshots_dir)), alive_(std::make_shared<bool>(true)) {}

MessageRestore::~MessageRestore() {
  close();
  alive_.reset();
}

void MessageRestore::close() { thread_.stop_and_join(); }

void MessageRestore::set_created_files_record(std::shared_ptr<const CreatedFilesRecord> record) {
  created_files_ = record ? std::move(record) : std::make_shared<NullCreatedFilesRecord>();
}

void MessageRestore::begin(const QString& message_key, const std::optional<QString>& agreed) {
  if (notes_.running()) return;
  const std::vector<ChatMessage> chat = window_.chat_copy();
  const auto found = std::find_if(chat.begin(), chat.end(),
                                  [&](const ChatMessage& m) { return m.message_key == message_key; });
  if (found == chat.end()) return;
  const std::optional<QString> root = window_.project_root();
  const size_t i = static_cast<size_t>(found - chat.begin());

  auto plan = std::make_shared<RestorePlan>();
  plan->root = root.value_or(QString());
  plan->message_key = message_key;
  plan->agreed = agreed;
  plan->prompt = found->content;
  plan->since = found->timestamp.value_or(0);
  plan->max_file_bytes = window_.max_snapshot_file_bytes();
  plan->cut = i;
  plan->cut_key = message_key;
  plan->files = collect_created_files_between(chat, i, chat.size());
  plan->dirs = collect_created_dirs_between(chat, i, chat.size());
  plan->created = created_files_;
  // Which points may serve is told by the chat; whether they do needs their
  // files read, which the worker does.
  plan->own_described = describe_restore_point(chat, i);
  plan->own_never_made = restore_point_never_made(*found);
  if (const auto id = restore_point_id(*found)) plan->own = snapshot_file_path(snapshots_dir_, *id);
  plan->earlier = earlier_restore_points(chat, i, snapshots_dir_);

  // A running turn is stopped first; its lock is awaited off the UI thread.
  window_.request_turn_stop();
  window_.set_restore_running(true);
  notes_.set_running(true);
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  thread_.stop_and_join();
  thread_.start("message_restore", [this, plan, alive, scheduler](const common::StopEvent& stop) {
    QString question;
    QString failure;
    const LinePoster post = line_poster();
    try {
      question = choose_snapshot(*plan, post);
    } catch (const std::exception& e) {
      failure = QStringLiteral("[WARNING] Snapshot restore failed: %1").arg(QString::fromUtf8(e.what()));
    }
    if (failure.isEmpty() && question.isEmpty()) {
      run(plan, stop);
      return;
    }
    if (alive.expired()) return;
    scheduler->call_later(0, [this, alive, plan, question, failure] {
      if (alive.expired()) return;
      if (!failure.isEmpty() || !window_.ask_restore(question)) {
        notes_.set_running(false);
        window_.set_restore_running(false);
        window_.write_line(failure.isEmpty() ? QStringLiteral("System: Restore cancelled. Nothing was changed.") : failure,
                           failure.isEmpty() ? QStringLiteral("system") : QStringLiteral("warning"));
        return;
      }
      // Agreed: the file work goes on off the UI thread.
      thread_.stop_and_join();
      thread_.start("message_restore",
                                    [this, plan](const common::StopEvent& stop) { run(plan, stop); });
    });
  });
}

MessageRestore::LinePoster MessageRestore::line_poster() {
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  SessionWindowPort* port = &window_;
  // Lines reach the chat in the order they are posted.
  return [alive, scheduler, port](const QString& text, const QString& tag) {
    if (alive.expired()) return;
    scheduler->call_later(0, [alive, port, text, tag] {
      if (!alive.expired()) port->write_line(text, tag);
    });
  };
}

void MessageRestore::run(const std::shared_ptr<RestorePlan>& plan, const common::StopEvent& stop) {
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  auto outcome = std::make_shared<RestoreOutcome>();
  if (!plan->heading.isEmpty()) line_poster()(plan->heading, QStringLiteral("system"));
  bool refused = false;
  std::unique_lock<std::mutex> held = wait_for_turn_lock(window_.turn_lock(), window_.turn_lock_wait(), stop, refused);
  if (refused)
    outcome->refused = QStringLiteral("[WARNING] Restore refused: the running turn did not end in time. Nothing was changed.");
  if (outcome->refused.isEmpty() && !plan->root.isEmpty()) {
    // Noted before the first file is touched: a crash from here on is
    // finished or undone at the next start.
    RestoreJournalEntry note;
    note.project = plan->root;
    if (plan->snapshot) note.snapshot_id = QFileInfo(*plan->snapshot).completeBaseName();
    note.message_key = plan->message_key;
    note.message_text = message_excerpt(plan->prompt);
    note.point = plan->snapshot ? plan->snapshot_described : plan->own_described;
    note.started = chat_timestamp_now();
    try {
      outcome->run = notes_.run(request_of(*plan), note);
    } catch (const std::exception& e) {
      outcome->refused = QStringLiteral("[WARNING] Snapshot restore failed: %1").arg(QString::fromUtf8(e.what()));
    }
  }
  if (held.owns_lock()) held.unlock();
  if (alive.expired()) return;
  scheduler->call_later(0, [this, alive, plan, outcome] {
    if (alive.expired()) return;
    // The chat is cut before the restore's state ends: what waited for it
    // lands on the cut chat.
    finish(*plan, *outcome);
    notes_.set_running(false);
    window_.set_restore_running(false);
  });
}

void MessageRestore::finish(RestorePlan& plan, const RestoreOutcome& outcome) {
  if (!outcome.refused.isEmpty()) {
    window_.write_line(outcome.refused, QStringLiteral("warning"));
    notes_.settle(outcome.run);
    return;
  }
  const RestoreReport& report = outcome.run.report;
  using Outcome = RestoreReport::Outcome;
  if (report.outcome != Outcome::Done) {
    // All or nothing for the chat too: it stays, with every restore point.
    if (!report.put_back.isEmpty() || report.outcome == Outcome::Incomplete) window_.refresh_after_restore();
    QString line = QStringLiteral("[WARNING] ") + restore_incomplete_text(report);
    if (report.outcome == Outcome::NothingChanged)
      line = (plan.snapshot ? QStringLiteral("[WARNING] Snapshot restore failed: ") : QStringLiteral("[WARNING] Restore failed: ")) +
             nothing_changed_text(report);
    window_.write_line(line, QStringLiteral("warning"));
    notes_.settle(outcome.run);
    return;
  }
  for (const QString& path : report.removed) window_.item_deleted(path, false);
  for (const QString& path : report.removed_folders) window_.item_deleted(path, true);
  QString line = plan.line;
  if (!plan.snapshot) {
    // Without a snapshot the list goes too; the rebuild then replays what
    // the kept replies published.
    plan.clear_todo = true;
    line = QStringLiteral("System: Chat cleared.");
    if (!report.removed.isEmpty())
      line += QStringLiteral(" Removed: %1 (e.g., %2)")
                  .arg(report.removed.size())
                  .arg(QStringList(report.removed.mid(0, 3)).join(QStringLiteral(", ")));
  }
  // Cut where the entry is now (nothing else changed the chat meanwhile;
  // the turn the restore stopped may have appended to it).
  notes_.chat().cut_after_restore(plan.cut_key, plan.cut, plan.prompt, line, plan.clear_todo);
  if (const QString skipped = skipped_entries_line(report.skipped); !skipped.isEmpty())
    window_.write_line(skipped, QStringLiteral("warning"));
  notes_.settle(outcome.run);
}

}  // namespace zelo::session
