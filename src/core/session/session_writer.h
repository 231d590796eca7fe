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
// writes nothing. A project's file is never written over when another copy
// of the application changed what it holds since then: its bytes are
// compared with the digest of what this copy last read or wrote whenever
// the file's times or identity moved (a backup tool's touch, a change of
// mode or a new link move them and leave the bytes: the file is still this
// copy's). On a real change the chat stored there stays, and this copy's
// entries that it lacks follow it as another conversation (a new-chat
// marker, then those entries). The file keeps that order until a save
// says the chat in memory took the same shape (its marker is among the
// save's merged markers); the kept-beside sink tells the caller, whose
// chat owner applies it.
//
// A copy that may not write the project's file (it does not hold the
// application folder) writes its chat into a file of its own beside it
// (ProjectSessionWrite::kept_only), which the next load of the project by
// the copy that holds the folder takes in; once this copy writes the
// project's file itself, its own file goes. Whether the chat of the last
// project save is on disk somewhere is kept (chat_not_stored()).
//
// A project's file this copy knows is written from its own bytes
// (stored_chat_bytes.h): scanned through its descriptor, the new file made
// of its kept runs and the entries made JSON again, never held whole. Such
// a write that a newer save of the same file overtakes while it runs (the
// close's save behind the one a turn asked for) stops and leaves the file
// as it was; the newer save is written at once, so a wait for the saves is
// that of one write. Never twice in a row: saves asked faster than one is
// written still land.
//
// Failures go to the failure sink (called on the writer thread, after the
// lock is released). close() writes what is pending and joins the thread;
// a save submitted after that is written on the caller's thread.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/common/background_free.h"
#include "core/common/owned_thread.h"
#include "core/common/result.h"
#include "core/session/chat_message.h"
#include "core/session/stored_chat_ids.h"
#include "core/session/stored_identity.h"

namespace zelo::common {
class SecretMask;
}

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
  // Keys a deletion took out of the stored list while a conversation was
  // loaded: kept out of the file.
  QSet<QString> removed_keys;
  // The markers of other copies' chats the chat in memory holds now: the
  // file need not keep those chats ahead of it any longer.
  QStringList merged_markers;
  // This copy may not write `path` (another copy holds the application
  // folder, or none can): the chat goes to `kept_path`, a file of its own.
  bool kept_only = false;
  // This copy's own file for the project's chat; it goes once `path`
  // holds the chat.
  QString kept_path;
};

struct SessionSave {
  QString global_path;
  ordered_json global;
  std::optional<ProjectSessionWrite> project;
};

// The stored list with the entries whose keys are in `keys` or in `chat`
// (one range, from the first such entry to the last: the loaded
// conversation and what earlier saves put after it) replaced by `chat`;
// with none of them found the chat is added at the end. Entries whose keys are in
// `removed` are left out. Entries keep their members, but a user entry's
// id is its new index.
ordered_json splice_chat_messages(const ordered_json& stored, const ordered_json& chat, const QStringList& keys,
                                  const QSet<QString>& removed = {});

// What this copy knows one session file holds: as it read or wrote it.
struct StoredCopy {
  StoredIdentity identity;
  // The digest of the bytes read or written (empty: not known, or no file).
  QByteArray digest;
  // The record without `chat_messages` (the whole record of the global file).
  ordered_json record;
  std::vector<ChatMessage> chat;
  std::optional<QStringList> splice_keys;
  QSet<QString> removed_keys;
  // Another copy's chat found in the file, kept ahead of this copy's
  // entries, after `marker`, until the chat in memory holds it.
  std::vector<ChatMessage> others;
  std::optional<ChatMessage> marker;
  // The secrets under which the file's entries of `chat` are the stored
  // form of its messages (user ids aside): while the same are held, a
  // write keeps the bytes of the entries that did not change. Nothing:
  // not known.
  std::shared_ptr<const common::SecretMask> stored_under;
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
  // A conversation read from the file (`read`, its bytes' digest `digest`)
  // became the chat in memory (`keys`: its messages' keys; `removed`: the
  // keys the chat owner keeps out of the file; `stored_under` as in
  // StoredCopy). When the file is still the one this copy knows, it knows
  // that the file holds that chat in that place, so a save of it unchanged
  // writes nothing. Any thread.
  void note_loaded_conversation(const QString& path, const StoredIdentity& read, const QByteArray& digest,
                                std::vector<ChatMessage> conversation, QStringList keys, QSet<QString> removed,
                                std::shared_ptr<const common::SecretMask> stored_under);
  // This copy rewrote a file it had read (`before`: the file as it found
  // it): when that was the file it knew, it knows the new one and its
  // bytes' digest.
  void renew_identity(const QString& path, const StoredIdentity& before, const StoredIdentity& after,
                      const QByteArray& digest);
  // What this copy knows of a file (tests).
  std::optional<StoredCopy> stored(const QString& path) const;
  // Tests: called on the writing thread before each block a write from a
  // file's bytes puts out (set before the first save).
  void set_block_probe(std::function<void(const QString& path)> probe) { block_probe_ = std::move(probe); }
  // How many saves wrote a project's file (a chat changed by this copy);
  // a load writing back the normal form of what it read is not one. Any
  // thread.
  uint64_t project_writes() const { return project_writes_.load(); }
  // The snapshot ids of the project files this copy wrote (each with the
  // identity of the file it put in place), which the prune adds to with
  // what it reads.
  StoredChatIds& chat_ids() { return chat_ids_; }
  // Why the chat of the last project save written is on disk nowhere (its
  // write and the write of this copy's own file failed); nothing when it
  // is stored. Any thread; flush() first for the saves asked so far.
  std::optional<QString> chat_not_stored() const;

 private:
  void run(const common::StopEvent& stop);
  common::Result<void> write_save(const SessionSave& save);
  common::Result<void> write_project(const ProjectSessionWrite& write);
  // The chat into this copy's own file (kept_only).
  common::Result<void> write_kept(const ProjectSessionWrite& write);
  void set_chat_not_stored(std::optional<QString> why);
  // Whether the write of `path` under way is stale: a newer save of the
  // same file waits behind it, and the last write of that file was not
  // left for a newer one too.
  bool superseded(const QString& path);
  // The write of `path` under way was left for the newer save waiting.
  void left_for_newer(const QString& path);
  // Whether every save submitted up to `target` is written (under mutex_).
  bool written_through(uint64_t target) const;

  FailureSink on_failure_;
  KeptBesideSink on_kept_beside_;
  // Written only by the thread that writes (or by the loaders while no
  // write runs), read by both: its own lock.
  mutable std::mutex stored_mutex_;
  std::map<QString, StoredCopy> stored_;
  std::optional<QString> chat_not_stored_;
  std::atomic<uint64_t> project_writes_{0};
  StoredChatIds chat_ids_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // A save waiting, with the first submission it stands for (a newer save
  // of the same file takes a waiting one's place, or follows one left for
  // it, and stands for it too).
  struct Waiting {
    SessionSave save;
    uint64_t first = 0;
  };
  std::deque<Waiting> pending_;
  // The first submission the save being written stands for.
  std::optional<uint64_t> writing_first_;
  bool closing_ = false;
  bool closed_ = false;
  // The file whose last write was left for a newer save.
  QString left_for_newer_;
  std::function<void(const QString&)> block_probe_;
  uint64_t submitted_ = 0;
  common::OwnedThread thread_;
  // A chat it knew and no longer needs (it may hold the last reference to
  // the texts of a chat of a hundred megabytes) is freed here.
  common::BackgroundFree free_{"session_free"};
};

}  // namespace zelo::session
