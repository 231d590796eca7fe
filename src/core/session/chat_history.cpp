/*
 * Guards one list of messages with one mutex and keeps slow or foreign work outside it where it
 * can. A new entry first passes the owner's door, then has its secrets masked, and only then takes
 * the lock to be pushed. Clearing and replacing swap the old list out under the lock and hand it
 * to a background thread to be freed. Readers get copies made under the lock, so a result stays
 * valid while other threads append.
 */
#include "core/session/chat_history.h"

#include <algorithm>

#include "core/common/held_secrets.h"
#include "core/common/secret_mask.h"
#include "core/session/chat_owner.h"
#include "core/session/chat_threads.h"

namespace zelo::session {

namespace {

// What the turn keeps of a reply, a tool call or its result (a command as
// the model wrote it, what it printed) is shown, stored in the session
// files and sent on in later requests: every secret the application holds
// is masked in it. The user's own words stay as typed. The command ran as
// the model wrote it; only its record here is masked.
void mask_kept(const common::SecretMask& mask, ChatMessage& message) {
  // The role alone does not decide: a tool result stored with the role user is masked like any
  // other output.
  if (message.role == ChatRole::User && !message.is_tool_result()) return;
  message.content = mask.apply(message.content);
  if (message.terminal_executed_command)
    message.terminal_executed_command = mask.apply(*message.terminal_executed_command);
}

}  // namespace

// The temporary shared pointer lives until the whole call has returned, so the mask behind the
// reference cannot be freed while it is in use.
ChatMessage kept_entry(ChatMessage message) { return kept_entry(std::move(message), *common::held_secret_mask()); }

ChatMessage kept_entry(ChatMessage message, const common::SecretMask& mask) {
  if (!mask.empty()) mask_kept(mask, message);
  return message;
}

void keep_entries(std::vector<ChatMessage>& messages, const common::StopEvent* stop) {
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  if (mask->empty()) return;
  for (ChatMessage& message : messages) {
    // Stopping leaves the earlier entries masked and the later ones as they were read.
    if (stop && stop->is_set()) return;
    mask_kept(*mask, message);
  }
}

bool drop_last_exchange(std::vector<ChatMessage>& chat, std::vector<ChatMessage>& dropped) {
  // A chat ending in user, assistant loses both, and `dropped` then holds the assistant entry
  // first. One ending in user, user loses only the last. One ending in a system entry loses
  // nothing, yet the answer is still true.
  if (chat.size() < 2) return false;
  if (chat.back().role == ChatRole::Assistant) {
    dropped.push_back(std::move(chat.back()));
    chat.pop_back();
  }
  if (!chat.empty() && chat.back().role == ChatRole::User) {
    dropped.push_back(std::move(chat.back()));
    chat.pop_back();
  }
  return true;
}

void ChatHistory::set_door(std::shared_ptr<const ChatDoor> door) {
  std::lock_guard lock(mutex_);
  door_ = std::move(door);
}

uint64_t ChatHistory::conversation() const {
  std::shared_ptr<const ChatDoor> door;
  {
    // Only the pointer is copied under the lock. The door then runs without the mutex, and the
    // copy keeps it alive even if set_door() replaces it meanwhile.
    std::lock_guard lock(mutex_);
    door = door_;
  }
  return door ? door->conversation() : 0;
}

bool ChatHistory::door_lets_in() const {
  std::shared_ptr<const ChatDoor> door;
  {
    std::lock_guard lock(mutex_);
    door = door_;
  }
  return !door || door->lets_in();
}

void ChatHistory::append(ChatMessage message) {
  if (!door_lets_in()) return;
  // Masked before the lock is taken, so a long text does not hold up other threads.
  message = kept_entry(std::move(message));
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

ChatMessage ChatHistory::append_numbered(ChatMessage message) {
  if (!door_lets_in()) return message;
  message = kept_entry(std::move(message));
  std::lock_guard lock(mutex_);
  // The count is read under the same lock as the push, so two threads cannot take the same number.
  // With three entries stored, the new one gets id 3.
  message.id = static_cast<int>(messages_.size());
  messages_.push_back(message);
  return message;
}

std::vector<ChatMessage> ChatHistory::snapshot() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

size_t ChatHistory::size() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

bool ChatHistory::empty() const {
  std::lock_guard lock(mutex_);
  return messages_.empty();
}

void ChatHistory::clear() {
  std::vector<ChatMessage> dropped;
  {
    std::lock_guard lock(mutex_);
    // The swap costs the same for any chat length, so the lock is held only briefly.
    dropped.swap(messages_);
  }
  // The entries (and their text) are freed on the free thread.
  if (!dropped.empty()) free_.drop(std::move(dropped));
}

void ChatHistory::replace_all(std::vector<ChatMessage> messages) {
  {
    std::lock_guard lock(mutex_);
    // After the swap the parameter holds the old entries, which is why it is `messages` that goes
    // to the free thread below.
    messages_.swap(messages);
  }
  // The old entries are freed on the free thread.
  if (!messages.empty()) free_.drop(std::move(messages));
}

void ChatHistory::edit(const std::function<void(std::vector<ChatMessage>&)>& change) {
  std::lock_guard lock(mutex_);
  // The mutex is not recursive, so a call back into the history from `change` would block on
  // itself. Neither the door nor the mask is applied on this road.
  change(messages_);
}

bool ChatHistory::has_user_entry() const {
  std::lock_guard lock(mutex_);
  // Goes by the role alone, so a tool result stored with the role user counts too.
  return std::any_of(messages_.begin(), messages_.end(),
                     [](const ChatMessage& m) { return m.role == ChatRole::User; });
}

QString ChatHistory::last_assistant_response_text() const {
  std::lock_guard lock(mutex_);
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
    if (it->role == ChatRole::Assistant && !it->is_tool_result()) return it->content;
  }
  return QString();
}

std::optional<ChatMessage> ChatHistory::find(const QString& message_key) const {
  std::lock_guard lock(mutex_);
  for (const ChatMessage& m : messages_) {
    if (m.message_key == message_key) return m;
  }
  return std::nullopt;
}

bool ChatHistory::update(const QString& message_key, const std::function<void(ChatMessage&)>& change) {
  if (!door_lets_in()) return false;
  std::lock_guard lock(mutex_);
  for (ChatMessage& m : messages_) {
    if (m.message_key != message_key) continue;
    change(m);
    return true;
  }
  return false;
}

bool ChatHistory::append_unless_last_content(ChatMessage message) {
  if (!door_lets_in()) return false;
  // Masking has to come before the comparison: the stored content is already masked, so a repeated
  // text holding a secret would otherwise look different and be added twice.
  message = kept_entry(std::move(message));
  std::lock_guard lock(mutex_);
  if (!messages_.empty() && messages_.back().content == message.content) return false;
  messages_.push_back(std::move(message));
  return true;
}

std::vector<ChatMessage> ChatHistory::active_thread() const {
  std::lock_guard lock(mutex_);
  // When the thread starts at the end of the list, the range is empty and so is the result.
  return {messages_.begin() + static_cast<std::ptrdiff_t>(active_thread_start(messages_)), messages_.end()};
}

}  // namespace zelo::session
