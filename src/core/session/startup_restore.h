#pragma once
// The restores a start offers: the newest snapshot of the loaded chat that
// reads and holds files (asked, then read back into the project), and a
// restore a crash cut short (finished, undone by putting back the versions
// it kept, or reported).
//
// Threads: asked on the UI thread by the start-up load; the snapshots are
// looked for and the files written on the one owned thread, and the
// questions and outcomes come back on the UI thread. close() joins it.
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/owned_thread.h"
#include "core/common/stop_event.h"
#include "core/session/chat_message.h"
#include "core/session/message_restore.h"
#include "core/session/project_snapshot.h"
#include "core/session/restore_journal.h"
#include "core/session/restore_notes.h"
#include "core/session/session_window_port.h"

namespace zelo::session {

class StartupRestore {
 public:
  StartupRestore(SessionWindowPort& window, RestoreNotes& notes, MessageRestore& message_restore,
                 QString snapshots_dir);
  ~StartupRestore();
  StartupRestore(const StartupRestore&) = delete;
  StartupRestore& operator=(const StartupRestore&) = delete;

  // The start-up snapshot is being looked for, or offered (UI thread).
  bool choice_pending() const { return choice_pending_; }
  // The choice or the restore is running (tests).
  bool running() const { return choice_pending_ || (thread_.running() && !thread_.finished()); }

  // A restore point the start-up offer may take: its snapshot file, or
  // nothing for a request whose point was never made, and its description.
  struct Candidate {
    std::optional<QString> path;
    QString described;
  };
  // The restore points of a chat, newest first (any thread: a chat of many
  // thousand requests costs a stat and a described moment each, so the
  // loader finds them on its own thread).
  static std::vector<Candidate> candidates_of(const std::vector<ChatMessage>& messages, const QString& snapshots_dir,
                                              const common::StopEvent* stop = nullptr);
  // Looks, on the worker, for the newest snapshot of the chat that reads
  // and holds files, then offers it on the UI thread; true when the choice
  // was started (the terminal starts once it is over).
  bool offer_snapshot(const std::vector<ChatMessage>& messages);
  bool offer_snapshot(std::vector<Candidate> candidates);
  // A restore note left by a crash: for the project being loaded, the user
  // is asked whether to finish it (true: the question was scheduled and the
  // terminal starts after it); otherwise it is reported. When it kept the
  // versions it replaced, "no" puts them back.
  bool offer_to_finish(const RestoreJournalEntry& note, const std::vector<ChatMessage>& messages);
  void report_interrupted(const std::optional<RestoreJournalEntry>& note);
  void close();

 private:
  // Reads the chosen start-up snapshot back into the project on the worker
  // (its index is read there when not given).
  void start(const QString& root, const QString& path, const QString& described, std::optional<SnapshotIndex> index);
  // Puts back the versions a restore cut short (or left incomplete) kept,
  // on the worker; the note goes once every file is back.
  void put_back(const RestoreJournalEntry& note);
  // The choice is looked for or asked: the chat is held meanwhile.
  void set_choice_pending(bool pending) {
    choice_pending_ = pending;
    notes_.hold_chat(pending);
  }

  SessionWindowPort& window_;
  RestoreNotes& notes_;
  MessageRestore& message_restore_;
  QString snapshots_dir_;
  std::shared_ptr<bool> alive_;
  bool choice_pending_ = false;
  common::OwnedThread thread_;
};

}  // namespace zelo::session
