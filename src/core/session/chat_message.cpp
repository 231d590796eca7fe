/*
 * Converts chat messages to and from the JSON stored for them, and builds the common kinds of
 * entry. Writing leaves out each optional field that is unset, so a missing key and a null stay
 * different things. Reading is strict about the object, the role and the content, and fails
 * without them. Other fields of the wrong type are dropped, so one damaged detail does not cost
 * the whole entry.
 */
#include "core/session/chat_message.h"

#include <QDateTime>
#include <cmath>

#include "core/common/ids.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

json text_value(const QString& text) { return text.toStdString(); }

// A missing key, a null and a value of another type all give no text, so callers cannot tell them
// apart.
std::optional<QString> read_text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// A whole number that fits an int (1.0 counts; 1.5, true and text do not).
std::optional<int> read_int(const json& value) {
  // A value such as 3000000000 is refused here instead of being cut down to an int.
  if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int>(n);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. So 7.0 gives 7, while 7.5 and 2147483648.0 give nothing.
    if (std::isfinite(d) && std::floor(d) == d && d >= INT32_MIN && d <= INT32_MAX) return static_cast<int>(d);
  }
  return std::nullopt;
}

}  // namespace

QString chat_role_name(ChatRole role) {
  switch (role) {
    case ChatRole::User: return QStringLiteral("user");
    case ChatRole::Assistant: return QStringLiteral("assistant");
    case ChatRole::System: return QStringLiteral("system");
  }
  // Reached only by a value outside the enumerators, which is then written as a user entry.
  return QStringLiteral("user");
}

// Compares against chat_role_name(), so both directions share one set of names. The match is
// exact: "User" finds no role.
std::optional<ChatRole> chat_role_from_name(const QString& name) {
  for (ChatRole role : {ChatRole::User, ChatRole::Assistant, ChatRole::System}) {
    if (chat_role_name(role) == name) return role;
  }
  return std::nullopt;
}

QString new_message_key() { return QString::fromStdString(common::uuid4_str()); }

double chat_timestamp_now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Flattens the two levels: a field that was never set and one set to "no snapshot" both come back
// empty.
std::optional<QString> ChatMessage::snapshot() const {
  if (!snapshot_id) return std::nullopt;
  return *snapshot_id;
}

json ChatMessage::to_json() const {
  json out = json::object();
  if (id) out["id"] = *id;
  out["role"] = text_value(chat_role_name(role));
  out["content"] = text_value(content);
  if (timestamp) out["timestamp"] = *timestamp;
  if (mode) out["mode"] = text_value(*mode);
  if (selected_text) out["selected_text"] = text_value(*selected_text);
  // Three states are kept: unset writes no key, set but empty writes null, and set with an id
  // writes the text. from_json() restores the same three.
  if (snapshot_id) out["snapshot_id"] = *snapshot_id ? text_value(**snapshot_id) : json(nullptr);
  if (images) {
    json list = json::array();
    for (const QString& image : *images) list.push_back(text_value(image));
    out["images"] = std::move(list);
  }
  if (post_snapshot_id) out["post_snapshot_id"] = text_value(*post_snapshot_id);
  if (is_tool_output) out["is_tool_output"] = *is_tool_output;
  if (terminal_exit_code) out["terminal_exit_code"] = *terminal_exit_code ? json(**terminal_exit_code) : json(nullptr);
  if (terminal_executed_command) out["terminal_executed_command"] = text_value(*terminal_executed_command);
  // Written unconditionally, unlike the optional fields, since entries are looked up by this key.
  out["key"] = text_value(message_key);
  return out;
}

common::Result<ChatMessage> ChatMessage::from_json(const json& value) {
  if (!value.is_object()) return common::Err("A chat entry must be a JSON object");
  const std::optional<QString> role_name = read_text(value, "role");
  const std::optional<ChatRole> role = role_name ? chat_role_from_name(*role_name) : std::nullopt;
  if (!role) return common::Err("A chat entry needs the role user, assistant or system");
  const std::optional<QString> content = read_text(value, "content");
  if (!content) return common::Err("A chat entry needs a text content");

  ChatMessage m;
  m.role = *role;
  m.content = *content;
  // A missing or empty key leaves the message with the one it was constructed with.
  if (const auto key = read_text(value, "key"); key && !key->isEmpty()) m.message_key = *key;
  // An id that is not a whole int leaves the field unset and does not fail the entry.
  if (const auto it = value.find("id"); it != value.end()) m.id = read_int(*it);
  if (const auto it = value.find("timestamp"); it != value.end() && it->is_number()) {
    const double t = it->get<double>();
    if (std::isfinite(t)) m.timestamp = t;
  }
  m.mode = read_text(value, "mode");
  m.selected_text = read_text(value, "selected_text");
  if (const auto it = value.find("snapshot_id"); it != value.end()) {
    // emplace() sets the outer optional and leaves the inner one empty. Assigning nullopt would
    // clear the outer one, and the null would vanish at the next write.
    if (it->is_null()) m.snapshot_id.emplace(std::nullopt);
    else if (it->is_string()) m.snapshot_id.emplace(QString::fromStdString(it->get<std::string>()));
  }
  if (const auto it = value.find("images"); it != value.end() && it->is_array()) {
    QStringList images;
    for (const auto& image : *it) {
      // Items that are not text are skipped. A list with nothing else in it becomes an empty but
      // set list, which is written back as [].
      if (image.is_string()) images << QString::fromStdString(image.get<std::string>());
    }
    m.images = images;
  }
  m.post_snapshot_id = read_text(value, "post_snapshot_id");
  if (const auto it = value.find("is_tool_output"); it != value.end() && it->is_boolean())
    m.is_tool_output = it->get<bool>();
  if (const auto it = value.find("terminal_exit_code"); it != value.end()) {
    // Null is kept as "ran without a code". A value that is no whole int, such as 1.5, leaves the
    // field unset instead.
    if (it->is_null()) m.terminal_exit_code.emplace(std::nullopt);
    else if (const auto code = read_int(*it)) m.terminal_exit_code.emplace(*code);
  }
  m.terminal_executed_command = read_text(value, "terminal_executed_command");
  return m;
}

ChatMessage ChatMessage::user_turn(const QString& prompt, const QString& mode, const QString& selected_text,
                                   const std::optional<QString>& snapshot_id, const std::optional<QString>& image_b64,
                                   double timestamp) {
  ChatMessage m;
  m.role = ChatRole::User;
  m.content = prompt;
  m.mode = mode;
  m.selected_text = selected_text;
  // The outer level is set even without a snapshot, so a user turn writes "snapshot_id": null,
  // while an assistant reply has no such key.
  m.snapshot_id.emplace(snapshot_id);
  m.timestamp = timestamp;
  // Without an image the field stays unset, so no empty list is stored.
  if (image_b64) m.images = QStringList{*image_b64};
  return m;
}

ChatMessage ChatMessage::assistant_reply(const QString& content, double timestamp) {
  ChatMessage m;
  m.role = ChatRole::Assistant;
  m.content = content;
  m.timestamp = timestamp;
  return m;
}

// An ordinary system entry, so it is stored and read back like the rest and needs no format of its
// own.
ChatMessage ChatMessage::new_chat_marker(double timestamp) {
  ChatMessage m;
  m.role = ChatRole::System;
  m.content = QString::fromLatin1(kNewChatMarkerText);
  m.timestamp = timestamp;
  return m;
}

}  // namespace zelo::session
