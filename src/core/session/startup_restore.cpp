/*
 * Offers to set a project back to a restore point when a chat is loaded, and deals with a restore
 * that an earlier run left unfinished. offer_to_finish() turns a leftover note into a question, a
 * report or, when no file had been changed, the ordinary offer_snapshot(). The answers lead on to
 * start(), put_back() or MessageRestore. Long work follows one pattern: the UI thread sets the
 * flags and copies what is needed, the single owned thread works, and a call_later(0) callback
 * reports back on the UI thread. That thread is stopped and joined before each new job, and
 * callbacks check a weak reference to alive_ before they touch the object.
 */
#include "core/session/startup_restore.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "core/session/restore_points.h"
#include "core/session/session_naming.h"

namespace zelo::session {
namespace {

// The folder shown to the user for a note's kept versions. The list runs from oldest to newest
// (put_back() walks it backwards), so back() is the newest folder. The result is empty when
// nothing was kept.
QString kept_place_of(const QString& app_dir, const RestoreJournalEntry& note) {
  const std::vector<KeptVersions> kept = kept_versions_of(app_dir, note);
  return kept.empty() ? QString() : QDir::toNativeSeparators(kept.back().path());
}

}  // namespace

// alive_ holds the only strong reference to its flag. Workers and callbacks take weak ones, so
// resetting it is enough to make them all expire.
StartupRestore::StartupRestore(SessionWindowPort& window, RestoreNotes& notes, MessageRestore& message_restore,
                               QString snapshots_dir)
    : window_(window),
      notes_(notes),
      message_restore_(message_restore),
      snapshots_dir_(std::move(snapshots_dir)),
      alive_(std::make_shared<bool>(true)) {}

// The join comes first because the worker uses members through `this`. The reset then turns
// callbacks still queued on the scheduler into no-ops.
StartupRestore::~StartupRestore() {
  close();
  alive_.reset();
}

// Joins the worker but leaves alive_ set, so a callback already queued still runs while the object
// exists.
void StartupRestore::close() { thread_.stop_and_join(); }

std::vector<StartupRestore::Candidate> StartupRestore::candidates_of(const std::vector<ChatMessage>& messages,
                                                                     const QString& snapshots_dir,
                                                                     const common::StopEvent* stop) {
  // The restore points of the chat, newest first, with the requests whose
  // point was never made; the files are read on the worker, which offers
  // the first that reads and holds files and names the newer ones it
  // passed over.
  std::vector<Candidate> candidates;
  // Counts down with an unsigned index: three messages are visited as 2, 1, 0, and an empty chat
  // not at all.
  for (size_t j = messages.size(); j-- > 0;) {
    // A stopped search gives an empty list, not a partial one, so the caller can't tell it from a
    // chat without restore points.
    if (stop && stop->is_set()) return {};
    if (restore_point_never_made(messages[j])) {
      candidates.push_back({std::nullopt, describe_restore_point(messages, j)});
      continue;
    }
    const std::optional<QString> id = restore_point_id(messages[j]);
    if (!id) continue;
    // An id that gives no snapshot path is left out altogether, so it is not named among the
    // points passed over either.
    if (const std::optional<QString> path = snapshot_file_path(snapshots_dir, *id))
      candidates.push_back({*path, describe_restore_point(messages, j)});
  }
  return candidates;
}

// Looks up the candidates on the calling thread and without a stop event. The other overload takes
// a list that was already built elsewhere.
bool StartupRestore::offer_snapshot(const std::vector<ChatMessage>& messages) {
  return offer_snapshot(candidates_of(messages, snapshots_dir_));
}

bool StartupRestore::offer_snapshot(std::vector<Candidate> candidates) {
  const bool any_file =
      std::any_of(candidates.begin(), candidates.end(), [](const Candidate& candidate) { return candidate.path.has_value(); });
  const std::optional<QString> root = window_.project_root();
  // Without a single path the worker could only pass over every candidate, and without a project
  // there is nowhere to write. False means nothing was scheduled, so starting the terminal is left
  // to the caller.
  if (!any_file || !root) return false;
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  thread_.stop_and_join();
  // Set before the worker starts, so the chat is held for the whole search and not just while the
  // question is open.
  set_choice_pending(true);
  thread_.start("startup_snapshot_choice", [this, candidates = std::move(candidates), root = *root, alive,
                                                    scheduler](const common::StopEvent& stop) {
    struct Chosen {
      QString path;
      QString described;
      SnapshotIndex index;
      std::vector<PassedPoint> passed;
    };
    // Shared by the worker, which fills it, and the callback, which reads it. It stays empty when
    // no candidate qualifies or when the search throws, and the callback then offers nothing.
    auto chosen = std::make_shared<std::optional<Chosen>>();
    try {
      std::vector<PassedPoint> passed;
      for (const Candidate& candidate : candidates) {
        if (stop.is_set()) return;
        PointCheck check;
        // A candidate without a path keeps this state and is listed as never made. One with a path
        // gets the result of the real check instead.
        check.state = PointState::NeverMade;
        if (candidate.path) check = check_restore_point(*candidate.path);
        if (check.state == PointState::Available) {
          *chosen = Chosen{*candidate.path, candidate.described, std::move(check.index), passed};
          break;
        }
        if (check.state == PointState::Unreadable)
          spdlog::warn("Start-up snapshot {} unreadable: {}", *candidate.path, check.error);
        // Collects what the question will explain. With candidates never made, unreadable and
        // available, in that order, the first two land here and the third is offered.
        passed.push_back({candidate.described, point_problem(check)});
      }
    } catch (const std::exception& e) {
      spdlog::warn("Start-up snapshot choice failed: {}", e.what());
    }
    if (alive.expired()) return;
    scheduler->call_later(0, [this, alive, chosen, root] {
      // Checked again because the object can be destroyed between posting the callback and running
      // it.
      if (alive.expired()) return;
      // The offer holds the chat until it is answered; a restore it starts
      // holds it from then on.
      struct OfferOver {
        StartupRestore* self;
        // Runs on every way out of the callback. After a yes, start() has already set the notes
        // running by then, so there is no gap between the two holds.
        ~OfferOver() { self->set_choice_pending(false); }
      } over{this};
      // Offered only while the project it was read for is still open (and
      // no restore the user started meanwhile runs), and made only while
      // it still is once answered.
      const bool offered = chosen->has_value() && window_.project_root() == root && !notes_.running();
      // The order matters: the question is asked only if the offer still stands, and the project
      // is compared once more afterwards because it may change while the question is open.
      if (!offered ||
          !window_.confirm_startup_snapshot_restore(startup_restore_question((*chosen)->passed, (*chosen)->described)) ||
          window_.project_root() != root) {
        window_.schedule_terminal_start();
        return;
      }
      // Hands over the index the check has read, so the worker need not read it from the snapshot
      // again.
      start(root, (*chosen)->path, (*chosen)->described, std::move((*chosen)->index));
    });
  });
  return true;
}

// Callers have already asked the user. The window values are read here, on the UI thread, and the
// worker gets copies.
void StartupRestore::start(const QString& root, const QString& path, const QString& described,
                                           std::optional<SnapshotIndex> index) {
  window_.write_line(QStringLiteral("System: Restoring files from last snapshot..."), QStringLiteral("system"));
  // The files are written under the turn lock with the input locked, so no
  // turn runs against a project that is being set back.
  window_.set_restore_running(true);
  notes_.set_running(true);
  std::weak_ptr<bool> alive = alive_;
  SessionWindowPort* port = &window_;
  common::UiScheduler* scheduler = &window_.scheduler();
  const qint64 limit = window_.max_snapshot_file_bytes();
  std::mutex* lock = window_.turn_lock();
  const auto wait = window_.turn_lock_wait();
  // The journal entry for this restore. If it is cut short, the next start reads these fields to
  // word its question and to find the snapshot again.
  RestoreJournalEntry note;
  note.kind = RestoreJournalEntry::Kind::Startup;
  note.project = root;
  // The id is the file name without its last suffix. offer_to_finish() later turns it back into a
  // path with snapshot_file_path().
  note.snapshot_id = QFileInfo(path).completeBaseName();
  note.point = described;
  note.started = chat_timestamp_now();
  // After an offer this join is short: posting the callback that led here was the choice worker's
  // last step.
  thread_.stop_and_join();
  thread_.start("startup_restore", [this, root, path, index = std::move(index), note, alive, port, scheduler,
                                            lock, wait, limit](const common::StopEvent& stop) {
    auto run = std::make_shared<RestoreRun>();
    QString error;
    try {
      bool refused = false;
      // Held to the end of the try block, so it covers the whole restore and is released before
      // the outcome is posted.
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
        *run = notes_.run(request, note);
      }
    } catch (const std::exception& e) {
      // An exception becomes an ordinary error text, so the callback below is still posted and the
      // input is unlocked again.
      error = QString::fromUtf8(e.what());
    }
    if (alive.expired()) return;
    scheduler->call_later(0, [this, alive, port, run, error] {
      if (alive.expired()) return;
      // Both flags are cleared before the outcome is reported, whichever outcome it is.
      notes_.set_running(false);
      port->set_restore_running(false);
      using Outcome = RestoreReport::Outcome;
      const RestoreReport& report = run->report;
      // The error is tested first because the run was never filled in when the lock was refused or
      // the index could not be read, so its report says nothing.
      if (!error.isEmpty()) port->startup_snapshot_restore_failed(error);
      else if (report.outcome == Outcome::Done) port->complete_startup_snapshot_restore(skipped_entries_line(report.skipped));
      else if (report.outcome == Outcome::NothingChanged) port->startup_snapshot_restore_failed(nothing_changed_text(report));
      else port->startup_snapshot_restore_failed(restore_incomplete_text(report));
      notes_.settle(*run);
    });
  });
}

// Builds one warning line from whatever the note holds, then decides whether the note may go.
// Without a note or a project name it falls back to a general sentence.
void StartupRestore::report_interrupted(const std::optional<RestoreJournalEntry>& note) {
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
  const std::vector<KeptVersions> kept = note ? kept_versions_of(notes_.app_dir(), *note) : std::vector<KeptVersions>{};
  if (kept_versions_have_steps(kept)) {
    line += QStringLiteral(" The versions it replaced or removed are kept in %1.").arg(kept_place_of(notes_.app_dir(), *note));
    // Another project's (or none is open): the note stays until a start
    // with that project open offers them.
    const std::optional<QString> open = window_.project_root();
    // Returns without ending the journal, so the note is still pending at the next start.
    if (!open || !same_project_folder(note->project, *open)) {
      window_.write_line(line, QStringLiteral("warning"));
      return;
    }
  }
  window_.write_line(line, QStringLiteral("warning"));
  // Reached when there are no steps to put back, or when the note's own project is open. The
  // warning is then the last use of the note.
  notes_.journal().end();
}

// Two facts decide what is asked: whether the restore can be finished and whether its kept
// versions can be put back. If neither holds, it is only reported and the result is false.
bool StartupRestore::offer_to_finish(const RestoreJournalEntry& note, const std::vector<ChatMessage>& messages) {
  const std::vector<KeptVersions> kept = kept_versions_of(notes_.app_dir(), note);
  const bool undoable = kept_versions_have_steps(kept);
  if (!note.kept.isEmpty() && !undoable) {
    // It stopped before it changed any file: nothing to finish or undo.
    for (const KeptVersions& folder : kept) folder.release();
    notes_.journal().end();
    // With the note gone this is a normal start, so the result is that of the snapshot offer.
    return offer_snapshot(messages);
  }
  const std::optional<QString> path =
      note.snapshot_id ? snapshot_file_path(snapshots_dir_, *note.snapshot_id) : std::nullopt;
  const bool message_kept = std::any_of(messages.begin(), messages.end(),
                                        [&](const ChatMessage& m) { return m.message_key == note.message_key; });
  // A message restore is begun again from its message, so that message must still be in the chat.
  // A start-up restore needs only its snapshot file.
  const bool finishable = note.kind == RestoreJournalEntry::Kind::Message ? message_kept : path.has_value();
  if (!finishable && !undoable) {
    report_interrupted(note);
    return false;
  }
  // Asked once the load is over, like the start-up offer it replaces.
  std::weak_ptr<bool> alive = alive_;
  set_choice_pending(true);
  // The note and path are captured by copy, since the caller's references may be gone when this
  // runs.
  window_.scheduler().call_later(0, [this, alive, note, path, finishable, undoable] {
    if (alive.expired()) return;
    // The question holds the chat until it is answered.
    struct OfferOver {
      StartupRestore* self;
      ~OfferOver() { self->set_choice_pending(false); }
    } over{this};
    QString question = note.incomplete ? QStringLiteral("The last restore of this project could not finish, and not "
                                                        "every file could be put back")
                                       : QStringLiteral("A restore of this project was cut short");
    if (const QString when = restore_moment(note.started); !when.isEmpty()) question += QStringLiteral(" (%1)").arg(when);
    question += QStringLiteral(": its files may be partly from %1 and partly newer.")
                    .arg(note.point.isEmpty() ? QStringLiteral("the restore point") : note.point);
    if (undoable) question += QStringLiteral(" The versions it replaced or removed are kept.");
    // "No" means different things. When both ways are open it puts the old versions back; when
    // only one is, it changes no file and leads to the report.
    if (finishable && undoable) question += QStringLiteral("\n\nFinish the restore now? No puts those versions back, "
                                                           "as the files were before it.");
    else if (finishable) question += QStringLiteral("\n\nFinish it now?");
    else question += QStringLiteral("\n\nPut those versions back, as the files were before it?");
    const bool yes = window_.ask_restore(question);
    if (finishable && yes) {
      if (note.kind == RestoreJournalEntry::Kind::Message) {
        message_restore_.begin(note.message_key, path);
        window_.schedule_terminal_start();
      } else {
        // The path is certain to be set here, as it is what made this kind finishable. No index
        // has been read yet, so the worker reads it.
        start(note.project, *path, note.point, std::nullopt);
      }
      return;
    }
    // A yes to finishing has already returned, so `finishable` here means the answer was no. If
    // finishing was not possible, only a yes gets here.
    if (undoable && (finishable || yes)) {
      put_back(note);
      return;
    }
    report_interrupted(note);
    window_.schedule_terminal_start();
  });
  return true;
}

// The reverse of start(): the same flags, turn lock and worker, but the files come from the kept
// versions instead of a snapshot.
void StartupRestore::put_back(const RestoreJournalEntry& note) {
  window_.set_restore_running(true);
  notes_.set_running(true);
  std::weak_ptr<bool> alive = alive_;
  common::UiScheduler* scheduler = &window_.scheduler();
  std::mutex* lock = window_.turn_lock();
  const auto wait = window_.turn_lock_wait();
  thread_.stop_and_join();
  thread_.start("restore_put_back", [this, note, alive, scheduler, lock, wait](const common::StopEvent& stop) {
    auto put = std::make_shared<PutBackReport>();
    bool refused = false;
    std::unique_lock<std::mutex> held = wait_for_turn_lock(lock, wait, stop, refused);
    if (refused) {
      put->error = QStringLiteral("a turn was running");
    } else {
      // Newest first, as the steps were taken.
      const std::vector<KeptVersions> kept = kept_versions_of(notes_.app_dir(), note);
      // If two folders A and B, A the older, both kept a version of one file, B's goes back first
      // and A's last. The file ends as it was before the first restore.
      for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        const auto steps = it->read_steps();
        // A list naming another folder is never followed.
        if (!steps || !same_project_folder(steps->root, note.project)) continue;
        const PutBackReport one = it->put_back(steps->root, steps->steps, steps->steps.size(), notes_.options().before_change);
        put->put_back << one.put_back;
        put->at_point << one.at_point;
        put->removed_kept << one.removed_kept;
        // Keeps the first error only. The remaining folders are still worked through, so as many
        // files as possible go back.
        if (put->error.isEmpty()) put->error = one.error;
      }
    }
    if (alive.expired()) return;
    scheduler->call_later(0, [this, alive, note, put, refused] {
      if (alive.expired()) return;
      notes_.set_running(false);
      window_.set_restore_running(false);
      window_.refresh_after_restore();
      // A refusal touches neither the journal nor the kept folders, so the next start can ask
      // again.
      if (refused) {
        window_.write_line(QStringLiteral("[WARNING] The restore was not undone: a turn was running. Its versions stay "
                                          "kept for the next start."),
                           QStringLiteral("warning"));
      } else if (put->complete()) {
        window_.write_line(QStringLiteral("System: The restore was undone: %1 file(s) put back as they were before it.")
                               .arg(put->put_back.size()),
                           QStringLiteral("system"));
        // The folders are found through the note and marked before the journal entry is ended. A
        // crash in between leaves the note in place.
        for (const KeptVersions& kept : kept_versions_of(notes_.app_dir(), note)) kept.mark_done();
        notes_.journal().end();
        notes_.release_finished();
      } else {
        // Fills a restore report by hand so that a failed undo is described in the same words as a
        // restore that could not finish.
        RestoreReport report;
        report.failure = QStringLiteral("undoing the restore failed (%1)").arg(put->error);
        report.put_back = put->put_back;
        report.at_point = put->at_point;
        report.removed_kept = put->removed_kept;
        report.kept = KeptVersions::open(notes_.app_dir(), note.kept.value(note.kept.size() - 1));
        window_.write_line(QStringLiteral("[WARNING] ") + restore_incomplete_text(report), QStringLiteral("warning"));
        RestoreJournalEntry kept_note = note;
        // Makes the next start say that the restore could not finish, instead of that it was cut
        // short.
        kept_note.incomplete = true;
        // Writes the changed note back to the journal. A failure here is only logged, as the user
        // has already had the warning.
        if (auto noted = notes_.journal().begin(kept_note); !noted) spdlog::warn("Restore note not updated: {}", noted.error());
      }
      // Runs after all three outcomes, since offer_to_finish() leaves starting the terminal to
      // this callback.
      window_.schedule_terminal_start();
    });
  });
}

}  // namespace zelo::session
