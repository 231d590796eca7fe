#include "core/session/session_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/atomic_file.h"
#include "core/common/held_secrets.h"
#include "core/common/set_aside_folder.h"
#include "core/common/text_utils.h"
#include "core/intent/chat_role_selection.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/completion_signals.h"
#include "core/session/chat_history.h"
#include "core/session/leftover_temporaries.h"
#include "core/session/project_snapshot.h"
#include "core/session/session_naming.h"
#include "core/workspace/empty_folder_cleanup.h"
#include "core/workspace/path_containment.h"

namespace zelo::session {
namespace {

constexpr int kRevealDelayMs = 200;
constexpr int kProjectDialogDelayMs = 350;
constexpr int kProblemPruneDelayMs = 500;
// The application's own folder is never opened as a project.
constexpr const char* kApplicationFolderName = "zeloaieditor";

enum RevealKind { kRestoringReveal = 0, kDefaultReveal = 1, kNoSessionReveal = 2 };

QString folder_name(const QString& root) { return QFileInfo(QDir::cleanPath(root)).fileName(); }

// A role selection from a file: a non-blank string in its display form.
std::optional<QString> stored_role(const ordered_json& object) {
  const std::optional<QString> role = read_string(object, "chat_role_selection");
  if (!role || common::py_strip(*role).isEmpty()) return std::nullopt;
  return intent::format_chat_role_selection(*role);
}

void guarded(const char* what, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    spdlog::warn("Session step '{}' failed: {}", what, e.what());
  }
}

}  // namespace

SessionManager::SessionManager(SessionWindowPort& window, QString app_dir)
    : window_(window),
      files_(std::move(app_dir)),
      journal_(files_.app_dir()),
      started_(QDateTime::currentDateTimeUtc()),
      folder_claim_(std::make_shared<config::HeldFolderClaim>()),
      ui_thread_(std::this_thread::get_id()),
      alive_(std::make_shared<bool>(true)) {
  std::weak_ptr<bool> alive = alive_;
  SessionWindowPort* port = &window_;
  common::UiScheduler* scheduler = &window_.scheduler();
  writer_ = std::make_unique<SessionWriter>(
      [alive, port, scheduler](const QString& error) {
        spdlog::error("Session saving failed: {}", error);
        if (alive.expired()) return;
        scheduler->call_later(0, [alive, port, error] {
          if (alive.expired()) return;
          port->write_line(QStringLiteral("[ERROR] Oturum kaydetme hatası: %1").arg(error), QStringLiteral("error"));
          port->write_line(QStringLiteral("System: Session saving failed: %1").arg(error), QStringLiteral("error"));
        });
      },
      [this, alive, scheduler](const QString& path, const std::vector<ChatMessage>& others, const ChatMessage& marker) {
        if (alive.expired()) return;
        scheduler->call_later(0, [this, alive, path, others, marker] {
          if (!alive.expired()) keep_beside_other_chat(path, others, marker);
        });
      });
}

void SessionManager::keep_beside_other_chat(const QString& path, const std::vector<ChatMessage>& others,
                                            const ChatMessage& marker) {
  const std::optional<QString> root = window_.project_root();
  // Another project is open by now: its chat is not the one kept beside.
  if (!root || files_.project_path(*root) != path) return;
  window_.edit_chat([&](std::vector<ChatMessage>& chat) { chat = chat_kept_beside(others, marker, chat); });
  // The chat in memory is the whole stored chat now.
  splice_keys_.reset();
  window_.write_line(QStringLiteral("[WARNING] Another window of Zelo AI Agent changed this project's stored chat "
                                    "since this one read it. Both are kept: that chat stays, and this window's chat "
                                    "follows it as another conversation (Chat History lists both)."),
                     QStringLiteral("warning"));
}

SessionManager::~SessionManager() {
  close();
  alive_.reset();
}

void SessionManager::flush() { writer_->flush(); }

void SessionManager::close() {
  // A read under way ends between two values; nothing it read is applied
  // and a save it held back is dropped: the stored files stay as they are.
  loader_thread_.stop_and_join();
  ++read_generation_;
  save_after_read_ = false;
  // The dialog's read: the chat in memory is the project's, so the saves it
  // held back are still written.
  history_thread_.stop_and_join();
  ++history_generation_;
  if (history_reading_) end_history_read();
  restore_thread_.stop_and_join();
  message_restore_thread_.stop_and_join();
  release_thread_.stop_and_join();
  writer_->close();
}

// ---------------------------------------------------------------------------
// Saving

void SessionManager::request_save() {
  if (on_ui_thread()) {
    save_now();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  window_.scheduler().call_later(0, [this, alive] {
    if (!alive.expired()) save_now();
  });
}

void SessionManager::save_failed(const QString& error) {
  spdlog::error("Session saving failed: {}", error);
  window_.write_line(QStringLiteral("[ERROR] Oturum kaydetme hatası: %1").arg(error), QStringLiteral("error"));
  window_.write_line(QStringLiteral("System: Session saving failed: %1").arg(error), QStringLiteral("error"));
}

std::optional<QString> SessionManager::relative_current_file(const QString& root, const QString& file) const {
  const QString real_file = workspace::canonical_path(file);
  const QString real_root = workspace::canonical_path(root);
  if (real_file.isEmpty() || real_root.isEmpty()) return file;
  if (real_file.compare(real_root, Qt::CaseInsensitive) == 0) return QStringLiteral(".");
  const QString prefix = real_root.endsWith(u'/') ? real_root : real_root + u'/';
  if (!real_file.startsWith(prefix, Qt::CaseInsensitive)) return std::nullopt;
  return real_file.mid(prefix.size());
}

void SessionManager::set_folder_claim(std::shared_ptr<config::AppFolderClaim> claim) {
  folder_claim_ = claim ? std::move(claim) : std::make_shared<config::HeldFolderClaim>();
}

bool SessionManager::folder_held() {
  const auto tell = [this](const QString& text, const QString& tag) { tell_about_folder(text, tag); };
  if (folder_claim_->claim()) {
    if (told_folder_not_held_) {
      told_folder_not_held_ = false;
      spdlog::info("[SYSTEM] The application folder's lock is this copy's now: sessions are saved again");
      tell(QStringLiteral("System: This window holds the application folder now: its chat is saved again."),
           QStringLiteral("system"));
    }
    return true;
  }
  if (!told_folder_not_held_) {
    told_folder_not_held_ = true;
    const QString why = folder_claim_->why_not_held();
    spdlog::warn("[SYSTEM] Not holding the application folder ({}): no session is saved, no snapshot pruned", why);
    tell(QStringLiteral("[WARNING] This window does not hold the application folder (%1), so another copy of Zelo AI "
                        "Agent may use it: its chat is not saved and no restore point is deleted until it does. It "
                        "tries again at each save.")
             .arg(why),
         QStringLiteral("warning"));
  }
  return false;
}

void SessionManager::tell_about_folder(const QString& text, const QString& tag) {
  // Told once the step in hand is over; at start, once the load has put the
  // stored chat into the transcript (it clears the transcript first).
  if (hold_folder_notices_) {
    held_folder_notices_.emplace_back(text, tag);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  window_.scheduler().call_later(0, [this, alive, text, tag] {
    if (!alive.expired()) window_.write_line(text, tag);
  });
}

void SessionManager::release_folder_notices() {
  hold_folder_notices_ = false;
  std::vector<std::pair<QString, QString>> held = std::move(held_folder_notices_);
  held_folder_notices_.clear();
  for (const auto& [text, tag] : held) tell_about_folder(text, tag);
}

void SessionManager::save_now() {
  if (reading_) {
    // The chat in memory is not the project's yet: the save is made once
    // the stored chat has been applied (never, when the read is ended).
    save_after_read_ = true;
    spdlog::info("Session save held until the stored chat has been read");
    return;
  }
  // Another copy's session files are never written over.
  if (!folder_held()) return;
  try {
    const SessionUiState state = window_.read_ui_state();
    const DividerPositions& dividers = state.dividers;
    if (state.dividers_user_modified && !state.skip_divider_save)
      guarded("divider setting", [&] { window_.store_divider_setting(dividers.to_json()); });

    GlobalSessionRecord global;
    global.last_project = state.project_root;
    global.last_model = state.last_model;
    global.chat_role_selection = state.chat_role_selection.isEmpty() ? QStringLiteral("Auto") : state.chat_role_selection;
    global.chat_draft = state.chat_draft;
    global.terminal_draft = state.terminal_draft;
    global.window_geometry = state.window_geometry;
    global.sidebar_width = state.sidebar_width;
    global.divider_positions = state.skip_divider_save ? ordered_json::object() : dividers.to_json();

    SessionSave save;
    save.global_path = files_.global_path();
    save.global = global.to_json();
    if (state.project_root && !state.project_root->isEmpty()) {
      const QString root = *state.project_root;
      ProjectSessionRecord project;
      project.last_project = root;
      project.current_file = state.current_file ? relative_current_file(root, *state.current_file) : std::nullopt;
      // The session file holds no secret the application holds; a path
      // naming one is not kept masked (it could not reopen the file), the
      // next start simply opens no file.
      if (project.current_file && common::held_secret_mask()->reveals(*project.current_file))
        project.current_file.reset();
      project.last_model = global.last_model;
      project.chat_role_selection = global.chat_role_selection;
      project.chat_draft = global.chat_draft;
      project.terminal_draft = global.terminal_draft;
      project.todo_data = state.todo_data;
      project.cursor_pos = state.cursor_pos;
      project.scroll_pos = state.scroll_pos;

      ProjectSessionWrite write;
      write.path = files_.project_path(root);
      write.read_path = files_.project_path_for_read(root).value_or(write.path);
      write.record = project.to_json();
      // Made into JSON on the writer's thread, not here on the UI thread.
      write.chat = window_.chat_copy();
      write.splice_keys = splice_keys_;
      save.project = std::move(write);
    }
    if (history_reading_) {
      // The dialog's read may write the normalised list back: this save,
      // made of the state of this moment (the project may change before
      // the read ends), is written after it.
      held_saves_.push_back(std::move(save));
      return;
    }
    writer_->submit(std::move(save));
  } catch (const std::exception& e) {
    save_failed(QString::fromUtf8(e.what()));
  }
}

// ---------------------------------------------------------------------------
// Snapshots

QString SessionManager::snapshots_dir() const {
  return QDir(files_.app_dir()).filePath(QLatin1String(kSnapshotsFolderName));
}

common::Result<QString> SessionManager::store_project_snapshot_checked() {
  SnapshotOptions options;
  options.max_file_bytes = window_.max_snapshot_file_bytes();
  const common::Result<StoredSnapshot> stored = session::store_project_snapshot(window_.project_root(), snapshots_dir(), options);
  if (!stored) {
    spdlog::warn("Failed to store project snapshot: {}", stored.error());
    return common::Err(stored.error());
  }
  {
    std::lock_guard lock(own_snapshots_mutex_);
    own_snapshots_.insert(stored->id);
  }
  return stored->id;
}

std::optional<QString> SessionManager::store_project_snapshot() {
  const common::Result<QString> stored = store_project_snapshot_checked();
  return stored ? std::optional<QString>(*stored) : std::nullopt;
}

void SessionManager::prune_orphan_snapshots(const QString& source, const common::StopEvent* stop) {
  // The chat being read may name snapshots the chat in memory does not yet.
  if (on_ui_thread() && reading_) {
    spdlog::info("Snapshot prune on {} skipped: the stored chat is still being read", source);
    return;
  }
  // A copy without the folder's lock may not know every chat that names a
  // snapshot.
  if (!folder_held()) return;
  prune_unreferenced_snapshots(source, stop);
}

void SessionManager::prune_unreferenced_snapshots(const QString& source, const common::StopEvent* stop) {
  QStringList in_memory;
  for (const ChatMessage& message : window_.chat_copy()) {
    if (const auto id = message.snapshot()) in_memory << *id;
    if (message.post_snapshot_id) in_memory << *message.post_snapshot_id;
  }
  // A restore cut short keeps the snapshot it was writing back.
  if (const auto pending = journal_.pending(); pending && pending->snapshot_id) in_memory << *pending->snapshot_id;
  writer_->flush();
  const auto referenced = collect_referenced_snapshot_ids(in_memory, files_.sessions_dir(), stop);
  if (!referenced || (stop && stop->is_set())) return;
  std::set<QString> own;
  {
    std::lock_guard lock(own_snapshots_mutex_);
    own = own_snapshots_;
  }
  // File times come from the kernel's coarse clock, which can lag the
  // precise one by a tick: a second of margin keeps a file made just after
  // the start among the spared ones.
  const QDateTime started = started_.addSecs(-1);
  session::prune_orphan_snapshots(snapshots_dir(), *referenced, source, [started, own](const QFileInfo& file) {
    return file.lastModified().toUTC() > started && !own.count(file.completeBaseName());
  });
}

bool SessionManager::offer_startup_snapshot_restore(const std::vector<ChatMessage>& messages) {
  // The restore points of the chat, newest first, with the requests whose
  // point was never made; the files are read on the worker, which offers
  // the first that reads and holds files and names the newer ones it
  // passed over.
  struct Candidate {
    std::optional<QString> path;  // nothing: never made
    QString described;
  };
  std::vector<Candidate> candidates;
  bool any_file = false;
  for (size_t j = messages.size(); j-- > 0;) {
    if (restore_point_never_made(messages[j])) {
      candidates.push_back({std::nullopt, describe_restore_point(messages, j)});
      continue;
    }
    const std::optional<QString> id = restore_point_id(messages[j]);
    if (!id) continue;
    if (const std::optional<QString> path = snapshot_file_path(snapshots_dir(), *id)) {
      candidates.push_back({*path, describe_restore_point(messages, j)});
      any_file = true;
    }
  }
  const std::optional<QString> root = window_.project_root();
  if (!any_file || !root) return false;
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  restore_thread_.stop_and_join();
  startup_choice_pending_ = true;
  restore_thread_.start("startup_snapshot_choice", [this, candidates, root = *root, alive,
                                                    scheduler](const common::StopEvent& stop) {
    struct Chosen {
      QString path;
      QString described;
      SnapshotIndex index;
      std::vector<PassedPoint> passed;
    };
    auto chosen = std::make_shared<std::optional<Chosen>>();
    try {
      std::vector<PassedPoint> passed;
      for (const Candidate& candidate : candidates) {
        if (stop.is_set()) return;
        PointCheck check;
        check.state = PointState::NeverMade;
        if (candidate.path) check = check_restore_point(*candidate.path);
        if (check.state == PointState::Available) {
          *chosen = Chosen{*candidate.path, candidate.described, std::move(check.index), passed};
          break;
        }
        if (check.state == PointState::Unreadable)
          spdlog::warn("Start-up snapshot {} unreadable: {}", *candidate.path, check.error);
        passed.push_back({candidate.described, point_problem(check)});
      }
    } catch (const std::exception& e) {
      spdlog::warn("Start-up snapshot choice failed: {}", e.what());
    }
    if (alive.expired()) return;
    scheduler->call_later(0, [this, alive, chosen, root] {
      if (alive.expired()) return;
      startup_choice_pending_ = false;
      // Offered only while the project it was read for is still open.
      const bool offered = chosen->has_value() && window_.project_root() == root;
      if (!offered ||
          !window_.confirm_startup_snapshot_restore(startup_restore_question((*chosen)->passed, (*chosen)->described))) {
        window_.schedule_terminal_start();
        return;
      }
      start_startup_restore(root, (*chosen)->path, (*chosen)->described, std::move((*chosen)->index));
    });
  });
  return true;
}

namespace {

// Takes the turn lock off the UI thread, waiting at most `wait` (polled, so
// that the owner's stop ends the wait); an unlocked result when it could
// not be had. Without a lock there is nothing to wait for.
std::unique_lock<std::mutex> wait_for_turn_lock(std::mutex* lock, std::chrono::milliseconds wait,
                                                const common::StopEvent& stop, bool& refused) {
  refused = false;
  if (!lock) return {};
  std::unique_lock<std::mutex> held(*lock, std::defer_lock);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!held.try_lock()) {
    if (stop.is_set() || std::chrono::steady_clock::now() >= deadline) {
      refused = true;
      break;
    }
    stop.wait(std::chrono::milliseconds(20));
  }
  return held;
}

}  // namespace

// ---------------------------------------------------------------------------
// One restore's file work and its note

// What one restore did, from its worker to its UI step.
struct RestoreRun {
  RestoreReport report;
  // The note written before the first file changed (when `noted`), and the
  // note of an earlier restore of the project it replaced.
  RestoreJournalEntry note;
  bool noted = false;
  std::optional<RestoreJournalEntry> previous;
};

namespace {

bool same_folder(const QString& a, const QString& b) {
  const QString real_a = workspace::canonical_path(a);
  const QString real_b = workspace::canonical_path(b);
  return QDir::cleanPath(a) == QDir::cleanPath(b) || (!real_a.isEmpty() && real_a == real_b);
}

// The folders of kept versions a note names that still exist.
std::vector<KeptVersions> kept_of(const QString& app_dir, const RestoreJournalEntry& note) {
  std::vector<KeptVersions> kept;
  for (const QString& name : note.kept)
    if (auto folder = KeptVersions::open(app_dir, name)) kept.push_back(std::move(*folder));
  return kept;
}

// Whether a restore the note names changed any file yet (it listed its
// steps first).
bool kept_has_steps(const std::vector<KeptVersions>& kept) {
  return std::any_of(kept.begin(), kept.end(), [](const KeptVersions& k) {
    const auto steps = k.read_steps();
    return steps && !steps->steps.empty();
  });
}

QString kept_place(const QString& app_dir, const RestoreJournalEntry& note) {
  const std::vector<KeptVersions> kept = kept_of(app_dir, note);
  return kept.empty() ? QString() : QDir::toNativeSeparators(kept.back().path());
}

}  // namespace

RestoreRun SessionManager::run_noted_restore(const RestoreRequest& request, const RestoreJournalEntry& note) {
  RestoreRun run;
  run.note = note;
  run.previous = journal_.pending();
  QStringList carried;
  if (run.previous && !run.previous->kept.isEmpty()) {
    if (!same_folder(run.previous->project, request.root)) {
      // One note at a time: the other project's versions stay named.
      const QString other = run.previous->project;
      run.previous.reset();
      run.report.outcome = RestoreReport::Outcome::NothingChanged;
      run.report.failure =
          QStringLiteral("a restore in %1 could not put every file back and its versions are kept for it; start the "
                         "application with that project open to finish or undo it first")
              .arg(other);
      return run;
    }
    carried = run.previous->kept;
  }
  run.report = restore_project(
      request, files_.app_dir(),
      [&](const KeptVersions& kept) -> common::Result<void> {
        run.note.kept = carried;
        run.note.kept << kept.name();
        if (auto noted = journal_.begin(run.note); !noted)
          return common::Err(
              QStringLiteral("the note that lets the next start finish or undo a restore could not be written (%1)")
                  .arg(noted.error()));
        run.noted = true;
        return common::Ok();
      },
      restore_options_);
  return run;
}

void SessionManager::settle_restore_note(const RestoreRun& run) {
  using Outcome = RestoreReport::Outcome;
  if (!run.noted) return;
  if (run.report.outcome == Outcome::Incomplete) {
    // Kept for the next start, which offers to put the versions back.
    RestoreJournalEntry note = run.note;
    note.incomplete = true;
    if (auto noted = journal_.begin(note); !noted) spdlog::warn("Restore note not updated: {}", noted.error());
    return;
  }
  if (run.report.outcome == Outcome::NothingChanged) {
    // This restore's versions went back and were released; an earlier
    // restore's note stays.
    if (run.previous) {
      if (auto noted = journal_.begin(*run.previous); !noted) spdlog::warn("Restore note not put back: {}", noted.error());
    } else {
      journal_.end();
    }
    return;
  }
  // Done and the chat cut: once the cut is on disk nothing needs the kept
  // versions any more.
  writer_->flush();
  for (const KeptVersions& kept : kept_of(files_.app_dir(), run.note)) kept.mark_done();
  journal_.end();
  release_thread_.stop_and_join();
  release_thread_.start("restore_release", [app_dir = files_.app_dir()](const common::StopEvent& stop) {
    KeptVersions::release_finished(app_dir, &stop);
  });
}

void SessionManager::set_restore_options(RestoreOptions options) { restore_options_ = std::move(options); }

// ---------------------------------------------------------------------------
// The start-up restore

void SessionManager::start_startup_restore(const QString& root, const QString& path, const QString& described,
                                           std::optional<SnapshotIndex> index) {
  window_.write_line(QStringLiteral("System: Restoring files from last snapshot..."), QStringLiteral("system"));
  // The files are written under the turn lock with the input locked, so no
  // turn runs against a project that is being set back.
  window_.set_restore_running(true);
  restore_running_ = true;
  std::weak_ptr<bool> alive = alive_;
  SessionWindowPort* port = &window_;
  common::UiScheduler* scheduler = &window_.scheduler();
  const qint64 limit = window_.max_snapshot_file_bytes();
  std::mutex* lock = window_.turn_lock();
  const auto wait = window_.turn_lock_wait();
  RestoreJournalEntry note;
  note.kind = RestoreJournalEntry::Kind::Startup;
  note.project = root;
  note.snapshot_id = QFileInfo(path).completeBaseName();
  note.point = described;
  note.started = chat_timestamp_now();
  restore_thread_.stop_and_join();
  restore_thread_.start("startup_restore", [this, root, path, index = std::move(index), note, alive, port, scheduler,
                                            lock, wait, limit](const common::StopEvent& stop) {
    auto run = std::make_shared<RestoreRun>();
    QString error;
    try {
      bool refused = false;
      std::unique_lock<std::mutex> held = wait_for_turn_lock(lock, wait, stop, refused);
      common::Result<SnapshotIndex> read = index ? common::Result<SnapshotIndex>(*index) : read_snapshot_index(path);
      if (refused) {
        error = QStringLiteral("a turn was running; nothing was changed");
      } else if (!read) {
        error = read.error();
      } else {
        RestoreRequest request;
        request.root = root;
        request.snapshot = path;
        request.index = *read;
        request.setting_max_file_bytes = limit;
        *run = run_noted_restore(request, note);
      }
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    if (alive.expired()) return;
    scheduler->call_later(0, [this, alive, port, run, error] {
      if (alive.expired()) return;
      restore_running_ = false;
      port->set_restore_running(false);
      using Outcome = RestoreReport::Outcome;
      const RestoreReport& report = run->report;
      if (!error.isEmpty()) port->startup_snapshot_restore_failed(error);
      else if (report.outcome == Outcome::Done) port->complete_startup_snapshot_restore(skipped_entries_line(report.skipped));
      else if (report.outcome == Outcome::NothingChanged) port->startup_snapshot_restore_failed(nothing_changed_text(report));
      else port->startup_snapshot_restore_failed(restore_incomplete_text(report));
      settle_restore_note(*run);
    });
  });
}

// ---------------------------------------------------------------------------
// A restore cut short

void SessionManager::report_interrupted_restore(const std::optional<RestoreJournalEntry>& note) {
  QString line = QStringLiteral("[WARNING] A restore was cut short");
  if (note && !note->project.isEmpty()) {
    line += QStringLiteral(" in %1").arg(note->project);
    if (const QString when = restore_moment(note->started); !when.isEmpty()) line += QStringLiteral(" (%1)").arg(when);
    line += QStringLiteral(": its files may be partly from %1 and partly newer.")
                .arg(note->point.isEmpty() ? QStringLiteral("the restore point") : note->point);
    if (note->kind == RestoreJournalEntry::Kind::Message && !note->message_text.isEmpty())
      line += QStringLiteral(" Press ↺ on “%1” in that project's chat to finish it.").arg(note->message_text);
  } else {
    line += QStringLiteral(": a project's files may be partly from a restore point and partly newer.");
  }
  const std::vector<KeptVersions> kept = note ? kept_of(files_.app_dir(), *note) : std::vector<KeptVersions>{};
  if (kept_has_steps(kept)) {
    line += QStringLiteral(" The versions it replaced or removed are kept in %1.").arg(kept_place(files_.app_dir(), *note));
    // Another project's (or none is open): the note stays until a start
    // with that project open offers them.
    const std::optional<QString> open = window_.project_root();
    if (!open || !same_folder(note->project, *open)) {
      window_.write_line(line, QStringLiteral("warning"));
      return;
    }
  }
  window_.write_line(line, QStringLiteral("warning"));
  journal_.end();
}

bool SessionManager::offer_to_finish_restore(const RestoreJournalEntry& note, const std::vector<ChatMessage>& messages) {
  const std::vector<KeptVersions> kept = kept_of(files_.app_dir(), note);
  const bool undoable = kept_has_steps(kept);
  if (!note.kept.isEmpty() && !undoable) {
    // It stopped before it changed any file: nothing to finish or undo.
    for (const KeptVersions& folder : kept) folder.release();
    journal_.end();
    return offer_startup_snapshot_restore(messages);
  }
  const std::optional<QString> path =
      note.snapshot_id ? snapshot_file_path(snapshots_dir(), *note.snapshot_id) : std::nullopt;
  const bool message_kept = std::any_of(messages.begin(), messages.end(),
                                        [&](const ChatMessage& m) { return m.message_key == note.message_key; });
  const bool finishable = note.kind == RestoreJournalEntry::Kind::Message ? message_kept : path.has_value();
  if (!finishable && !undoable) {
    report_interrupted_restore(note);
    return false;
  }
  // Asked once the load is over, like the start-up offer it replaces.
  std::weak_ptr<bool> alive = alive_;
  startup_choice_pending_ = true;
  window_.scheduler().call_later(0, [this, alive, note, path, finishable, undoable] {
    if (alive.expired()) return;
    startup_choice_pending_ = false;
    QString question = note.incomplete ? QStringLiteral("The last restore of this project could not finish, and not "
                                                        "every file could be put back")
                                       : QStringLiteral("A restore of this project was cut short");
    if (const QString when = restore_moment(note.started); !when.isEmpty()) question += QStringLiteral(" (%1)").arg(when);
    question += QStringLiteral(": its files may be partly from %1 and partly newer.")
                    .arg(note.point.isEmpty() ? QStringLiteral("the restore point") : note.point);
    if (undoable) question += QStringLiteral(" The versions it replaced or removed are kept.");
    if (finishable && undoable) question += QStringLiteral("\n\nFinish the restore now? No puts those versions back, "
                                                           "as the files were before it.");
    else if (finishable) question += QStringLiteral("\n\nFinish it now?");
    else question += QStringLiteral("\n\nPut those versions back, as the files were before it?");
    const bool yes = window_.ask_restore(question);
    if (finishable && yes) {
      if (note.kind == RestoreJournalEntry::Kind::Message) {
        begin_message_restore(note.message_key, path);
        window_.schedule_terminal_start();
      } else {
        start_startup_restore(note.project, *path, note.point, std::nullopt);
      }
      return;
    }
    if (undoable && (finishable || yes)) {
      put_back_interrupted_restore(note);
      return;
    }
    report_interrupted_restore(note);
    window_.schedule_terminal_start();
  });
  return true;
}

void SessionManager::put_back_interrupted_restore(const RestoreJournalEntry& note) {
  window_.set_restore_running(true);
  restore_running_ = true;
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  std::mutex* lock = window_.turn_lock();
  const auto wait = window_.turn_lock_wait();
  restore_thread_.stop_and_join();
  restore_thread_.start("restore_put_back", [this, note, alive, scheduler, lock, wait](const common::StopEvent& stop) {
    auto put = std::make_shared<PutBackReport>();
    bool refused = false;
    std::unique_lock<std::mutex> held = wait_for_turn_lock(lock, wait, stop, refused);
    if (refused) {
      put->error = QStringLiteral("a turn was running");
    } else {
      // Newest first, as the steps were taken.
      const std::vector<KeptVersions> kept = kept_of(files_.app_dir(), note);
      for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        const auto steps = it->read_steps();
        // A list naming another folder is never followed.
        if (!steps || !same_folder(steps->root, note.project)) continue;
        const PutBackReport one = it->put_back(steps->root, steps->steps, steps->steps.size(), restore_options_.before_change);
        put->put_back << one.put_back;
        put->at_point << one.at_point;
        put->removed_kept << one.removed_kept;
        if (put->error.isEmpty()) put->error = one.error;
      }
    }
    if (alive.expired()) return;
    scheduler->call_later(0, [this, alive, note, put, refused] {
      if (alive.expired()) return;
      restore_running_ = false;
      window_.set_restore_running(false);
      window_.refresh_after_restore();
      if (refused) {
        window_.write_line(QStringLiteral("[WARNING] The restore was not undone: a turn was running. Its versions stay "
                                          "kept for the next start."),
                           QStringLiteral("warning"));
      } else if (put->complete()) {
        window_.write_line(QStringLiteral("System: The restore was undone: %1 file(s) put back as they were before it.")
                               .arg(put->put_back.size()),
                           QStringLiteral("system"));
        for (const KeptVersions& kept : kept_of(files_.app_dir(), note)) kept.mark_done();
        journal_.end();
        release_thread_.stop_and_join();
        release_thread_.start("restore_release", [app_dir = files_.app_dir()](const common::StopEvent& stop) {
          KeptVersions::release_finished(app_dir, &stop);
        });
      } else {
        RestoreReport report;
        report.failure = QStringLiteral("undoing the restore failed (%1)").arg(put->error);
        report.put_back = put->put_back;
        report.at_point = put->at_point;
        report.removed_kept = put->removed_kept;
        report.kept = KeptVersions::open(files_.app_dir(), note.kept.value(note.kept.size() - 1));
        window_.write_line(QStringLiteral("[WARNING] ") + restore_incomplete_text(report), QStringLiteral("warning"));
        RestoreJournalEntry kept_note = note;
        kept_note.incomplete = true;
        if (auto noted = journal_.begin(kept_note); !noted) spdlog::warn("Restore note not updated: {}", noted.error());
      }
      window_.schedule_terminal_start();
    });
  });
}

// ---------------------------------------------------------------------------
// Restore to a message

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
  size_t cut = 0;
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
QString choose_snapshot(RestorePlan& plan, const SessionManager::LinePoster& post) {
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

void SessionManager::set_created_files_record(std::shared_ptr<const CreatedFilesRecord> record) {
  created_files_ = record ? std::move(record) : std::make_shared<NullCreatedFilesRecord>();
}

void SessionManager::restore_to_message(const QString& message_key) {
  if (restore_running_) return;
  if (reading_) {
    window_.write_line(QStringLiteral("System: The chat is still loading; nothing was restored."),
                       QStringLiteral("system"));
    return;
  }
  // The restore cuts the chat where the message is: not while a deletion
  // may still change it.
  if (const std::optional<QString> held = chat_held()) {
    window_.write_line(QStringLiteral("System: Nothing was restored: %1; try again once it is over.").arg(*held),
                       QStringLiteral("system"));
    return;
  }
  if (!window_.confirm_restore_to_message()) return;
  begin_message_restore(message_key, std::nullopt);
}

void SessionManager::begin_message_restore(const QString& message_key, const std::optional<QString>& agreed) {
  if (restore_running_) return;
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
  plan->files = collect_created_files_between(chat, i, chat.size());
  plan->dirs = collect_created_dirs_between(chat, i, chat.size());
  plan->created = created_files_;
  // Which points may serve is told by the chat; whether they do needs their
  // files read, which the worker does.
  plan->own_described = describe_restore_point(chat, i);
  plan->own_never_made = restore_point_never_made(*found);
  if (const auto id = restore_point_id(*found)) plan->own = snapshot_file_path(snapshots_dir(), *id);
  plan->earlier = earlier_restore_points(chat, i, snapshots_dir());

  // A running turn is stopped first; its lock is awaited off the UI thread.
  window_.request_turn_stop();
  window_.set_restore_running(true);
  restore_running_ = true;
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  message_restore_thread_.stop_and_join();
  message_restore_thread_.start("message_restore", [this, plan, alive, scheduler](const common::StopEvent& stop) {
    QString question;
    QString failure;
    const SessionManager::LinePoster post = line_poster();
    try {
      question = choose_snapshot(*plan, post);
    } catch (const std::exception& e) {
      failure = QStringLiteral("[WARNING] Snapshot restore failed: %1").arg(QString::fromUtf8(e.what()));
    }
    if (failure.isEmpty() && question.isEmpty()) {
      run_message_restore(plan, stop);
      return;
    }
    if (alive.expired()) return;
    scheduler->call_later(0, [this, alive, plan, question, failure] {
      if (alive.expired()) return;
      if (!failure.isEmpty() || !window_.ask_restore(question)) {
        restore_running_ = false;
        window_.set_restore_running(false);
        window_.write_line(failure.isEmpty() ? QStringLiteral("System: Restore cancelled. Nothing was changed.") : failure,
                           failure.isEmpty() ? QStringLiteral("system") : QStringLiteral("warning"));
        return;
      }
      // Agreed: the file work goes on off the UI thread.
      message_restore_thread_.stop_and_join();
      message_restore_thread_.start("message_restore",
                                    [this, plan](const common::StopEvent& stop) { run_message_restore(plan, stop); });
    });
  });
}

SessionManager::LinePoster SessionManager::line_poster() {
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

void SessionManager::run_message_restore(const std::shared_ptr<RestorePlan>& plan, const common::StopEvent& stop) {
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
      outcome->run = run_noted_restore(request_of(*plan), note);
    } catch (const std::exception& e) {
      outcome->refused = QStringLiteral("[WARNING] Snapshot restore failed: %1").arg(QString::fromUtf8(e.what()));
    }
  }
  if (held.owns_lock()) held.unlock();
  if (alive.expired()) return;
  scheduler->call_later(0, [this, alive, plan, outcome] {
    if (alive.expired()) return;
    restore_running_ = false;
    window_.set_restore_running(false);
    finish_message_restore(*plan, *outcome);
  });
}

void SessionManager::finish_message_restore(RestorePlan& plan, const RestoreOutcome& outcome) {
  if (!outcome.refused.isEmpty()) {
    window_.write_line(outcome.refused, QStringLiteral("warning"));
    settle_restore_note(outcome.run);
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
    settle_restore_note(outcome.run);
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
  window_.rebuild_chat_after_restore(plan.cut, plan.prompt, line, plan.clear_todo);
  if (const QString skipped = skipped_entries_line(report.skipped); !skipped.isEmpty())
    window_.write_line(skipped, QStringLiteral("warning"));
  settle_restore_note(outcome.run);
}

// ---------------------------------------------------------------------------
// Reading stored files (the loader thread)

struct SessionManager::LoadedGlobal {
  QString chat_draft;
  QString terminal_draft;
  QString role = QStringLiteral("Auto");
  std::optional<QString> model;
  // What the global record's steps 5-7 left for the end of the load.
  bool geometry_restored = false;
  std::optional<RestoreJournalEntry> interrupted;
  bool journal_unreadable = false;
  bool journal_left = false;
};

// The start-up load's first read: the restore note and the global record.
struct SessionManager::StartupRead {
  std::optional<RestoreJournalEntry> interrupted;
  bool journal_unreadable = false;
  bool journal_left = false;
  bool global_present = false;
  SessionFileRead global;
  // The project the loader reads next (empty: none).
  QString project;
};

// A project's file as the loader read it: the record without its chat, and
// the chat normalised.
struct SessionManager::ProjectRead {
  QString root;
  // The file read (nothing: the project has none).
  std::optional<QString> path;
  SessionFileRead file;
  bool has_chat = false;
  std::vector<ChatMessage> messages;
};

SessionManager::ProjectRead SessionManager::read_project_file(const QString& root, const common::StopEvent& stop,
                                                              bool write_back) {
  ProjectRead read;
  read.root = root;
  read.path = files_.project_path_for_read(root);
  const QString own_path = files_.project_path(root);
  if (!read.path) {
    // No file yet: one that appears later is another copy's.
    writer_->note_stored(own_path, StoredCopy{});
    return read;
  }
  // Taken before the bytes are read: a change made while they are read
  // counts as a change.
  StoredIdentity identity = stored_identity(own_path);
  read.file = read_session_file(*read.path, &stop);
  if (read.file.stopped || read.file.set_aside_reason) return read;
  bool written_back = false;
  if (read.file.object.contains("chat_messages")) {
    ordered_json& stored = read.file.object["chat_messages"];
    ordered_json normalised = normalize_session_chat_messages(stored, &stop);
    if (stop.is_set()) {
      read.file.stopped = true;
      return read;
    }
    if (normalised_chat_differs(normalised, stored)) {
      stored = std::move(normalised);
      // Without the folder's lock the file is another copy's to write.
      if (!write_back) {
        spdlog::info("The normalised chat of {} is not written back: this copy does not hold the folder", root);
      } else if (auto written = write_session_file(own_path, read.file.object); !written) {
        spdlog::warn("Could not write back the normalised chat of {}: {}", root, written.error());
      } else {
        written_back = true;
        identity = stored_identity(own_path);
      }
    }
    read.has_chat = true;
    read.messages = chat_messages_from_normalised(read.file.object["chat_messages"]);
    // A key held only since the chat was stored is masked in it too; the
    // file keeps its bytes until the chat changes.
    keep_entries(read.messages, &stop);
    if (stop.is_set()) {
      read.file.stopped = true;
      return read;
    }
    // The record keeps what the editor state and the drafts need.
    read.file.object.erase("chat_messages");
  }
  // What this copy read is what its saves are compared with (a legacy file
  // is not the one written: the first save writes the hashed one).
  if (*read.path == own_path || written_back) {
    StoredCopy copy;
    copy.identity = identity;
    copy.record = read.file.object;
    copy.chat = read.messages;
    writer_->note_stored(own_path, std::move(copy));
  }
  return read;
}

// ---------------------------------------------------------------------------
// A project's stored chat

void SessionManager::load_project_chat(const QString& root, ProjectChatDone done) {
  splice_keys_.reset();
  const uint64_t generation = ++read_generation_;
  reading_ = true;
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  loader_thread_.stop_and_join();
  const bool write_back = folder_held();
  const bool started = loader_thread_.start(
      "session_read",
      [this, root, generation, alive, scheduler, write_back, done = std::move(done)](const common::StopEvent& stop) {
        // A save of this project still queued is on disk before its file is read.
        writer_->flush();
        auto read = std::make_shared<ProjectRead>();
        try {
          *read = read_project_file(root, stop, write_back);
        } catch (const std::exception& e) {
          read->file.set_aside_reason = QString::fromUtf8(e.what());
        }
        if (stop.is_set() || alive.expired()) return;
        scheduler->call_later(0, [this, alive, generation, read, done] {
          if (alive.expired() || generation != read_generation_) return;
          const std::optional<QString> open = window_.project_root();
          // Opened another project (or closed it) meanwhile: this read is
          // no longer wanted.
          if (!open || !same_folder(*open, read->root)) {
            end_reading();
            return;
          }
          std::optional<std::vector<ChatMessage>> chat;
          if (read->file.set_aside_reason) {
            window_.write_line(QStringLiteral("[ERROR] Oturum yükleme hatası: %1").arg(*read->file.set_aside_reason),
                               QStringLiteral("error"));
          } else if (read->path && read->file.existed) {
            // The project's editor comes back as it was left, then its chat.
            restore_editor_state(read->file.object);
            if (read->has_chat) chat = std::move(read->messages);
          }
          reading_ = false;
          try {
            done(std::move(chat));
          } catch (const std::exception& e) {
            spdlog::error("Opening the stored chat of {} failed: {}", read->root, e.what());
          }
          end_reading();
        });
      });
  if (!started) {
    reading_ = false;
    done(std::nullopt);
  }
}

void SessionManager::end_reading() {
  reading_ = false;
  if (!save_after_read_) return;
  save_after_read_ = false;
  save_now();
}

// ---------------------------------------------------------------------------
// Loading

void SessionManager::load_failed(const QString& error) {
  spdlog::error("Session loading failed: {}", error);
  window_.write_line(QStringLiteral("[ERROR] Oturum yükleme hatası: %1").arg(error), QStringLiteral("error"));
  window_.write_line(QStringLiteral("System: Session loading failed: %1").arg(error), QStringLiteral("error"));
  window_.apply_startup_window_state();
  SessionWindowPort* port = &window_;
  window_.scheduler().call_later(kProjectDialogDelayMs, [port] { port->show_startup_project_dialog_if_needed(); });
  window_.schedule_terminal_start();
  window_.reveal_window();
  if (window_.scheduler().call_later(0, [port] { port->dismiss_splash(); }) == 0) window_.dismiss_splash();
}

void SessionManager::restore_dividers(const ordered_json& dividers) {
  struct Sash {
    const char* key;
    bool horizontal;
  };
  static constexpr Sash kSashes[] = {
      {"main_paned_0", true}, {"main_paned_1", true}, {"left_panel", false}, {"center_panel", false}};
  for (const Sash& sash : kSashes) {
    guarded("divider", [&] {
      if (!dividers.contains(sash.key)) return;
      const auto pair = read_divider_pair(dividers[sash.key]);
      if (pair) window_.place_sash(QString::fromLatin1(sash.key), sash.horizontal ? (*pair)[0] : (*pair)[1]);
    });
  }
  guarded("chat column width", [&] {
    if (!dividers.contains("chat_frame_width")) return;
    const auto width = read_whole_number(dividers["chat_frame_width"]);
    if (width && *width >= 250) window_.set_chat_frame_width(*width);
  });
}

void SessionManager::schedule_reveal(int kind, const ordered_json& dividers) {
  std::weak_ptr<bool> alive = alive_;
  window_.scheduler().call_later(kRevealDelayMs, [this, alive, kind, dividers] {
    if (alive.expired()) return;
    const auto place = [this, kind, dividers] {
      if (kind == kRestoringReveal) restore_dividers(dividers);
      else guarded("default dividers", [&] { window_.apply_default_dividers(); });
    };
    if (kind != kNoSessionReveal) place();
    guarded("reveal", [&] { window_.reveal_window(); });
    if (kind == kNoSessionReveal) place();
    const bool idle_scheduled = window_.scheduler().call_later(0, [this, alive, place] {
      if (alive.expired()) return;
      place();
      window_.dismiss_splash();
    }) != 0;
    if (!idle_scheduled) window_.dismiss_splash();
  });
}

namespace {

// Whether a stored last project is opened at start: a non-empty path that
// exists, not the application's own folder.
bool opens_stored_project(const QString& last_project) {
  return !last_project.isEmpty() && QFileInfo::exists(last_project) &&
         folder_name(last_project) != QLatin1String(kApplicationFolderName);
}

}  // namespace

void SessionManager::load_session() {
  if (loaded_) return;
  loaded_ = true;
  guarded("clear problems", [&] { window_.clear_problems(); });
  // What is said about the folder's lock waits until the stored chat is in
  // the transcript (the load clears it first).
  hold_folder_notices_ = true;
  // Asked here, on the UI thread: the start-up prune runs on the loader.
  bool folder_is_held = false;
  guarded("folder claim", [&] { folder_is_held = folder_held(); });
  const uint64_t generation = ++read_generation_;
  reading_ = true;
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  const bool started = loader_thread_.start("session_load", [this, generation, alive, scheduler, folder_is_held](
                                                                const common::StopEvent& stop) {
    // 1-3. The restore note a crash may have left and the global record.
    auto startup = std::make_shared<StartupRead>();
    try {
      startup->interrupted = journal_.pending(&startup->journal_unreadable);
      if (startup->journal_unreadable) startup->interrupted.reset();
      startup->journal_left = session_path_present(journal_.path());
      const QString global_path = files_.global_path();
      startup->global_present = session_path_present(global_path);
      if (startup->global_present) {
        const StoredIdentity identity = stored_identity(global_path);
        startup->global = read_session_file(global_path, &stop);
        if (!startup->global.stopped && !startup->global.set_aside_reason) {
          // An unchanged window state is not written again.
          StoredCopy copy;
          copy.identity = identity;
          copy.record = startup->global.object;
          writer_->note_stored(global_path, std::move(copy));
        }
      }
      if (startup->global_present && !startup->global.set_aside_reason) {
        const QString last = read_string(startup->global.object, "last_project").value_or(QString());
        if (opens_stored_project(last)) startup->project = last;
      }
    } catch (const std::exception& e) {
      startup->global_present = true;
      startup->global.set_aside_reason = QString::fromUtf8(e.what());
    }
    if (stop.is_set() || alive.expired()) return;
    scheduler->call_later(0, [this, alive, generation, startup] {
      if (alive.expired() || generation != read_generation_) return;
      try {
        if (!apply_startup_global(*startup)) startup_global_.reset();
      } catch (const std::exception& e) {
        startup_global_.reset();
        load_failed(QString::fromUtf8(e.what()));
      }
    });

    // The snapshots no stored chat names (only by the copy that holds the
    // folder), and the files restores of earlier versions set aside in
    // their folder (unfinished snapshot files are swept with every other
    // recorded leftover): before any snapshot of this process (no request
    // is sent before the load has ended).
    if (folder_is_held)
      guarded("startup prune", [&] { prune_unreferenced_snapshots(QStringLiteral("startup"), &stop); });
    guarded("snapshot leftovers", [&] { common::remove_set_aside_folders(snapshots_dir()); });
    if (stop.is_set()) return;

    // 4. The last project's file, the chat in it normalised.
    std::shared_ptr<ProjectRead> project;
    if (!startup->project.isEmpty()) {
      project = std::make_shared<ProjectRead>();
      try {
        *project = read_project_file(startup->project, stop, folder_is_held);
      } catch (const std::exception& e) {
        project->root = startup->project;
        project->file.existed = true;
        project->file.set_aside_reason = QString::fromUtf8(e.what());
      }
    }
    if (stop.is_set() || alive.expired()) return;
    scheduler->call_later(0, [this, alive, generation, project] {
      if (alive.expired() || generation != read_generation_) return;
      if (startup_global_) {
        finish_startup_load(project.get());
        return;
      }
      // The global record could not be read: the load ended with its lines.
      end_reading();
      release_folder_notices();
      window_.load_finished();
    });
  });
  if (!started) {
    reading_ = false;
    load_failed(QStringLiteral("the session could not be read"));
    release_folder_notices();
    window_.load_finished();
  }
}

bool SessionManager::apply_startup_global(StartupRead& read) {
  startup_global_ = std::make_unique<LoadedGlobal>();
  LoadedGlobal& global = *startup_global_;
  global.interrupted = std::move(read.interrupted);
  global.journal_unreadable = read.journal_unreadable;
  global.journal_left = read.journal_left;
  if (!read.global_present) {
    schedule_reveal(kNoSessionReveal, ordered_json::object());
    schedule_startup_presentation(false);
    return true;
  }
  if (read.global.set_aside_reason) {
    load_failed(*read.global.set_aside_reason);
    return false;
  }
  const ordered_json& g = read.global.object;
  global.chat_draft = read_string(g, "chat_draft").value_or(QString());
  global.terminal_draft = read_string(g, "terminal_draft").value_or(QString());
  global.role = stored_role(g).value_or(QStringLiteral("Auto"));
  global.model = read_string(g, "last_model");
  const QString last_project = read_string(g, "last_project").value_or(QString());

  // 4. The last project: its root now (the explorer shows it), its file
  // once the loader has read it.
  if (!last_project.isEmpty() && QFileInfo::exists(last_project)) {
    if (folder_name(last_project) == QLatin1String(kApplicationFolderName)) {
      window_.write_line(QStringLiteral("System: Editor folder detected. No project loaded."), QStringLiteral("system"));
    } else if (window_.set_project_root(last_project)) {
      // The window's one road: root, terminal, watcher, the sweep of what a
      // crash left in the project, explorer and Problems.
      if (read.project == last_project && files_.project_path_for_read(last_project))
        window_.write_line(QStringLiteral("System: Loading the chat of project '%1'...").arg(folder_name(last_project)),
                           QStringLiteral("system"));
    }
  }

  // 5. A stored geometry only skips the extra maximise request.
  const std::optional<QString> geometry = read_string(g, "window_geometry");
  global.geometry_restored = geometry && !geometry->isEmpty();

  // 6. The explorer's width.
  if (g.contains("sidebar_width")) {
    const std::optional<int> width = read_whole_number(g["sidebar_width"]);
    if (width && *width >= 150) {
      if (auto applied = window_.set_sidebar_width(*width); !applied)
        window_.write_line(QStringLiteral("[WARNING] Sidebar width restore failed: %1").arg(applied.error()),
                           QStringLiteral("warning"));
    }
  }

  // 7. The dividers: the file's record, else the setting's.
  ordered_json dividers = g.contains("divider_positions") ? g["divider_positions"] : ordered_json();
  if (!dividers.is_object() || dividers.empty()) {
    ordered_json setting;
    guarded("divider setting", [&] { setting = window_.divider_setting(); });
    dividers = setting.is_object() ? setting : ordered_json::object();
  }
  schedule_reveal(dividers.empty() ? kDefaultReveal : kRestoringReveal, dividers);

  // 13. Problems of files that are gone.
  std::weak_ptr<bool> alive = alive_;
  window_.scheduler().call_later(kProblemPruneDelayMs, [this, alive] {
    if (!alive.expired()) guarded("problem pruning", [&] { window_.validate_problems(); });
  });
  schedule_startup_presentation(global.geometry_restored);

  // The rest once the loader is done (the project's file read).
  return true;
}

void SessionManager::schedule_startup_presentation(bool geometry_restored) {
  // 14. Maximise and the project dialog, timed from the global record (the
  // project, if any, is open by now); the terminal once the load has ended.
  SessionWindowPort* port = &window_;
  if (!geometry_restored) window_.scheduler().call_later(0, [port] { port->apply_startup_window_state(); });
  window_.scheduler().call_later(kProjectDialogDelayMs, [port] { port->show_startup_project_dialog_if_needed(); });
}

void SessionManager::finish_startup_load(ProjectRead* project) {
  std::unique_ptr<LoadedGlobal> kept = std::move(startup_global_);
  if (!kept) return;
  LoadedGlobal& global = *kept;
  bool restore_pending = false;
  // Still the open project (nobody closed it while its file was read).
  const std::optional<QString> open = window_.project_root();
  if (project && open && same_folder(*open, project->root)) {
    try {
      restore_pending = apply_startup_project(*project, global);
    } catch (const std::exception& e) {
      window_.write_line(QStringLiteral("[WARNING] Could not restore files from snapshot: %1").arg(QString::fromUtf8(e.what())),
                         QStringLiteral("warning"));
    }
  }

  // 8-12. Model, input, role, footer, terminal draft.
  if (global.model) guarded("model", [&] { window_.apply_model(*global.model); });
  guarded("chat draft", [&] { window_.set_chat_draft(global.chat_draft); });
  guarded("role", [&] { window_.set_role_selection(global.role); });
  guarded("footer", [&] { window_.refresh_chat_input_footer(); });
  guarded("terminal draft", [&] { window_.set_terminal_draft(global.terminal_draft); });

  // A restore cut short in a project that was not loaded (or whose note
  // cannot be read) is reported.
  if (global.journal_left && (global.interrupted || global.journal_unreadable))
    report_interrupted_restore(global.interrupted);

  // 14. The terminal, unless a restore question or the restore runs.
  if (!restore_pending) window_.schedule_terminal_start();
  end_reading();
  release_folder_notices();
  window_.load_finished();
}

bool SessionManager::apply_startup_project(ProjectRead& read, LoadedGlobal& global) {
  const QString root = read.root;
  const QString name = folder_name(root);
  if (read.file.set_aside_reason) {
    window_.write_line(QStringLiteral("[ERROR] Oturum yükleme hatası: %1").arg(*read.file.set_aside_reason),
                       QStringLiteral("error"));
    window_.write_line(QStringLiteral("System: Session loading failed: %1").arg(*read.file.set_aside_reason),
                       QStringLiteral("error"));
  }
  if (!read.path || !read.file.existed || read.file.set_aside_reason) {
    window_.write_line(QStringLiteral("System: Project '%1' opened.").arg(name), QStringLiteral("system"));
    return false;
  }

  const ordered_json& p = read.file.object;
  if (const auto draft = read_string(p, "chat_draft")) global.chat_draft = *draft;
  if (const auto draft = read_string(p, "terminal_draft")) global.terminal_draft = *draft;
  if (const auto role = stored_role(p)) global.role = *role;
  if (const auto model = read_string(p, "last_model")) global.model = *model;
  window_.clear_chat_state();
  window_.write_line(QStringLiteral("System: Project '%1' restored from session.").arg(name), QStringLiteral("system"));

  // The chat in memory becomes the stored one at once; the transcript
  // fills in slices (the window's replay).
  if (read.has_chat) window_.set_chat(read.messages, ChatReplay::WithRestoreButtons);

  restore_editor_state(p);

  // A restore of this project cut short comes before the start-up offer:
  // finishing it is what the user asked for last.
  if (global.interrupted && same_folder(global.interrupted->project, root)) {
    const RestoreJournalEntry note = *global.interrupted;
    global.interrupted.reset();
    return offer_to_finish_restore(note, read.messages);
  }
  return offer_startup_snapshot_restore(read.messages);
}

void SessionManager::restore_editor_state(const ordered_json& p) {
  // The open file, inside the project only.
  const std::optional<QString> current = read_string(p, "current_file");
  const std::optional<QString> full =
      current && !current->isEmpty() ? window_.project_file_path(*current) : std::nullopt;
  bool file_open = false;
  if (full && QFileInfo::exists(*full)) {
    guarded("open file", [&] { file_open = window_.restore_open_file(*full); });
  } else {
    guarded("missing file", [&] { window_.clear_missing_current_file_state(full); });
  }
  guarded("todo", [&] {
    window_.restore_todo(p.contains("todo_data") ? std::optional<ordered_json>(p["todo_data"]) : std::nullopt);
  });

  const std::optional<QString> cursor = read_string(p, "cursor_pos");
  if (cursor && !cursor->isEmpty() && file_open) {
    if (auto placed = window_.set_cursor(*cursor); !placed)
      window_.write_line(QStringLiteral("[WARNING] Cursor position restore failed: %1").arg(placed.error()),
                         QStringLiteral("warning"));
  }
  if (p.contains("scroll_pos") && file_open) {
    if (const auto fraction = read_number(p["scroll_pos"])) {
      if (auto scrolled = window_.set_scroll(*fraction); !scrolled)
        window_.write_line(QStringLiteral("[WARNING] Scroll position restore failed: %1").arg(scrolled.error()),
                           QStringLiteral("warning"));
    }
  }
}

// ---------------------------------------------------------------------------
// The Chat History dialog

template <class Work, class Apply>
void SessionManager::run_history_read(const QString& root, Work work, Apply apply) {
  // An older read is dropped (its held saves are written first).
  history_thread_.stop_and_join();
  if (history_reading_) end_history_read();
  const uint64_t generation = ++history_generation_;
  history_reading_ = true;
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  const bool started = history_thread_.start(
      "history_read", [this, root, generation, alive, scheduler, work = std::move(work),
                       apply = std::move(apply)](const common::StopEvent& stop) mutable {
        // What the chat in memory was saved as is on disk before the read.
        writer_->flush();
        auto result = std::make_shared<decltype(work(stop))>(work(stop));
        if (stop.is_set() || alive.expired()) return;
        scheduler->call_later(0, [this, root, alive, generation, result, apply = std::move(apply)]() mutable {
          if (alive.expired() || generation != history_generation_) return;
          end_history_read();
          // What was read is of a project no longer open: a listing or a
          // range of it would be shown or cut in another one's chat.
          if (window_.project_root() != std::optional<QString>(root)) {
            spdlog::info("Chat history read of {} dropped: the project changed meanwhile", root);
            return;
          }
          apply(std::move(*result));
        });
      });
  if (!started) {
    end_history_read();
    spdlog::error("Chat history read of {} could not start", root);
  }
}

void SessionManager::end_history_read() {
  history_reading_ = false;
  deleting_ = false;
  std::vector<SessionSave> held = std::move(held_saves_);
  held_saves_.clear();
  for (SessionSave& save : held) writer_->submit(std::move(save));
}

namespace {

// Whether a reply may publish a todo list or mark tasks done (a superset:
// the todo list's rebuild reads only these).
bool may_change_todo_list(const QString& content) {
  return content.contains(QLatin1String("<TODO_LIST>"), Qt::CaseInsensitive) ||
         !protocol::extract_explicit_task_completion_records(content).empty() ||
         protocol::extract_all_tasks_completed_message(content).has_value();
}

// The listing of a project's stored file (the history thread); the
// normalised list is written back to `write_path` when one is given.
HistoryListing read_history_listing(const std::optional<QString>& path, const std::optional<QString>& write_path,
                                    SessionWriter& writer, const common::StopEvent& stop) {
  HistoryListing listing;
  if (!path) {
    listing.state = HistoryListing::State::NoStoredChat;
    return listing;
  }
  const StoredIdentity before = write_path ? stored_identity(*write_path) : StoredIdentity{};
  SessionFileRead read = read_session_file(*path, &stop);
  if (read.stopped) return listing;
  if (read.set_aside_reason) {
    listing.state = HistoryListing::State::ReadFailed;
    listing.error = *read.set_aside_reason;
    return listing;
  }
  const ordered_json& stored = read.object.contains("chat_messages") ? read.object["chat_messages"] : ordered_json();
  if (!stored.is_array() || stored.empty()) {
    listing.state = HistoryListing::State::NoStoredChat;
    return listing;
  }
  ordered_json normalised = normalize_session_chat_messages(stored, &stop);
  if (stop.is_set()) return listing;
  std::vector<ChatMessage> messages = chat_messages_from_normalised(normalised);
  keep_entries(messages, &stop);
  if (stop.is_set()) return listing;
  listing.threads = organize_chat_threads(std::move(messages));
  // Each conversation as "Load this chat" makes it the chat: the user ids
  // follow its own indexes, and the replies its todo list is rebuilt from
  // are picked out (here, not on the UI thread).
  for (ChatThread& thread : listing.threads) {
    thread.todo_sources.emplace();
    for (size_t i = 0; i < thread.messages.size(); ++i) {
      ChatMessage& message = thread.messages[i];
      if (message.role == ChatRole::User) message.id = static_cast<int>(i);
      if (message.role == ChatRole::Assistant && may_change_todo_list(message.content))
        thread.todo_sources->push_back(message);
    }
  }
  if (normalised_chat_differs(normalised, stored)) {
    read.object["chat_messages"] = std::move(normalised);
    if (write_path) {
      if (auto written = write_session_file(*write_path, read.object); !written)
        spdlog::warn("Could not write back the normalised chat of {}: {}", *write_path, written.error());
      else
        writer.renew_identity(*write_path, before, stored_identity(*write_path));
    }
  }
  listing.state = listing.threads.empty() ? HistoryListing::State::NoThreads : HistoryListing::State::Threads;
  return listing;
}

}  // namespace

namespace {

// The chat after a deletion: the chat in memory as it is now without the
// entries that went (when it is the whole stored chat), or the rest of the
// stored list with the loaded conversation, as it is now, in its place.
// User ids follow the new indexes.
std::vector<ChatMessage> chat_after_deletion(const std::vector<ChatMessage>& remaining, const QSet<QString>& removed,
                                             const std::vector<ChatMessage>& now, const std::optional<QStringList>& loaded) {
  std::vector<ChatMessage> kept;
  for (const ChatMessage& m : now)
    if (!removed.contains(m.message_key)) kept.push_back(m);
  std::vector<ChatMessage> out;
  if (!loaded) {
    out = std::move(kept);
  } else {
    const QSet<QString> keys(loaded->begin(), loaded->end());
    std::optional<size_t> first;
    size_t last = 0;
    for (size_t i = 0; i < remaining.size(); ++i) {
      if (!keys.contains(remaining[i].message_key)) continue;
      if (!first) first = i;
      last = i;
    }
    const size_t head = first ? *first : remaining.size();
    const size_t tail = first ? last + 1 : remaining.size();
    out.assign(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(head));
    out.insert(out.end(), kept.begin(), kept.end());
    out.insert(out.end(), remaining.begin() + static_cast<std::ptrdiff_t>(tail), remaining.end());
  }
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i].role == ChatRole::User) out[i].id = static_cast<int>(i);
  return out;
}

}  // namespace

void SessionManager::list_history(ListingDone done) {
  const SessionUiState state = window_.read_ui_state();
  if (!state.project_root || state.project_root->isEmpty()) {
    HistoryListing listing;
    listing.threads = organize_chat_threads(window_.chat_copy());
    listing.temporary = true;
    listing.state = listing.threads.empty() ? HistoryListing::State::NoProject : HistoryListing::State::Threads;
    done(std::move(listing));
    return;
  }
  const QString root = *state.project_root;
  // The list shows the file with the chat in memory in it.
  save_now();
  // Without the folder's lock the file is another copy's to write.
  const std::optional<QString> write_path =
      folder_held() ? std::optional<QString>(files_.project_path(root)) : std::nullopt;
  run_history_read(
      root,
      [this, root, write_path](const common::StopEvent& stop) {
        return read_history_listing(files_.project_path_for_read(root), write_path, *writer_, stop);
      },
      [this, done = std::move(done)](HistoryListing listing) {
        listing.normalised = true;
        listed_todo_sources_.clear();
        for (const ChatThread& thread : listing.threads)
          if (!thread.messages.empty() && thread.todo_sources)
            listed_todo_sources_[thread.messages.front().message_key] = *thread.todo_sources;
        done(std::move(listing));
      });
}

common::Result<void> SessionManager::load_thread(const std::vector<ChatMessage>& messages, bool normalised) {
  // A listing of the project's file is normalised on the history thread
  // already; the chat in memory (no project) is normalised here.
  const std::vector<ChatMessage> loaded =
      normalised ? messages
                 : chat_messages_from_normalised(normalize_session_chat_messages(stored_chat_messages(messages)));
  if (loaded.empty()) return common::Err("Chat thread is empty or invalid.");
  window_.clear_chat_state();
  window_.set_chat(loaded, ChatReplay::WithoutRestoreButtons);
  QStringList keys;
  for (const ChatMessage& message : loaded) keys << message.message_key;
  const SessionUiState state = window_.read_ui_state();
  // With a project the next save puts the conversation back in its place.
  if (state.project_root && !state.project_root->isEmpty()) splice_keys_ = keys;
  // A listed conversation's todo list is rebuilt from the replies its
  // listing picked out.
  const auto listed = normalised ? listed_todo_sources_.find(loaded.front().message_key) : listed_todo_sources_.end();
  const std::vector<ChatMessage>& todo_sources = listed != listed_todo_sources_.end() ? listed->second : loaded;
  guarded("todo from chat", [&] { window_.restore_todo_from_chat(todo_sources); });
  window_.write_line(QStringLiteral("System: Chat loaded. You can continue."), QStringLiteral("system"));
  return common::Ok();
}

std::optional<QString> SessionManager::chat_held() const {
  if (reading_) return QStringLiteral("the chat is still loading");
  if (restore_running_ || startup_choice_pending_) return QStringLiteral("a restore is running");
  if (deleting_) return QStringLiteral("a conversation is being deleted from the history");
  return std::nullopt;
}

void SessionManager::delete_thread(size_t start_idx, size_t end_idx, DeleteDone done) {
  using Kind = DeleteThreadOutcome::Kind;
  const SessionUiState state = window_.read_ui_state();
  if (!state.project_root || state.project_root->isEmpty()) {
    done({Kind::Warning, QStringLiteral("Open a project first.")});
    return;
  }
  if (!folder_held()) {
    done({Kind::Warning, QStringLiteral("This window does not hold the application folder: nothing was deleted.")});
    return;
  }
  if (const std::optional<QString> held = chat_held()) {
    done({Kind::Warning, QStringLiteral("Nothing was deleted: %1; try again once it is over.").arg(*held)});
    return;
  }
  const QString root = *state.project_root;
  struct Read {
    DeleteThreadOutcome outcome;
    // The stored list without the conversation, and the keys of what goes.
    std::vector<ChatMessage> remaining;
    QSet<QString> removed;
  };
  deleting_ = true;
  // The chat in memory is in the file before it is read (the listing saved
  // it), so the range is of what the user sees listed. The file is read on
  // the history thread; what goes is known by its keys, and the cut lands
  // on the chat as it is then: an exchange that ended or a request sent
  // meanwhile stays.
  run_history_read(
      root,
      [this, root, start_idx, end_idx](const common::StopEvent& stop) {
        Read out;
        const std::optional<QString> path = files_.project_path_for_read(root);
        if (!path) {
          out.outcome = {Kind::Error, QStringLiteral("Session file not found.")};
          return out;
        }
        const SessionFileRead read = read_session_file(*path, &stop);
        if (read.stopped) {
          out.outcome = {Kind::Error, QStringLiteral("Failed to delete chat thread: the read was stopped")};
          return out;
        }
        if (read.set_aside_reason) {
          out.outcome = {Kind::Error, QStringLiteral("Failed to delete chat thread: %1").arg(*read.set_aside_reason)};
          return out;
        }
        std::vector<ChatMessage> list = chat_messages_from_normalised(normalize_session_chat_messages(
            read.object.contains("chat_messages") ? read.object["chat_messages"] : ordered_json::array(), &stop));
        // The rest of the list becomes the chat in memory: masked as the
        // history keeps its entries.
        keep_entries(list, &stop);
        const size_t end = std::min(end_idx, list.size());
        if (start_idx >= end) {
          out.outcome = {Kind::Warning, QStringLiteral("Chat range is invalid.")};
          return out;
        }
        for (size_t i = 0; i < list.size(); ++i) {
          if (i < start_idx || i >= end) out.remaining.push_back(list[i]);
          else out.removed.insert(list[i].message_key);
        }
        return out;
      },
      [this, done = std::move(done)](Read read) {
        if (read.outcome.kind != Kind::Deleted) {
          done(read.outcome);
          return;
        }
        // The rest of the stored list becomes the chat in memory, with what
        // was added to the chat since it was read; user ids follow the new
        // indexes. A loaded conversation goes back into its place first.
        const std::optional<QStringList> splice = splice_keys_;
        window_.edit_chat([&](std::vector<ChatMessage>& chat) {
          chat = chat_after_deletion(read.remaining, read.removed, chat, splice);
        });
        splice_keys_.reset();
        window_.write_line(QStringLiteral("System: Chat thread deleted from history."), QStringLiteral("system"));
        save_now();
        done({Kind::Deleted, QString()});
      });
}

}  // namespace zelo::session
