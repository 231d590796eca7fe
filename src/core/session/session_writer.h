#pragma once
// The one writer of the session files: saves asked from any thread are
// written by one owned worker thread, in order, never two at once.
//
// A save is a pair of writes (the global record, then the project's file).
// While a save waits, a newer save of the same project replaces it; a save of
// another project queues behind it, so a project switch never drops the old
// project's chat. The global record written is always the newest submitted.
//
// The project's chat may be spliced into the stored list: when the chat in
// memory is one conversation loaded from the file, its place in the stored
// list is found by its message keys at write time and replaced, so every
// other conversation stays in the file.
//
// A file is written only when what it would hold differs from what this
// copy last read from it or wrote to it (note_stored() and every write
// record that), so closing with an unchanged chat of a hundred megabytes
// writes nothing. A project's file is never written over when it changed
// on disk since then (another copy of the application wrote it): the chat
// stored there stays, and this copy's entries that it lacks follow it as
// another conversation (a new-chat marker, then those entries). Its later
// saves keep that order until the chat in memory holds the other chat too;
// the kept-beside sink tells the caller, which merges it into memory.
//
// Failures go to the failure sink (called on the writer thread, after the
// lock is released). close() writes what is pending and joins the thread;
// a save submitted after that is written on the caller's thread.
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/common/owned_thread.h"
#include "core/common/result.h"
#include "core/session/chat_message.h"
#include "core/session/stored_chat_ids.h"
#include "core/session/stored_identity.h"

namespace zelo::session {

using ordered_json = nlohmann::ordered_json;

struct ProjectSessionWrite {
  // The hashed file, always the one written.
  QString path;
  // The file the stored chat is read from for a splice (the hashed one, else
  // the legacy one).
  QString read_path;
  // The record, its `chat_messages` the chat in memory (or `chat`).
  ordered_json record;
  // The chat in memory, made into the record's `chat_messages` by the
  // writer on its own thread: a chat of many megabytes costs the thread
  // that asked for the save nothing but the copy (its texts are shared).
  std::optional<std::vector<ChatMessage>> chat;
  // The message keys of the conversation loaded into the chat; nothing: the
  // chat in memory is the whole stored chat.
  std::optional<QStringList> splice_keys;
};

struct SessionSave {
  QString global_path;
  ordered_json global;
  std::optional<ProjectSessionWrite> project;
};

// The stored list with the entries whose keys are in `keys` (one range,
// from the first such entry to the last) replaced by `chat`; with none of
// them found the chat is added at the end. Entries keep their members.
ordered_json splice_chat_messages(const ordered_json& stored, const ordered_json& chat, const QStringList& keys);

// What this copy knows one session file holds: as it read or wrote it.
struct StoredCopy {
  StoredIdentity identity;
  // The record without `chat_messages` (the whole record of the global file).
  ordered_json record;
  std::vector<ChatMessage> chat;
  std::optional<QStringList> splice_keys;
  // Another copy's chat found in the file, kept ahead of this copy's
  // entries, after `marker`, until the chat in memory holds it.
  std::vector<ChatMessage> others;
  std::optional<ChatMessage> marker;
};

// The chat a project's file holds: `mine` after the other copy's chat
// `others` as another conversation (the marker, then the entries of
// `mine` that `others` lacks, by key); `others` alone when `mine` adds
// nothing. When `mine` already holds every entry of `others` it is the
// chat as it is.
std::vector<ChatMessage> chat_kept_beside(const std::vector<ChatMessage>& others, const ChatMessage& marker,
                                          const std::vector<ChatMessage>& mine);

class SessionWriter {
 public:
  using FailureSink = std::function<void(const QString& error)>;
  // A project's file had changed on disk: `others` is the chat found there,
  // which the file now holds ahead of `marker` and this copy's entries.
  using KeptBesideSink =
      std::function<void(const QString& path, const std::vector<ChatMessage>& others, const ChatMessage& marker)>;
  explicit SessionWriter(FailureSink on_failure, KeptBesideSink on_kept_beside = nullptr);
  ~SessionWriter();
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  void submit(SessionSave save);
  // Waits until every save submitted before the call is written.
  void flush();
  // Writes what is pending and joins the thread.
  void close();

  // What this copy read from a file (any thread; the caller reads it
  // while no save of that file is written).
  void note_stored(const QString& path, StoredCopy copy);
  // This copy rewrote a file it had read (`before`: the file as it found
  // it): when that was the file it knew, it knows the new one.
  void renew_identity(const QString& path, const StoredIdentity& before, const StoredIdentity& after);
  // What this copy knows of a file (tests).
  std::optional<StoredCopy> stored(const QString& path) const;
  // How many saves wrote a project's file (a chat changed by this copy);
  // a load writing back the normal form of what it read is not one. Any
  // thread.
  uint64_t project_writes() const { return project_writes_.load(); }
  // The snapshot ids of the project files this copy wrote (each with the
  // identity of the file it put in place), which the prune adds to with
  // what it reads.
  StoredChatIds& chat_ids() { return chat_ids_; }

 private:
  void run(const common::StopEvent& stop);
  common::Result<void> write_save(const SessionSave& save);
  common::Result<void> write_project(const ProjectSessionWrite& write);

  FailureSink on_failure_;
  KeptBesideSink on_kept_beside_;
  // Written only by the thread that writes (or by the loaders while no
  // write runs), read by both: its own lock.
  mutable std::mutex stored_mutex_;
  std::map<QString, StoredCopy> stored_;
  std::atomic<uint64_t> project_writes_{0};
  StoredChatIds chat_ids_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SessionSave> pending_;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  uint64_t submitted_ = 0;
  uint64_t written_ = 0;
  common::OwnedThread thread_;
};

}  // namespace zelo::session
