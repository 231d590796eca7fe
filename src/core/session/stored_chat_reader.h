#pragma once
// The Chat History dialog's reads of a project's stored chat: the list of
// its conversations, "Load this chat", and the deletion of a conversation.
// The chat owner has decided each of them before it is asked here, and
// every change of the chat is the owner's.
//
// The stored file is read on one owned history thread, never on the UI
// thread, at background priority (the transcript may be filling), and the
// answer comes back on the UI thread unless a newer request, close(), or
// another project being opened came first. While the
// file is read the saves are held by the saver and written once the read
// is over (the list may write the normalised chat back). A deletion holds
// the owner's DeleteRead state while it reads, knows what goes by the keys
// of the stored range, and the owner takes those entries out of the chat
// as it is when the read is over.
//
// Threads: asked on the UI thread; close() joins the history thread.
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/background_free.h"
#include "core/common/owned_thread.h"
#include "core/common/result.h"
#include "core/session/app_folder_hold.h"
#include "core/session/chat_owner.h"
#include "core/session/chat_threads.h"
#include "core/session/session_files.h"
#include "core/session/session_saver.h"
#include "core/session/session_window_port.h"

namespace zelo::session {

// The project's file a listing read: the path, its identity before the
// read, the digest of the bytes read and the secrets its entries are the
// stored form under (see StoredCopy).
struct ListedFile {
  QString path;
  StoredIdentity identity;
  QByteArray digest;
  std::shared_ptr<const common::SecretMask> stored_under;
};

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
  // Read entry by entry from the project's file in its normal form.
  std::optional<ListedFile> read;
};

// The result of deleting a conversation.
struct DeleteThreadOutcome {
  // Refused: the chat owner refused it and told the window why. Stale:
  // the stored list no longer holds the conversation as it was listed
  // (nothing was deleted; the list is to be opened again).
  enum class Kind { Deleted, Warning, Error, Refused, Stale };
  Kind kind = Kind::Deleted;
  QString text;
};

class StoredChatReader {
 public:
  using ListingDone = std::function<void(HistoryListing)>;
  using DeleteDone = std::function<void(DeleteThreadOutcome)>;

  StoredChatReader(SessionWindowPort& window, const SessionFiles& files, ChatOwner& owner, AppFolderHold& folder,
                   SessionSaver& saver);
  ~StoredChatReader();
  StoredChatReader(const StoredChatReader&) = delete;
  StoredChatReader& operator=(const StoredChatReader&) = delete;

  // The listing (after the chat in memory was saved into the file).
  void list(ListingDone done);
  // Makes a listed conversation the chat, as it is now: found by its keys
  // in the chat in memory (with what landed in it since the listing), else
  // as listed. False when the listing is stale (entries of it were taken
  // out of the chat since; told, nothing loaded); the reason on failure.
  common::Result<bool> load_thread(const std::vector<ChatMessage>& messages, bool normalised);
  // Deletes the conversation that holds the entries with `keys` (a listed
  // conversation's) from the stored list of the open project `root` (the
  // caller's gates passed), whole, as the list is stored when it is read:
  // what was added to it since the listing goes with it. Stale when no
  // one stored conversation holds them. Then saves.
  void delete_conversation(const QString& root, const QSet<QString>& keys, DeleteDone done);
  // The window closes while a deletion the user confirmed reads: the read
  // is awaited (at most `limit`; none: until it is over, a read of the
  // stored file being bounded) and the deletion applied and saved as when
  // its answer comes, its `done` told. A read not over in time is stopped
  // and nothing is applied (the stored file keeps the conversation): the
  // log and `done` say so. What became of the deletion; nothing when none
  // was under way. UI thread.
  std::optional<DeleteThreadOutcome> finish_deletion(std::optional<std::chrono::milliseconds> limit);
  // Ends a read under way; the saves it held are still written.
  void close();
  // Runs on the history thread before each read of the stored file (tests:
  // a read held, or the file changed under it).
  void set_read_hook(std::function<void(const common::StopEvent&)> hook) { read_hook_ = std::move(hook); }

 private:
  // Where a read's answer waits for the UI thread: set once by the history
  // thread, then taken (and run) by the call it posts, or by
  // finish_deletion() at a close, whichever comes first.
  struct Landing;
  // Runs `work` on the history thread with saves held, then `apply` on the
  // UI thread unless a newer request or close() came first. The result of a
  // project no longer open is dropped.
  template <class Work, class Apply>
  void run_read(const QString& root, Work work, Apply apply);
  void end_read();
  // The deletion's state ends (it landed, failed or was dropped).
  void end_deletion();
  // The deletion under way is over: its `done` is told.
  void deletion_over(const DeleteThreadOutcome& outcome);

  SessionWindowPort& window_;
  const SessionFiles& files_;
  ChatOwner& owner_;
  AppFolderHold& folder_;
  SessionSaver& saver_;
  std::shared_ptr<bool> alive_;
  uint64_t generation_ = 0;
  bool reading_ = false;
  bool deleting_ = false;
  // Told what became of the deletion under way.
  DeleteDone deletion_done_;
  std::optional<DeleteThreadOutcome> deletion_outcome_;
  // The answer of the read under way.
  std::shared_ptr<Landing> landing_;
  std::function<void(const common::StopEvent&)> read_hook_;
  // The todo list's sources of each conversation of the last listing, by
  // the key of its first message.
  std::map<QString, std::vector<ChatMessage>> listed_todo_sources_;
  // The file the last listing read.
  std::optional<ListedFile> listed_file_;
  common::OwnedThread thread_;
  // What an applied read leaves behind (a chat of tens of thousands of
  // entries freed costs the UI thread tens of milliseconds) is freed here;
  // the reads never wait for it.
  common::BackgroundFree free_{"history_free"};
};

}  // namespace zelo::session
