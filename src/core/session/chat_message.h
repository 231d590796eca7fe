#pragma once
// One entry of the chat history: a user message, a model reply, a tool
// result or a system marker.
//
// Writers fill only the keys their kind of entry carries; the record keeps
// "absent" apart from "empty" (std::optional), and for the two keys that a
// writer may set to nothing ("snapshot_id" of a user turn, the exit code of
// a terminal result) also apart from null. The stored form is one JSON
// object with the keys present; to_json and from_json are the only
// conversion, used by the session files.
//
// Every entry has a `message_key`, a UUID text that is never reused: the
// transcript's restore button and pruning find an entry by it, never by its
// position. `id` keeps its meaning (the history's length when the entry was
// appended). A plain value type: copies are safe on any thread.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/common/result.h"

namespace zelo::session {

enum class ChatRole { User, Assistant, System };

// "user", "assistant", "system".
QString chat_role_name(ChatRole role);
// The role of one of those names (exact, lower case); nothing for others.
std::optional<ChatRole> chat_role_from_name(const QString& name);

// A new message key: a random UUID in its hyphenated text form.
QString new_message_key();

// Seconds since the epoch, fractional: the `timestamp` of a new entry.
double chat_timestamp_now();

struct ChatMessage {
  QString message_key = new_message_key();
  std::optional<int> id;
  ChatRole role = ChatRole::User;
  QString content;
  std::optional<double> timestamp;
  // The user turn: the resolved mode ("builder" or "chat"), the trimmed
  // editor selection (empty when none), the pre-turn snapshot (null when
  // storing it failed) and the attached image as Base64 text.
  std::optional<QString> mode;
  std::optional<QString> selected_text;
  std::optional<std::optional<QString>> snapshot_id;
  std::optional<QStringList> images;
  // A reply whose turn changed files: the snapshot taken after it.
  std::optional<QString> post_snapshot_id;
  // Tool results and system feedback.
  std::optional<bool> is_tool_output;
  std::optional<std::optional<int>> terminal_exit_code;
  std::optional<QString> terminal_executed_command;

  // The snapshot id of a user turn, or nothing (absent or null).
  std::optional<QString> snapshot() const;
  bool is_tool_result() const { return is_tool_output.value_or(false); }

  // The stored form: the keys present, in a fixed order, the key as "key".
  nlohmann::ordered_json to_json() const;
  // Reads a stored entry. Needs an object with a known "role" and a text
  // "content"; a key of the wrong type is dropped; a missing or empty "key"
  // gets a new one.
  static common::Result<ChatMessage> from_json(const nlohmann::ordered_json& value);

  bool operator==(const ChatMessage&) const = default;

  // --- the writers of the chat panel ---
  // The user's turn; `images` only when an image is attached.
  static ChatMessage user_turn(const QString& prompt, const QString& mode, const QString& selected_text,
                               const std::optional<QString>& snapshot_id, const std::optional<QString>& image_b64,
                               double timestamp);
  // A reply of the system or the model: id, role, content, timestamp.
  static ChatMessage assistant_reply(const QString& content, double timestamp);
  // The marker that starts a new thread (no id).
  static ChatMessage new_chat_marker(double timestamp);
};

// The text of the new-chat marker.
inline constexpr const char* kNewChatMarkerText = "New chat started.";

}  // namespace zelo::session
