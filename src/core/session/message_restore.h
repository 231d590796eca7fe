#pragma once
// The restore button of a user line: sets the project's files and the chat
// back to the moment before that message (its snapshot, or without any
// the files known to be created after it). When its own snapshot cannot
// serve, the nearest earlier one is used only after the user, told which
// message and moment it goes back to, agrees. A running turn is stopped
// first and the restore waits for its lock off the UI thread; when the
// wait times out nothing changes. All or nothing for the chat: it is cut
// only when every file was written and removed.
//
// Threads: begin() on the UI thread (the caller's gates passed); the
// snapshots are read and the files written on the one owned restore
// thread, and the outcome is shown on the UI thread. close() joins it.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/owned_thread.h"
#include "core/session/created_paths.h"
#include "core/session/restore_notes.h"
#include "core/session/session_window_port.h"

namespace zelo::session {

struct RestorePlan;
struct RestoreOutcome;

class MessageRestore {
 public:
  // Posts one chat line to the UI thread (any thread).
  using LinePoster = std::function<void(const QString& text, const QString& tag)>;

  MessageRestore(SessionWindowPort& window, RestoreNotes& notes, QString snapshots_dir);
  ~MessageRestore();
  MessageRestore(const MessageRestore&) = delete;
  MessageRestore& operator=(const MessageRestore&) = delete;

  // The restore to a message after its confirmation; `agreed`: an older
  // snapshot the user already agreed to.
  void begin(const QString& message_key, const std::optional<QString>& agreed);
  // The record of files the reply executor's writes created (null: none).
  void set_created_files_record(std::shared_ptr<const CreatedFilesRecord> record);
  void close();

 private:
  // The file work (worker), then the outcome on the UI thread.
  void run(const std::shared_ptr<RestorePlan>& plan, const common::StopEvent& stop);
  void finish(RestorePlan& plan, const RestoreOutcome& outcome);
  LinePoster line_poster();

  SessionWindowPort& window_;
  RestoreNotes& notes_;
  QString snapshots_dir_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<const CreatedFilesRecord> created_files_ = std::make_shared<NullCreatedFilesRecord>();
  common::OwnedThread thread_;
};

}  // namespace zelo::session
