#pragma once
// The chat's owner among the sessions' parts: it saves the window's state
// and chat through the one writer, and holds the saves while something
// else decides what the chat in memory is.
//
// - While a stored chat is read (the start-up load, a project being
//   opened: begin_read()), the chat in memory is not the project's yet: a
//   save asked for meanwhile is made once the read has been applied
//   (end_read()), and dropped when it never is (drop_read_save()).
// - While the Chat History dialog reads the stored file (hold_saves()),
//   saves are made of the state of their moment and written once the read
//   is over (release_held_saves()): the read may write the normalised list
//   back.
// - It keeps the keys of a conversation loaded from the history, whose
//   place in the stored list the next save keeps.
// - It holds the application folder's claim: without it no session file
//   is written, and the window is told so once.
//
// Threads: built and used on the UI thread; request_save() from any thread
// (posted to the UI thread). The writer's thread is owned by SessionWriter
// and joined by close().
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/app_folder_claim.h"
#include "core/session/session_files.h"
#include "core/session/session_window_port.h"
#include "core/session/session_writer.h"

namespace zelo::session {

// Runs one step of a session load or save; what it throws is logged and
// the next step goes on.
void guarded_session_step(const char* what, const std::function<void()>& step);

class SessionSaver {
 public:
  SessionSaver(SessionWindowPort& window, const SessionFiles& files);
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

  // --- a stored chat being read ---
  bool reading() const { return reading_; }
  void begin_read() { reading_ = true; }
  // The chat is the project's again (the read was applied or dropped);
  // the save asked for meanwhile follows with end_read().
  void stop_reading() { reading_ = false; }
  void end_read();
  // The read was ended before it was applied: its held save is dropped.
  void drop_read_save() { save_after_read_ = false; }

  // --- the history dialog's read ---
  void hold_saves() { holding_saves_ = true; }
  bool saves_held() const { return holding_saves_; }
  void release_held_saves();

  // The keys of the conversation loaded into the chat (nothing: the chat is
  // the whole stored chat).
  const std::optional<QStringList>& splice_keys() const { return splice_keys_; }
  void set_splice_keys(std::optional<QStringList> keys) { splice_keys_ = std::move(keys); }

  // --- the application folder ---
  void set_folder_claim(std::shared_ptr<config::AppFolderClaim> claim);
  // True when this copy holds the application folder; otherwise tells the
  // window (once until it does) that nothing shared is written.
  bool folder_held();
  // The lines about the folder's lock wait until release_folder_notices()
  // (the start-up load puts the stored chat into the transcript first).
  void hold_folder_notices() { hold_folder_notices_ = true; }
  void release_folder_notices();

 private:
  // The writer found the project's file changed by another copy and kept
  // its chat ahead of this one's: the chat in memory takes the same shape
  // (what was appended meanwhile stays) and the window says so.
  void keep_beside_other_chat(const QString& path, const std::vector<ChatMessage>& others, const ChatMessage& marker);
  void tell_about_folder(const QString& text, const QString& tag);
  void save_failed(const QString& error);
  std::optional<QString> relative_current_file(const QString& root, const QString& file) const;

  SessionWindowPort& window_;
  const SessionFiles& files_;
  std::thread::id ui_thread_;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<SessionWriter> writer_;
  std::optional<QStringList> splice_keys_;
  bool reading_ = false;
  // A save was asked for while a stored chat was being read.
  bool save_after_read_ = false;
  // The saves asked for while the dialog's read ran, each of the state of
  // its moment (the chat in memory is the project's).
  bool holding_saves_ = false;
  std::vector<SessionSave> held_saves_;
  std::shared_ptr<config::AppFolderClaim> folder_claim_;
  // The window was told that this copy does not hold the folder.
  bool told_folder_not_held_ = false;
  bool hold_folder_notices_ = false;
  std::vector<std::pair<QString, QString>> held_folder_notices_;
};

}  // namespace zelo::session
