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
// Stored files are read on one owned loader thread, never on the UI thread
// (a project's file may hold a chat of a hundred megabytes): the start-up
// load and the stored chat of a project being opened are read and
// normalised there and handed to the UI thread as a whole. While a stored
// chat is being read (reading()), the chat in memory is not the project's
// yet: a save asked for meanwhile waits until the read has been applied,
// and is dropped when it never is (close() during the read), so the stored
// file is never written over with a chat that was not loaded; the prune and
// the restores wait likewise. close() ends a read between two values of the
// file and joins the thread.
//
// Stored files are never trusted: see session_files.h; a snapshot id from a
// file only becomes a path in the snapshot store when it has the UUID form.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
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
  // The cards are of the project's file, normalised with their user ids
  // numbered within each conversation: ready to be loaded as they are.
  bool normalised = false;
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

  // Once, on the UI thread, 500 ms after the window is built. The files are
  // read on the loader thread; the global record is applied as soon as it
  // is read (the project's root, the dividers and the reveal), the
  // project's chat and editor state once its file is read; then the
  // window's load_finished() follows.
  void load_session();
  // A stored chat is being read (the start-up load, or a project being
  // opened): nothing may act on the chat in memory yet.
  bool reading() const { return reading_; }
  // Why the chat in memory may not be changed by a road that replaces or
  // cuts it now (nothing: it may): a stored chat is being read, a restore
  // runs or is offered, or a deletion read the stored list and will land
  // on the chat. The roads that would replace or cut it (a deletion, a
  // restore) are refused with the reason; appends (a send, a turn's
  // messages) go on and a deletion lands on them.
  std::optional<QString> chat_held() const;
  // Any thread.
  void request_save();
  // UI thread: reads the state now and queues the write.
  void save_now();
  // Waits for the queued writes.
  void flush();
  // Writes what is pending and joins the writer (the window's close).
  void close();

  // The stored chat of a project being opened, read and normalised on the
  // loader thread. `done` runs on the UI thread with the chat (nothing when
  // the project has none or its file cannot be read), after the project's
  // open file, todo list, cursor and scroll were restored; the caller makes
  // the chat in memory that project's whole chat. A newer read, or the
  // project no longer being the open one when the file has been read, drops
  // this one (`done` never runs); close() too.
  using ProjectChatDone = std::function<void(std::optional<std::vector<ChatMessage>>)>;
  void load_project_chat(const QString& root, ProjectChatDone done);

  // --- the Chat History dialog (UI thread) ---
  // The project's stored file is read on the history thread (after the chat
  // in memory was saved into it); `done` gets the listing on the UI thread.
  // A newer request drops an older one; close() too. Saves asked for while
  // the file is read wait for it (the read may write the normalised list
  // back), and close() still makes them.
  using ListingDone = std::function<void(HistoryListing)>;
  void list_history(ListingDone done);
  // Makes a conversation the chat; the reason on failure ("Chat thread is
  // empty or invalid."). `normalised`: the messages are a listing's
  // (HistoryListing::normalised) and are taken as they are.
  common::Result<void> load_thread(const std::vector<ChatMessage>& messages, bool normalised = false);
  // Removes a conversation's range from the stored list (read on the
  // history thread): the entries that go are known by their keys, and the
  // chat in memory as it is when the read is over loses them (with a
  // loaded conversation, the rest of the stored list is put around it);
  // then it is saved. Refused while chat_held().
  using DeleteDone = std::function<void(DeleteThreadOutcome)>;
  void delete_thread(size_t start_idx, size_t end_idx, DeleteDone done);

  // --- snapshots ---
  // Any thread: captures the project; its id, or why it could not be
  // stored (logged).
  common::Result<QString> store_project_snapshot_checked();
  // The same without the reason.
  std::optional<QString> store_project_snapshot();
  // Deletes snapshot files no chat refers to ("startup" or "exit"); nothing
  // while a session file cannot be read, or on the UI thread while a stored
  // chat is being read, or while this copy does not hold the application
  // folder. `stop` ends it before anything is deleted.
  void prune_orphan_snapshots(const QString& source, const common::StopEvent* stop = nullptr);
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
  struct StartupRead;
  struct ProjectRead;
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // The writer found the project's file changed by another copy and kept
  // its chat ahead of this one's: the chat in memory takes the same shape
  // (what was appended meanwhile stays) and the window says so.
  void keep_beside_other_chat(const QString& path, const std::vector<ChatMessage>& others, const ChatMessage& marker);
  // True when this copy holds the application folder; otherwise tells the
  // window (once until it does) that nothing shared is written.
  bool folder_held();
  // A line about the folder's lock, written once the step in hand is over
  // (held back while the start-up load runs).
  void tell_about_folder(const QString& text, const QString& tag);
  // The end of the start-up load: the lines held back are written (after
  // the stored chat, which the transcript shows first).
  void release_folder_notices();
  // The prune itself, once the folder is known to be held (the start-up
  // load's runs on the loader thread).
  void prune_unreferenced_snapshots(const QString& source, const common::StopEvent* stop);
  void save_failed(const QString& error);
  void load_failed(const QString& error);
  // Loader thread: a project's file, its chat normalised (and written back
  // when normalising changed it) and taken out of the record.
  // Nothing is written back without the folder's lock (`write_back`).
  ProjectRead read_project_file(const QString& root, const common::StopEvent& stop, bool write_back);
  // UI thread: the global record the loader read (the project's root, the
  // dividers and the reveal); false when it could not be read (the load
  // failed with its lines).
  bool apply_startup_global(StartupRead& read);
  // UI thread: the project's file (nothing: none was read) and the steps
  // that end the start-up load.
  void finish_startup_load(ProjectRead* project);
  // The project's chat, editor state and the restore offers of the start-up
  // load; true when a restore question was started (the terminal starts
  // once it is over).
  bool apply_startup_project(ProjectRead& read, LoadedGlobal& global);
  // The end of a read: a save asked for meanwhile is made now.
  void end_reading();
  // Runs `work` on the history thread with saves held, then `apply` on the
  // UI thread unless a newer request or close() came first.
  // The result of a project no longer open is dropped.
  template <class Work, class Apply>
  void run_history_read(const QString& root, Work work, Apply apply);
  void end_history_read();
  // The maximise request (unless a stored geometry skips it) and the
  // start-up project dialog of the start-up load.
  void schedule_startup_presentation(bool geometry_restored);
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
  bool hold_folder_notices_ = false;
  std::vector<std::pair<QString, QString>> held_folder_notices_;
  std::thread::id ui_thread_;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<SessionWriter> writer_;
  std::optional<QStringList> splice_keys_;
  // Reads the stored files (start-up load, a project being opened).
  common::OwnedThread loader_thread_;
  // The read that posted a result is still the one wanted (UI thread).
  uint64_t read_generation_ = 0;
  bool reading_ = false;
  // A save was asked for while a stored chat was being read.
  bool save_after_read_ = false;
  // What the start-up load keeps between its two steps on the UI thread.
  std::unique_ptr<LoadedGlobal> startup_global_;
  // Reads the stored file for the Chat History dialog.
  common::OwnedThread history_thread_;
  uint64_t history_generation_ = 0;
  bool history_reading_ = false;
  // The history thread reads the stored list for a deletion.
  bool deleting_ = false;
  // The todo list's sources of each conversation of the last listing, by
  // the key of its first message.
  std::map<QString, std::vector<ChatMessage>> listed_todo_sources_;
  // The saves asked for while the dialog's read ran, each of the state of
  // its moment (the chat in memory is the project's): written when the
  // read ends, or by close().
  std::vector<SessionSave> held_saves_;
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
