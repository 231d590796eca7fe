#pragma once
// The window's sessions: the start-up load, the saves, a project's stored
// chat, and the Chat History dialog's list, load and delete.
//
// Threads: built, loaded and asked for the dialog's operations on the UI
// thread. request_save() may be called from any thread: the request is
// posted to the UI thread, which reads the window's state and a copy of the
// chat there, and hands both to the one writer thread (SessionWriter), so
// saves are serialised and widgets are only read on the UI thread. A failed
// save writes two error lines and keeps the chat; close() writes what is
// pending and joins the writer.
//
// Stored files are never trusted: see session_files.h; a snapshot id from a
// file only becomes a path in the snapshot store when it has the UUID form.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/config/app_folder_claim.h"
#include "core/session/chat_threads.h"
#include "core/session/created_paths.h"
#include "core/session/project_restore.h"
#include "core/session/project_snapshot.h"
#include "core/session/restore_journal.h"
#include "core/session/restore_points.h"
#include "core/session/session_files.h"
#include "core/session/session_window_port.h"
#include "core/session/session_writer.h"

namespace zelo::session {

// The Chat History dialog's list.
struct HistoryListing {
  enum class State {
    Threads,             // cards (of the project's file, or of the chat in memory)
    NoThreads,           // "No saved chats found."
    NoStoredChat,        // "No saved chats found for this project."
    ReadFailed,          // "Failed to read history: {error}"
    NoProject,           // "Open a project first."
  };
  State state = State::NoProject;
  // Without a project the cards are of the chat in memory (no Delete, no
  // time in the title).
  bool temporary = false;
  std::vector<ChatThread> threads;
  QString error;
};

// The result of deleting a conversation.
struct DeleteThreadOutcome {
  enum class Kind { Deleted, Warning, Error };
  Kind kind = Kind::Deleted;
  QString text;
};

struct RestorePlan;
struct RestoreOutcome;
struct RestoreRun;

class SessionManager {
 public:
  // Posts one chat line to the UI thread (any thread).
  using LinePoster = std::function<void(const QString& text, const QString& tag)>;

  SessionManager(SessionWindowPort& window, QString app_dir);
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  const SessionFiles& files() const { return files_; }

  // Once, on the UI thread, 500 ms after the window is built.
  void load_session();
  // Any thread.
  void request_save();
  // UI thread: reads the state now and queues the write.
  void save_now();
  // Waits for the queued writes.
  void flush();
  // Writes what is pending and joins the writer (the window's close).
  void close();

  // The stored chat of a project being opened (normalised); nothing when it
  // has none or it cannot be read. Its open file, todo list, cursor and
  // scroll are restored on the way. The chat in memory becomes that
  // project's whole chat.
  std::optional<std::vector<ChatMessage>> load_project_chat(const QString& root);

  // --- the Chat History dialog (UI thread) ---
  HistoryListing list_history();
  // Makes a conversation the chat; the reason on failure ("Chat thread is
  // empty or invalid.").
  common::Result<void> load_thread(const std::vector<ChatMessage>& messages);
  DeleteThreadOutcome delete_thread(size_t start_idx, size_t end_idx);

  // --- snapshots ---
  // Any thread: captures the project; its id, or why it could not be
  // stored (logged).
  common::Result<QString> store_project_snapshot_checked();
  // The same without the reason.
  std::optional<QString> store_project_snapshot();
  // Deletes snapshot files no chat refers to ("startup" or "exit"); nothing
  // while a session file cannot be read.
  void prune_orphan_snapshots(const QString& source);
  QString snapshots_dir() const;
  // The restore button of a user line: asks, then sets the project's files
  // and the chat back to the moment before that message (its snapshot, or
  // without any the files known to be created after it). When its own
  // snapshot cannot serve, the nearest earlier one is used only after the
  // user, told which message and moment it goes back to, agrees. A running
  // turn is stopped first and the restore waits for its lock off the UI
  // thread; when the wait times out nothing changes. All or nothing for the
  // chat: it is cut (and its later restore points left to the prune) only
  // when every file was written and removed; otherwise "Restore
  // incomplete" names the files and the chat stays. While the files are
  // written a note in the application folder (RestoreJournal) lets the next
  // start finish or report a restore that a crash cut short.
  void restore_to_message(const QString& message_key);
  // The record of files the reply executor's writes created (null: none).
  void set_created_files_record(std::shared_ptr<const CreatedFilesRecord> record);
  bool restore_running() const { return restore_running_; }
  // Free-space probe and fault seam of the restores' file work (tests).
  void set_restore_options(RestoreOptions options);
  // Whether this copy holds the application folder (its one-copy lock);
  // without it no session file is written and no snapshot pruned, and the
  // window is told so once (UI thread). None: the folder is this one's.
  void set_folder_claim(std::shared_ptr<config::AppFolderClaim> claim);

  // The start-up choice or restore is running (tests).
  bool startup_restore_running() const {
    return startup_choice_pending_ || (restore_thread_.running() && !restore_thread_.finished());
  }

  // The keys of the loaded conversation whose place in the stored list the
  // next save keeps (tests).
  const std::optional<QStringList>& splice_keys() const { return splice_keys_; }

 private:
  struct LoadedGlobal;
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // True when this copy holds the application folder; otherwise tells the
  // window (once until it does) that nothing shared is written.
  bool folder_held();
  void save_failed(const QString& error);
  void load_failed(const QString& error);
  // `interrupted`: a restore note left by a crash; taken (reset) when it is
  // of this project.
  void load_project(const QString& root, LoadedGlobal& global, bool& restore_pending,
                    std::optional<RestoreJournalEntry>& interrupted);
  // The open file, todo list, cursor and scroll of a project file.
  void restore_editor_state(const ordered_json& project_file);
  // Looks, on the worker, for the newest snapshot of the chat that reads
  // and holds files, then offers it on the UI thread; true when the choice
  // was started (the terminal starts once it is over).
  bool offer_startup_snapshot_restore(const std::vector<ChatMessage>& messages);
  // Reads the chosen start-up snapshot back into the project on the worker
  // (its index is read there when not given).
  void start_startup_restore(const QString& root, const QString& path, const QString& described,
                             std::optional<SnapshotIndex> index);
  // A restore note left by a crash: for the project being loaded, the user
  // is asked whether to finish it (true: the question was scheduled and the
  // terminal starts after it); otherwise it is reported. When it kept the
  // versions it replaced, "no" puts them back.
  bool offer_to_finish_restore(const RestoreJournalEntry& note, const std::vector<ChatMessage>& messages);
  // Puts back the versions a restore cut short (or left incomplete) kept,
  // on the worker; the note goes once every file is back.
  void put_back_interrupted_restore(const RestoreJournalEntry& note);
  // The file work of a restore (worker, under the turn lock): noted before
  // any project file changes, all or nothing (project_restore.h).
  RestoreRun run_noted_restore(const RestoreRequest& request, const RestoreJournalEntry& note);
  // On the UI thread once a restore's outcome is shown (and a done one's
  // chat cut): the note goes, stays or comes back, and the versions a done
  // restore kept are released.
  void settle_restore_note(const RestoreRun& run);
  void report_interrupted_restore(const std::optional<RestoreJournalEntry>& note);
  // The restore to a message after its confirmation; `agreed`: an older
  // snapshot the user already agreed to.
  void begin_message_restore(const QString& message_key, const std::optional<QString>& agreed);
  // The file work of a restore to a message (worker), then its outcome on
  // the UI thread.
  void run_message_restore(const std::shared_ptr<RestorePlan>& plan, const common::StopEvent& stop);
  void finish_message_restore(RestorePlan& plan, const RestoreOutcome& outcome);
  LinePoster line_poster();
  void restore_dividers(const ordered_json& dividers);
  void schedule_reveal(int kind, const ordered_json& dividers);
  std::optional<QString> relative_current_file(const QString& root, const QString& file) const;

  SessionWindowPort& window_;
  SessionFiles files_;
  RestoreJournal journal_;
  // When the sessions were built: a snapshot file made since that this
  // copy did not make is another copy's (one that ran without the lock,
  // whose chat names it but is stored nowhere), never this one's to prune.
  QDateTime started_;
  std::mutex own_snapshots_mutex_;
  std::set<QString> own_snapshots_;
  std::shared_ptr<config::AppFolderClaim> folder_claim_;
  // The window was told that this copy does not hold the folder.
  bool told_folder_not_held_ = false;
  std::thread::id ui_thread_;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<SessionWriter> writer_;
  std::optional<QStringList> splice_keys_;
  common::OwnedThread restore_thread_;
  common::OwnedThread message_restore_thread_;
  // Releases the versions a completed restore kept.
  common::OwnedThread release_thread_;
  RestoreOptions restore_options_;
  std::shared_ptr<const CreatedFilesRecord> created_files_ = std::make_shared<NullCreatedFilesRecord>();
  bool restore_running_ = false;
  // The start-up snapshot is being looked for, or offered (UI thread).
  bool startup_choice_pending_ = false;
  bool loaded_ = false;
};

}  // namespace zelo::session
