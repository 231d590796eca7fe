#pragma once
// The window's sessions, behind one facade: the start-up load, the saves, a
// project's stored chat, the Chat History dialog's list, load and delete,
// the snapshots and the restores. The window and the rest of the
// application talk to this class only; it is made of parts, each with one
// job, its own state and, where it reads or writes files, its own owned
// thread, which reach the window only through SessionWindowPort:
// - ChatOwner: the chat's one owner. Its one state and one table decide
//   every change of the chat (applied now, waiting, or refused with a
//   line), and every change the session makes to the chat is its;
// - AppFolderHold: whether this copy holds the application folder, and
//   what the window is told of it;
// - SessionSaver: the saves, made into records on the UI thread and
//   written by the one writer thread (SessionWriter), which knows what each
//   file holds and keeps another copy's chat in the file;
// - SnapshotPruning: the snapshots this copy stores and the prune;
// - RestoreNotes: the note and file work every restore shares, and the
//   release of kept versions (its thread);
// - MessageRestore: the restore to a message (its thread);
// - StartupRestore: the restores a start offers (its thread);
// - StoredChatReader: the Chat History dialog's reads (the history thread);
// - SessionLoader: the start-up load and a project's stored chat (the
//   loader thread).
// Each part is built after the parts it uses and gets no callback into a
// part built after it.
//
// Threads: built, loaded and asked for the dialog's operations on the UI
// thread. request_save() may be called from any thread: the request is
// posted to the UI thread, which reads the window's state and a copy of the
// chat there, and hands both to the one writer thread, so saves are
// serialised and widgets are only read on the UI thread. A failed save
// writes two error lines and keeps the chat; close() joins every part's
// thread and writes what is pending.
//
// Stored files are read on the loader and history threads, never on the UI
// thread (a project's file may hold a chat of a hundred megabytes). While
// a stored chat is being read (reading()), the chat in memory is not the
// project's yet: a save asked for meanwhile waits until the read has been
// applied, and is dropped when it never is (close() during the read), so
// the stored file is never written over with a chat that was not loaded;
// the prune and the restores wait likewise.
//
// Stored files are never trusted: see session_files.h; a snapshot id from a
// file only becomes a path in the snapshot store when it has the UUID form.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/config/app_folder_claim.h"
#include "core/session/app_folder_hold.h"
#include "core/session/chat_owner.h"
#include "core/session/created_paths.h"
#include "core/session/message_restore.h"
#include "core/session/project_restore.h"
#include "core/session/restore_journal.h"
#include "core/session/restore_notes.h"
#include "core/session/session_files.h"
#include "core/session/session_loader.h"
#include "core/session/session_saver.h"
#include "core/session/session_window_port.h"
#include "core/session/snapshot_pruning.h"
#include "core/session/startup_restore.h"
#include "core/session/stored_chat_reader.h"

namespace zelo::session {

class SessionManager {
 public:
  // Posts one chat line to the UI thread (any thread).
  using LinePoster = MessageRestore::LinePoster;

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
  bool reading() const { return owner_.reading(); }
  // The chat owner's state now, and what its table says of a change in it.
  ChatState chat_state() const { return owner_.state(); }
  ChatDecision ask(ChatChange change) const { return owner_.ask(change); }
  // A road of the window hands its change to the chat's owner: `apply` runs
  // now, once the state that holds it ends, or never (refused); a change
  // that waits or is refused is told with its line (UI thread).
  ChatDecision submit(ChatChange change, std::function<void()> apply) { return owner_.submit(change, std::move(apply)); }
  // A turn has settled (its last post ran): the changes that waited for it
  // are decided again.
  void turn_over() { owner_.turn_over(); }
  // The door a turn's messages pass into the chat (the window's history
  // asks it before each append; any thread).
  std::shared_ptr<const ChatDoor> chat_door() const { return owner_.door(); }
  // Why the chat of the open project is on disk nowhere after the saves
  // asked so far (its file and this window's own file could not be
  // written); nothing when it is stored, or there is no project. Waits for
  // the queued writes.
  std::optional<QString> chat_not_stored();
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
  using ProjectChatDone = SessionLoader::ProjectChatDone;
  void load_project_chat(const QString& root, ProjectChatDone done);

  // --- the Chat History dialog (UI thread) ---
  // The project's stored file is read on the history thread (after the chat
  // in memory was saved into it); `done` gets the listing on the UI thread.
  // A newer request drops an older one; close() too. Saves asked for while
  // the file is read wait for it (the read may write the normalised list
  // back), and close() still makes them.
  using ListingDone = StoredChatReader::ListingDone;
  void list_history(ListingDone done);
  // Makes a conversation the chat: Apply when it did, Refuse when the
  // chat's owner refused it (told); the reason on failure ("Chat thread is
  // empty or invalid."). `normalised`: the messages are a listing's
  // (HistoryListing::normalised) and are taken as they are.
  // The conversation is taken as it is now (found by its keys in the chat
  // in memory, with what landed in it since the listing); a listing that
  // went stale (entries of the conversation were taken out of the chat
  // since) is refused with a line, `*stale` set: the list is to be opened
  // again.
  common::Result<ChatVerdict> load_thread(const std::vector<ChatMessage>& messages, bool normalised = false,
                                          bool* stale = nullptr);
  // Edit > Undo's drop of the chat's last exchange (and an applied
  // change's undo button), decided by the chat's owner: applied, the last
  // request and its reply leave the chat as it is now (in one step with the
  // turn's appends) and the session is saved; refused, and told why, while
  // a reply is on its way, a stored chat is read, a deletion reads or a
  // restore runs. True when the chat held an exchange and it was dropped.
  bool drop_last_exchange();
  // Removes a listed conversation from the stored list (read on the
  // history thread), found there by the keys of its listed entries and
  // removed whole (what was added to it since the listing too; Stale when
  // no one stored conversation holds them): the entries that go are known
  // by their keys, and the
  // chat in memory as it is when the read is over loses them (a loaded
  // conversation stays the chat unless it is the one that went); then it
  // is saved. Decided by the chat's owner (Refused: told).
  using DeleteDone = StoredChatReader::DeleteDone;
  void delete_thread(const QSet<QString>& keys, DeleteDone done);

  // The window closes: a deletion the user confirmed whose read is still
  // under way is finished before the close's save. Its read is awaited (at
  // most `limit`, a stop signal's share of its time; none: until it is
  // over, as a read of the stored file is bounded) and the deletion is
  // applied and saved as when its answer comes, its `done` told (a failed
  // read too). A read not over in time is stopped and nothing of it is
  // applied: the stored file keeps the conversation, and the log and
  // `done` say so. What became of it; nothing when none was under way.
  std::optional<DeleteThreadOutcome> finish_deletion(std::optional<std::chrono::milliseconds> limit) {
    return reader_.finish_deletion(limit);
  }
  // Runs on the history thread before each read of the stored file (tests).
  void set_history_read_hook(std::function<void(const common::StopEvent&)> hook) {
    reader_.set_read_hook(std::move(hook));
  }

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
  // What each snapshot captured is told to `baseline` (SnapshotPruning).
  void set_file_baseline(std::shared_ptr<workspace::TurnFileBaseline> baseline) {
    pruning_.set_file_baseline(std::move(baseline));
  }
  bool restore_running() const { return notes_.running(); }
  // Free-space probe and fault seam of the restores' file work (tests).
  void set_restore_options(RestoreOptions options);
  // Whether this copy holds the application folder (its one-copy lock);
  // without it no session file is written and no snapshot pruned, and the
  // window is told so once (UI thread). None: the folder is this one's.
  void set_folder_claim(std::shared_ptr<config::AppFolderClaim> claim);

  // The start-up choice or restore is running (tests).
  bool startup_restore_running() const { return startup_restore_.running(); }

  // The keys of the loaded conversation whose place in the stored list the
  // next save keeps (tests).
  const std::optional<QStringList>& splice_keys() const { return owner_.loaded_keys(); }

 private:
  bool on_ui_thread() const { return saver_.on_ui_thread(); }

  SessionWindowPort& window_;
  SessionFiles files_;
  RestoreJournal journal_;
  // The parts, each built after the ones it uses (and closed before them).
  ChatOwner owner_;
  AppFolderHold folder_;
  SessionSaver saver_;
  SnapshotPruning pruning_;
  RestoreNotes notes_;
  MessageRestore message_restore_;
  StartupRestore startup_restore_;
  StoredChatReader reader_;
  SessionLoader loader_;
};

}  // namespace zelo::session
