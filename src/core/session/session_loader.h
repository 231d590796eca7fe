#pragma once
// The reads of stored sessions that make the chat in memory a project's:
// the start-up load (the restore note a crash may have left, the global
// record, the start-up prune, the last project's file) and the stored chat
// of a project being opened.
//
// The files are read and normalised on one owned loader thread, never on
// the UI thread (a project's file may hold a chat of a hundred megabytes),
// at background priority (the start-up load and a project being opened)
// so that the transcript's fill gets a core first, and applied on the UI
// thread: the global record as soon as it is read
// (the project's root, the dividers and the reveal), the project's chat
// and editor state once its file is read, then the start-up restore offers
// and the window's load_finished(). While a stored chat is read the chat
// owner holds its reading state (the saves wait for it), and what was read
// becomes the chat with what was appended meanwhile after it. close() ends
// a read between two values of the file, drops the save it held and joins
// the thread.
//
// The copy that holds the application folder also takes in, with a
// project's file, the chats other copies kept in files of their own while
// they could not write it (SessionFiles::kept_paths): their entries the
// stored chat lacks follow it as another conversation, the project's file
// is written with them, and then those files go.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/owned_thread.h"
#include "core/common/stop_event.h"
#include "core/session/app_folder_hold.h"
#include "core/session/chat_owner.h"
#include "core/session/chat_replay.h"
#include "core/session/restore_journal.h"
#include "core/session/session_files.h"
#include "core/session/session_saver.h"
#include "core/session/session_window_port.h"
#include "core/session/snapshot_pruning.h"
#include "core/session/startup_restore.h"

namespace zelo::session {

class SessionLoader {
 public:
  using ProjectChatDone = std::function<void(std::optional<ReadChat>)>;

  SessionLoader(SessionWindowPort& window, const SessionFiles& files, const RestoreJournal& journal, ChatOwner& owner,
                AppFolderHold& folder, SessionSaver& saver, SnapshotPruning& pruning, StartupRestore& startup_restore);
  ~SessionLoader();
  SessionLoader(const SessionLoader&) = delete;
  SessionLoader& operator=(const SessionLoader&) = delete;

  // Once, on the UI thread (the chat owner decided it).
  void load_session();
  // The stored chat of a project being opened (see SessionManager).
  void load_project_chat(const QString& root, ProjectChatDone done);
  void close();

 private:
  struct LoadedGlobal;
  struct StartupRead;
  struct ProjectRead;
  void load_failed(const QString& error);
  // Loader thread: a project's file, its chat normalised (and written back
  // when normalising changed it) and taken out of the record. Nothing is
  // written back without the folder's lock (`write_back`).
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
  // The maximise request (unless a stored geometry skips it) and the
  // start-up project dialog of the start-up load.
  void schedule_startup_presentation(bool geometry_restored);
  // The open file, todo list, cursor and scroll of a project file.
  void restore_editor_state(const ordered_json& project_file);
  void restore_dividers(const ordered_json& dividers);
  void schedule_reveal(int kind, const ordered_json& dividers);

  // The read of a project's chat ends (applied or dropped).
  void end_project_read();

  SessionWindowPort& window_;
  const SessionFiles& files_;
  const RestoreJournal& journal_;
  ChatOwner& owner_;
  AppFolderHold& folder_;
  SessionSaver& saver_;
  SnapshotPruning& pruning_;
  StartupRestore& startup_restore_;
  std::shared_ptr<bool> alive_;
  // The read that posted a result is still the one wanted (UI thread).
  uint64_t generation_ = 0;
  // What the start-up load keeps between its two steps on the UI thread.
  std::unique_ptr<LoadedGlobal> startup_global_;
  // The chat's length when the read began: what was appended after it
  // stays after what was read.
  size_t appended_from_ = 0;
  common::OwnedThread thread_;
};

}  // namespace zelo::session
