/*
 * Hands the session file reader a callback that gets each chat entry as it is parsed, and gathers
 * the resulting messages beside the record. The callback clears `normal_form` at the first entry
 * normalising would alter, and later entries are then passed over. What it gathered counts only
 * after the file's own outcome and the member's shape have been checked.
 */
#include "core/session/session_chat_read.h"

#include "core/common/held_secrets.h"
#include "core/common/json_io.h"
#include "core/common/secret_mask.h"
#include "core/common/stop_event.h"
#include "core/session/chat_history.h"
#include "core/session/session_records.h"

namespace zelo::session {

SessionChatRead read_session_chat(const QString& path, const common::StopEvent* stop) {
  SessionChatRead read;
  std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  bool masked_one = false;
  size_t kept = 0;
  common::StreamedArrayMember streamed;
  streamed.name = "chat_messages";
  streamed.element = [&](ordered_json& entry) {
    if (!read.normal_form) return;
    std::optional<ordered_json> normal = normalize_session_chat_entry(entry, kept);
    if (!normal || normalised_entry_differs(*normal, entry)) {
      // Read the whole way by the caller; nothing more is made here.
      read.normal_form = false;
      read.messages = {};
      return;
    }
    ++kept;
    common::Result<ChatMessage> message = ChatMessage::from_json(*normal);
    if (!message) return;
    if (!mask->empty()) {
      // Copied before the move below empties the message, so that the masked text can be compared
      // with what was stored.
      const QString content = message->content;
      const std::optional<QString> command = message->terminal_executed_command;
      *message = kept_entry(std::move(*message), *mask);
      masked_one = masked_one || message->content != content || message->terminal_executed_command != command;
    }
    read.messages.push_back(std::move(*message));
  };
  read.file = read_session_file(path, stop, &streamed);
  const auto member = read.file.object.find("chat_messages");
  read.has_chat = member != read.file.object.end();
  // Entries may have been handed on before the read stopped or failed, so the messages gathered so
  // far are dropped.
  if (read.file.stopped || read.file.set_aside_reason || !read.file.existed) {
    read.messages = {};
    read.has_chat = false;
    read.file.object.erase("chat_messages");
    read.stored_under = std::move(mask);
    return read;
  }
  // A text in place of the list never reaches the callback and a second list would join the first;
  // neither shows in the entries themselves.
  if (read.has_chat && (streamed.arrays != 1 || !member->is_array())) read.normal_form = false;
  if (!read.normal_form) read.messages = {};
  read.file.object.erase("chat_messages");
  if (!masked_one) read.stored_under = std::move(mask);
  return read;
}

}  // namespace zelo::session
