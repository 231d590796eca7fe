#pragma once
// What every restore shares: the note in the application folder that lets
// the next start finish or undo a restore a crash cut short, the file work
// done under that note, the release of the versions a finished restore
// kept (on its own owned thread), and whether a restore runs now.
//
// Threads: run() on a restore's worker; the rest on the UI thread.
// close() joins the release thread.
#include <QString>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "core/common/owned_thread.h"
#include "core/common/stop_event.h"
#include "core/session/chat_owner.h"
#include "core/session/kept_versions.h"
#include "core/session/project_restore.h"
#include "core/session/restore_journal.h"
#include "core/session/session_writer.h"

namespace zelo::session {

// What one restore did, from its worker to its UI step.
struct RestoreRun {
  RestoreReport report;
  // The note written before the first file changed (when `noted`), and the
  // note of an earlier restore of the project it replaced.
  RestoreJournalEntry note;
  bool noted = false;
  std::optional<RestoreJournalEntry> previous;
};

// Whether two paths name one folder (as written or resolved).
bool same_project_folder(const QString& a, const QString& b);
// The folders of kept versions a note names that still exist.
std::vector<KeptVersions> kept_versions_of(const QString& app_dir, const RestoreJournalEntry& note);
// Whether a restore the note names changed any file yet (it listed its
// steps first).
bool kept_versions_have_steps(const std::vector<KeptVersions>& kept);
// Takes the turn lock off the UI thread, waiting at most `wait` (polled, so
// that the owner's stop ends the wait); an unlocked result, with `refused`
// set, when it could not be had. Without a lock there is nothing to wait
// for.
std::unique_lock<std::mutex> wait_for_turn_lock(std::mutex* lock, std::chrono::milliseconds wait,
                                                const common::StopEvent& stop, bool& refused);

class RestoreNotes {
 public:
  RestoreNotes(QString app_dir, RestoreJournal& journal, SessionWriter& writer, ChatOwner& chat);
  ~RestoreNotes();
  RestoreNotes(const RestoreNotes&) = delete;
  RestoreNotes& operator=(const RestoreNotes&) = delete;

  const QString& app_dir() const { return app_dir_; }
  RestoreJournal& journal() { return journal_; }

  // A restore runs (UI thread). While it does, the chat owner is in its
  // Restoring state.
  bool running() const { return running_; }
  void set_running(bool running);
  // The start-up restore is looked for or offered: the chat owner is in
  // its RestoreOffered state.
  void hold_chat(bool held);
  // The chat's owner, which a restore's outcome cuts the chat through.
  ChatOwner& chat() { return chat_; }

  // Free-space probe and fault seam of the restores' file work (tests).
  const RestoreOptions& options() const { return options_; }
  void set_options(RestoreOptions options) { options_ = std::move(options); }

  // The file work of a restore (worker, under the turn lock): noted before
  // any project file changes, all or nothing (project_restore.h).
  RestoreRun run(const RestoreRequest& request, const RestoreJournalEntry& note);
  // On the UI thread once a restore's outcome is shown (and a done one's
  // chat cut): the note goes, stays or comes back, and the versions a done
  // restore kept are released.
  void settle(const RestoreRun& run);
  // Releases the kept versions marked done, on the release thread.
  void release_finished();
  void close();

 private:
  QString app_dir_;
  RestoreJournal& journal_;
  SessionWriter& writer_;
  ChatOwner& chat_;
  RestoreOptions options_;
  bool running_ = false;
  bool chat_held_ = false;
  // Releases the versions a completed restore kept.
  common::OwnedThread release_thread_;
};

}  // namespace zelo::session
