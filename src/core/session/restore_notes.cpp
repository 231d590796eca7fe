/*
 * Runs a restore's file work under the note on disk and settles that note afterwards. run() reads
 * an earlier note, refuses or takes over its kept folders, and writes the new note from a callback
 * of restore_project(). The RestoreRun it returns goes to settle(), which marks the note
 * incomplete, puts the earlier one back or removes it, depending on the outcome. Two flags mirror
 * the states begun in the chat owner, so that begins and ends stay paired.
 */
#include "core/session/restore_notes.h"

#include <QDir>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"
#include "core/workspace/path_containment.h"

namespace zelo::session {

// "/p/app/" and "/p/app" match once cleaned. The resolved paths count only when not empty, or two
// folders that both fail to resolve would pass for one.
bool same_project_folder(const QString& a, const QString& b) {
  const QString real_a = workspace::canonical_path(a);
  const QString real_b = workspace::canonical_path(b);
  return QDir::cleanPath(a) == QDir::cleanPath(b) || (!real_a.isEmpty() && real_a == real_b);
}

// A folder that cannot be opened is skipped without a word, so the result can be shorter than the
// note's list; the order stays.
std::vector<KeptVersions> kept_versions_of(const QString& app_dir, const RestoreJournalEntry& note) {
  std::vector<KeptVersions> kept;
  for (const QString& name : note.kept)
    if (auto folder = KeptVersions::open(app_dir, name)) kept.push_back(std::move(*folder));
  return kept;
}

// One folder with steps is enough. Steps that cannot be read count as none.
bool kept_versions_have_steps(const std::vector<KeptVersions>& kept) {
  return std::any_of(kept.begin(), kept.end(), [](const KeptVersions& k) {
    const auto steps = k.read_steps();
    return steps && !steps->steps.empty();
  });
}

// The lock is tried before the deadline is looked at, so a wait of zero still gets one attempt.
// Callers must go by `refused` and not by whether the result is locked: a null lock gives an
// unlocked result that is not a refusal.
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
    // Waits on the stop event between attempts, so the deadline can be overrun by about one 20 ms
    // step.
    stop.wait(std::chrono::milliseconds(20));
  }
  return held;
}

RestoreNotes::RestoreNotes(QString app_dir, RestoreJournal& journal, SessionWriter& writer, ChatOwner& chat)
    : app_dir_(std::move(app_dir)), journal_(journal), writer_(writer), chat_(chat) {}

void RestoreNotes::set_running(bool running) {
  // A repeated call with the same value must not begin or end the chat state a second time.
  if (running == running_) return;
  running_ = running;
  if (running) chat_.begin(ChatState::Restoring);
  else chat_.end(ChatState::Restoring);
}

void RestoreNotes::hold_chat(bool held) {
  if (held == chat_held_) return;
  chat_held_ = held;
  if (held) chat_.begin(ChatState::RestoreOffered);
  else chat_.end(ChatState::RestoreOffered);
}

RestoreNotes::~RestoreNotes() { close(); }

void RestoreNotes::close() { release_thread_.stop_and_join(); }

RestoreRun RestoreNotes::run(const RestoreRequest& request, const RestoreJournalEntry& note) {
  RestoreRun run;
  run.note = note;
  // Read before the file work, because the callback below overwrites this note.
  run.previous = journal_.pending();
  QStringList carried;
  if (run.previous && !run.previous->kept.isEmpty()) {
    if (!same_project_folder(run.previous->project, request.root)) {
      // One note at a time: the other project's versions stay named.
      const QString other = run.previous->project;
      // `noted` is still false here, so settle() returns at once and leaves the other project's
      // note on disk.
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
      request, app_dir_,
      [&](const KeptVersions& kept) -> common::Result<void> {
        // Oldest first: with A carried over and B made now, the note names A, then B.
        run.note.kept = carried;
        run.note.kept << kept.name();
        if (auto noted = journal_.begin(run.note); !noted)
          return common::Err(
              QStringLiteral("the note that lets the next start finish or undo a restore could not be written (%1)")
                  .arg(noted.error()));
        // Set once the note is on disk; settle() touches the journal only when it is true.
        run.noted = true;
        return common::Ok();
      },
      options_);
  return run;
}

void RestoreNotes::settle(const RestoreRun& run) {
  using Outcome = RestoreReport::Outcome;
  if (!run.noted) return;
  if (run.report.outcome == Outcome::Incomplete) {
    // Kept for the next start, which offers to put the versions back.
    RestoreJournalEntry note = run.note;
    // run.note also names the folders carried from an earlier restore, so rewriting it loses none
    // of them.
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
  writer_.flush();
  // Marked before the note goes: a crash between the two steps then leaves folders that are marked
  // done, not folders that are neither marked nor named.
  for (const KeptVersions& kept : kept_versions_of(app_dir_, run.note)) kept.mark_done();
  journal_.end();
  release_finished();
}

void RestoreNotes::release_finished() {
  release_thread_.stop_and_join();
  // A release still running is stopped and joined first, and the new one scans the folder again.
  // The path is captured by value, so the thread does not reach into this object.
  release_thread_.start("restore_release", [app_dir = app_dir_](const common::StopEvent& stop) {
    KeptVersions::release_finished(app_dir, &stop);
  });
}

}  // namespace zelo::session
