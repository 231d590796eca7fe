#pragma once
// The saves: what the window's state and chat are now, made into a save
// and handed to the one writer (SessionWriter, owned here), when the chat
// may be written.
//
// - While a stored chat is read into the chat (the chat owner's reading()),
//   the chat in memory is not the project's yet: a save asked for
//   meanwhile is made once the read has been applied (save_after_read()),
//   and dropped when it never is (drop_save_after_read()).
// - While the Chat History dialog reads the stored file (hold_saves()),
//   saves are made of the state of their moment and written once the read
//   is over (release_held_saves()): the read may write the normalised list
//   back.
// - The chat owner says what the chat in memory is of the stored list
//   (a loaded conversation's keys, keys a deletion took out, the other
//   copies' chats it took in); each save carries it.
// - A copy that does not hold the application folder writes its chat into
//   a file of its own instead (the next load takes it in).
//
// Threads: built and used on the UI thread; request_save() from any thread
// (posted to the UI thread). The writer's thread is owned by SessionWriter
// and joined by close().
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/session/app_folder_hold.h"
#include "core/session/chat_owner.h"
#include "core/session/session_files.h"
#include "core/session/session_window_port.h"
#include "core/session/session_writer.h"

namespace zelo::session {

// Runs one step of a session load or save; what it throws is logged and
// the next step goes on.
void guarded_session_step(const char* what, const std::function<void()>& step);

class SessionSaver {
 public:
  SessionSaver(SessionWindowPort& window, const SessionFiles& files, ChatOwner& owner, AppFolderHold& folder);
  ~SessionSaver();
  SessionSaver(const SessionSaver&) = delete;
  SessionSaver& operator=(const SessionSaver&) = delete;

  SessionWriter& writer() { return *writer_; }
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // Any thread.
  void request_save();
  // UI thread: reads the state now and queues the write.
  void save_now();
  // Joins the writer once what is pending is written.
  void close();

  // --- a stored chat read into the chat ---
  // The read was applied: the save asked for meanwhile follows.
  void save_after_read();
  // The read was ended before it was applied: its held save is dropped.
  void drop_save_after_read() { save_after_read_ = false; }

  // --- the history dialog's read ---
  void hold_saves() { holding_saves_ = true; }
  bool saves_held() const { return holding_saves_; }
  void release_held_saves();

 private:
  void save_failed(const QString& error);
  std::optional<QString> relative_current_file(const QString& root, const QString& file) const;

  SessionWindowPort& window_;
  const SessionFiles& files_;
  ChatOwner& owner_;
  AppFolderHold& folder_;
  std::thread::id ui_thread_;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<SessionWriter> writer_;
  // A save was asked for while a stored chat was being read.
  bool save_after_read_ = false;
  // The saves asked for while the dialog's read ran, each of the state of
  // its moment (the chat in memory is the project's).
  bool holding_saves_ = false;
  std::vector<SessionSave> held_saves_;
};

}  // namespace zelo::session
