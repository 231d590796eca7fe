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
// Failures go to the failure sink (called on the writer thread, after the
// lock is released). close() writes what is pending and joins the thread;
// a save submitted after that is written on the caller's thread.
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/common/owned_thread.h"
#include "core/common/result.h"
#include "core/session/chat_message.h"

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

// Writes one save now on the calling thread.
common::Result<void> write_session_save(const SessionSave& save);

class SessionWriter {
 public:
  using FailureSink = std::function<void(const QString& error)>;
  explicit SessionWriter(FailureSink on_failure);
  ~SessionWriter();
  SessionWriter(const SessionWriter&) = delete;
  SessionWriter& operator=(const SessionWriter&) = delete;

  void submit(SessionSave save);
  // Waits until every save submitted before the call is written.
  void flush();
  // Writes what is pending and joins the thread.
  void close();

 private:
  void run(const common::StopEvent& stop);

  FailureSink on_failure_;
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
