#pragma once
// The chat history: every ChatMessage of the window's chat, oldest first.
//
// The UI thread (send road, clear, new chat) and the turn's worker threads
// (replies, tool results) append to it and read it, so it has one lock:
// every operation is one locked step and hands out copies, never
// references into the list. Nothing is called back under the lock.
//
// The chat's owner (ChatOwner) decides every change of it: the window's and
// the session's roads are changes it decided (they clear, replace, edit or
// append), and every append and update also passes its door (ChatDoor),
// asked here before each one, outside the lock: that is how a turn's
// messages, made on other threads, pass the owner.
//
// The transcript is only a view of it; entries are found by their
// message_key, never by a position a caller kept.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/common/background_free.h"
#include "core/common/stop_event.h"
#include "core/session/chat_message.h"

namespace zelo::common {
class SecretMask;
}

namespace zelo::session {

class ChatDoor;

// What the history keeps of an entry: every entry but the user's own typed
// words with the secrets the application holds now masked in its text (a
// reply, a tool call's command, path or result).
ChatMessage kept_entry(ChatMessage message);
// The same with a mask read once for many entries (a chat being written to
// its session file: masked with the secrets held when it is written, also
// one saved after the entry was kept).
ChatMessage kept_entry(ChatMessage message, const common::SecretMask& mask);
// The same for a whole chat read back from a session file, masked in place
// with one mask: a secret held only since the chat was stored is masked
// too. Run it on the thread that read the chat (it grows with the chat);
// `stop` ends it between two entries (the chat is then not to be used).
void keep_entries(std::vector<ChatMessage>& messages, const common::StopEvent* stop = nullptr);
// Edit > Undo's cut of a chat: with at least two entries, the last entry
// when it is an assistant's and then the last entry when it is a user's
// are moved out into `dropped` (to be freed after a lock is released).
// True when the chat held at least two entries (the caller then saves it),
// whatever was taken.
bool drop_last_exchange(std::vector<ChatMessage>& chat, std::vector<ChatMessage>& dropped);

class ChatHistory {
 public:
  ChatHistory() = default;
  ChatHistory(const ChatHistory&) = delete;
  ChatHistory& operator=(const ChatHistory&) = delete;

  // The door of the chat's owner that a turn's appends and updates pass
  // (set once the window's session is built; without one every entry
  // lands). An entry the door keeps out is in no chat: append() drops it,
  // append_numbered() returns it unnumbered, the others answer false.
  void set_door(std::shared_ptr<const ChatDoor> door);
  // Which conversation the chat is (the door's ChatDoor::conversation();
  // 0 without a door).
  uint64_t conversation() const;

  // Every entry but the user's own is kept with the secrets the
  // application holds masked in its text (a tool call's command, path or
  // result): the history is shown, stored and sent on.
  // Appends the entry.
  void append(ChatMessage message);
  // Appends the entry with `id` set to the number of entries before it, in
  // the same locked step; returns the stored entry.
  ChatMessage append_numbered(ChatMessage message);

  std::vector<ChatMessage> snapshot() const;
  size_t size() const;
  bool empty() const;
  void clear();
  // Replaces every entry with `messages` (a project's stored chat).
  void replace_all(std::vector<ChatMessage> messages);
  // Changes the list as it is now, in one locked step: work done on another
  // thread lands on what was appended meanwhile instead of replacing it.
  // `change` must not call back into the history.
  void edit(const std::function<void(std::vector<ChatMessage>&)>& change);
  // Whether any entry has the role user.
  bool has_user_entry() const;
  // The content of the newest assistant entry that is not a tool output;
  // empty text when there is none.
  QString last_assistant_response_text() const;
  // The entry with this key.
  std::optional<ChatMessage> find(const QString& message_key) const;
  // Changes the entry with this key in place; false when there is none.
  // `change` runs under the lock and must not call back into the history.
  bool update(const QString& message_key, const std::function<void(ChatMessage&)>& change);

  // Appends the entry unless the last entry's content is exactly
  // its content, in one locked step; answers whether it was appended.
  bool append_unless_last_content(ChatMessage message);

  // The entries after the last new-chat marker (the conversation the model
  // sees), copied in one step.
  std::vector<ChatMessage> active_thread() const;

 private:
  // Whether the owner's door lets a turn's entry in now.
  bool door_lets_in() const;

  mutable std::mutex mutex_;
  std::vector<ChatMessage> messages_;
  std::shared_ptr<const ChatDoor> door_;
  // A cleared or replaced chat (a stored chat of a hundred megabytes) is
  // freed here, never on the thread that cleared it.
  common::BackgroundFree free_{"chat_free"};
};

}  // namespace zelo::session
