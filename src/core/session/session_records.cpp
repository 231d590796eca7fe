/*
 * Converts session data between stored JSON and the values the program works with. On the way in,
 * a stored chat is first normalised entry by entry, which drops what cannot be used and fills in
 * missing members, and the normalised list is then turned into ChatMessage values; small readers
 * do the same for single numbers, texts and pairs, answering with nothing instead of failing on a
 * wrong type. On the way out, messages are masked and serialised, and the records write their
 * members in a fixed order. The functions share no state of their own, but the held secret mask is
 * fetched when a chat is written without an explicit one.
 */
#include "core/session/session_records.h"

#include <cmath>

#include "core/common/held_secrets.h"
#include "core/common/json_io.h"
#include "core/common/secret_mask.h"
#include "core/common/stop_event.h"
#include "core/common/text_utils.h"
#include "core/session/chat_history.h"
#include "core/session/chat_threads.h"

namespace zelo::session {
namespace {

ordered_json text_json(const QString& text) { return text.toStdString(); }

// Throws when the value is not a string, so callers check is_string() first.
QString json_text(const ordered_json& value) { return QString::fromStdString(value.get<std::string>()); }

}  // namespace

// Folds the spellings of a role into three names: " AI " becomes "assistant" and "Error" becomes
// "system". A role that is not a string is compared as its JSON text, null as an empty text. An
// unknown role comes back trimmed and lower-cased, and it is the caller that rejects it.
QString canonical_chat_role(const ordered_json& role) {
  QString text;
  if (role.is_string()) text = json_text(role);
  else if (!role.is_null()) text = QString::fromStdString(common::dump_json(role));
  const QString key = common::py_lower(common::py_strip(text));
  if (key == u"assistant" || key == u"ai" || key == u"bot" || key == u"model") return QStringLiteral("assistant");
  if (key == u"user" || key == u"human") return QStringLiteral("user");
  if (key == u"system" || key == u"error" || key == u"warning") return QStringLiteral("system");
  return key;
}

// Trims and refuses empty text only. The UUID form is not checked here but by
// is_snapshot_id_form().
std::optional<QString> normalize_snapshot_reference_id(const ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString id = common::py_strip(json_text(value));
  if (id.isEmpty()) return std::nullopt;
  return id;
}

// Accepts 32 lower-case hex digits with dashes at positions 8, 13, 18 and 23. Upper-case digits
// are refused, as are path separators and dots.
bool is_snapshot_id_form(const QString& id) {
  if (id.size() != 36) return false;
  for (int i = 0; i < id.size(); ++i) {
    const QChar c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != u'-') return false;
    } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
      return false;
    }
  }
  return true;
}

std::optional<double> normalize_timestamp(const ordered_json& value) {
  if (value.is_number()) {
    const double t = value.get<double>();
    return std::isfinite(t) ? std::optional<double>(t) : std::nullopt;
  }
  if (value.is_string()) {
    const QString text = common::py_strip(json_text(value));
    bool ok = false;
    const double t = text.toDouble(&ok);
    if (ok && std::isfinite(t)) return t;
  }
  return std::nullopt;
}

// Compares one way: members found only in the stored entry do not count as a difference. A stored
// entry without a key does differ, since normalising gave it a new one, while a missing
// snapshot_id matches the null that normalising writes.
bool normalised_entry_differs(const ordered_json& kept, const ordered_json& was) {
  if (!was.is_object()) return true;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    const auto found = was.find(it.key());
    if (found == was.end()) {
      // A save leaves out a member it has no value for.
      const ordered_json& value = it.value();
      if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) continue;
      return true;
    }
    if (*found != it.value()) return true;
  }
  return false;
}

// Entries are paired by index, so the sizes are compared first; a single dropped entry already
// makes the lists differ.
bool normalised_chat_differs(const ordered_json& normalised, const ordered_json& stored) {
  if (!stored.is_array() || normalised.size() != stored.size()) return true;
  for (size_t i = 0; i < normalised.size(); ++i)
    if (normalised_entry_differs(normalised[i], stored[i])) return true;
  return false;
}

// Builds a fresh entry instead of editing the stored one, so members not handled here are left
// behind. Nothing is returned when the entry cannot be used. An entry without a usable key gets a
// new one on each call, so normalising the same input twice gives different keys.
std::optional<ordered_json> normalize_session_chat_entry(const ordered_json& entry, size_t index) {
  if (!entry.is_object()) return std::nullopt;
  const QString role = canonical_chat_role(entry.contains("role") ? entry["role"] : ordered_json());
  const auto ts_it = entry.find("timestamp");
  const std::optional<double> ts = ts_it != entry.end() ? normalize_timestamp(*ts_it) : std::nullopt;
  const ordered_json timestamp = ts ? ordered_json(*ts) : ordered_json(nullptr);
  const std::optional<QString> stored_key = read_string(entry, "key");
  const QString key = stored_key && !stored_key->isEmpty() ? *stored_key : new_message_key();

  ordered_json m = ordered_json::object();
  const bool known_role = role == u"user" || role == u"assistant" || role == u"system";
  // An entry with content but an unknown role falls through to the text branch, which accepts
  // system entries only, and is dropped there.
  if (entry.contains("content") && known_role) {
    const ordered_json& content = entry["content"];
    if (!content.is_string()) return std::nullopt;
    m["role"] = text_json(role);
    // Only the model's own words lose their thought blocks; a tool's
    // output (a file read, a command's output) is kept byte for byte, so
    // blank lines the model anchors edits on survive a reload.
    const auto tool_flag = entry.find("is_tool_output");
    // A system entry is never marked as tool output, whatever its flag says, and the flag has to
    // be a real boolean: the text "true" does not count.
    const bool tool_output = role != u"system" && tool_flag != entry.end() && tool_flag->is_boolean() &&
                             tool_flag->get<bool>();
    if (role == u"assistant" && !tool_output) m["content"] = text_json(strip_assistant_thought_tags(json_text(content)));
    else m["content"] = content;
    const auto sel = entry.find("selected_text");
    m["selected_text"] = role == u"user" && sel != entry.end() && sel->is_string() ? *sel : ordered_json("");
    m["timestamp"] = timestamp;
    // The snapshot member is written even when there is no usable id, as null, so a user or
    // assistant entry has the same shape either way.
    if (role == u"user") {
      const auto id = entry.contains("snapshot_id") ? normalize_snapshot_reference_id(entry["snapshot_id"]) : std::nullopt;
      m["snapshot_id"] = id ? text_json(*id) : ordered_json(nullptr);
    } else if (role == u"assistant") {
      const auto id =
          entry.contains("post_snapshot_id") ? normalize_snapshot_reference_id(entry["post_snapshot_id"]) : std::nullopt;
      m["post_snapshot_id"] = id ? text_json(*id) : ordered_json(nullptr);
    }
    // An entry the system wrote (a tool result, a refusal, a follow-up
    // prompt) stays the system's after a restart.
    if (tool_output) m["is_tool_output"] = true;
  } else if (entry.contains("text")) {
    // Text is trimmed here, unlike content, and an entry left empty by that is dropped.
    const ordered_json& text_value = entry["text"];
    const QString text = text_value.is_string() ? common::py_strip(json_text(text_value)) : QString();
    if (role != u"system" || text.isEmpty()) return std::nullopt;
    m["role"] = "system";
    m["content"] = text_json(text);
    m["timestamp"] = timestamp;
  } else {
    return std::nullopt;
  }
  // A user entry's id follows its position in the new list; the key goes last.
  if (role == u"user") m["id"] = static_cast<int64_t>(index);
  m["key"] = text_json(key);
  return m;
}

ordered_json normalize_session_chat_messages(const ordered_json& raw, const common::StopEvent* stop) {
  ordered_json out = ordered_json::array();
  if (!raw.is_array()) return out;
  for (const ordered_json& entry : raw) {
    // A stop returns the entries done so far. The list alone does not show that it is incomplete,
    // so the caller has to look at the stop event.
    if (stop && stop->is_set()) return out;
    // The index passed is the count of entries kept so far. If the first raw entry is dropped and
    // the second is a user's, that one gets id 0 and the ids stay in step with the new list.
    if (std::optional<ordered_json> m = normalize_session_chat_entry(entry, out.size())) out.push_back(std::move(*m));
  }
  return out;
}

std::vector<ChatMessage> chat_messages_from_normalised(const ordered_json& normalised) {
  std::vector<ChatMessage> out;
  if (!normalised.is_array()) return out;
  out.reserve(normalised.size());
  for (const ordered_json& entry : normalised) {
    // An entry that from_json() does not accept is left out, so the result can be shorter than its
    // input.
    if (auto message = ChatMessage::from_json(entry)) out.push_back(std::move(*message));
  }
  return out;
}

ordered_json stored_chat_messages(const std::vector<ChatMessage>& messages) {
  // Kept as the history keeps its entries, with the secrets held as the
  // chat is written: a key saved after an entry quoted it is not stored.
  return stored_chat_messages(messages, *common::held_secret_mask());
}

ordered_json stored_chat_messages(const std::vector<ChatMessage>& messages, const common::SecretMask& mask) {
  ordered_json out = ordered_json::array();
  // With an empty mask the messages are serialised directly. Otherwise the masking is done on what
  // kept_entry() returns, and the messages passed in stay unchanged.
  for (const ChatMessage& message : messages)
    out.push_back(mask.empty() ? message.to_json() : kept_entry(message, mask).to_json());
  return out;
}

// Fractions are cut toward zero for numbers only: 3.9 gives 3 and -3.9 gives -3, but the text
// "3.9" gives nothing because toInt() refuses it. The text " 12 " gives 12.
std::optional<int> read_whole_number(const ordered_json& value) {
  if (value.is_boolean()) return std::nullopt;
  if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int>(n);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    // Truncating comes before the range check, so 2147483647.5 still fits. The check has to
    // precede the cast, as converting a double outside the range of int is undefined.
    const double d = std::trunc(value.get<double>());
    if (std::isfinite(d) && d >= INT32_MIN && d <= INT32_MAX) return static_cast<int>(d);
    return std::nullopt;
  }
  if (value.is_string()) {
    bool ok = false;
    const int n = common::py_strip(json_text(value)).toInt(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// Follows the timestamp rules, so numeric texts are accepted and values that are not finite are
// refused.
std::optional<double> read_number(const ordered_json& value) {
  if (value.is_boolean()) return std::nullopt;
  return normalize_timestamp(value);
}

// An empty string is returned as a value, distinct from a missing or wrongly typed member; callers
// that need text test for emptiness themselves.
std::optional<QString> read_string(const ordered_json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return json_text(*it);
}

// Both numbers must be readable or the pair is dropped: [300, "40"] gives 300 and 40, [300, null]
// gives nothing. Elements after the second are ignored.
std::optional<std::array<int, 2>> read_divider_pair(const ordered_json& value) {
  if (!value.is_array() || value.size() < 2) return std::nullopt;
  const auto x = read_whole_number(value[0]);
  const auto y = read_whole_number(value[1]);
  if (!x || !y) return std::nullopt;
  return std::array<int, 2>{*x, *y};
}

ordered_json DividerPositions::to_json() const {
  ordered_json out = ordered_json::object();
  // A position that is not set is left out of the object, where the session records write null for
  // a missing value.
  const auto pair = [&](const char* key, const std::optional<std::array<int, 2>>& value) {
    if (value) out[key] = ordered_json::array({(*value)[0], (*value)[1]});
  };
  pair("main_paned_0", main_paned_0);
  pair("main_paned_1", main_paned_1);
  pair("left_panel", left_panel);
  pair("center_panel", center_panel);
  if (chat_frame_width) out["chat_frame_width"] = *chat_frame_width;
  return out;
}

namespace {
// Keeps "no value" apart from an empty text: the first is written as null, the second as "".
ordered_json optional_text(const std::optional<QString>& text) {
  return text ? text_json(*text) : ordered_json(nullptr);
}
}  // namespace

ordered_json GlobalSessionRecord::to_json() const {
  ordered_json out = ordered_json::object();
  out["last_project"] = optional_text(last_project);
  out["last_model"] = text_json(last_model);
  out["chat_role_selection"] = text_json(chat_role_selection);
  out["chat_draft"] = text_json(chat_draft);
  out["terminal_draft"] = text_json(terminal_draft);
  out["window_geometry"] = optional_text(window_geometry);
  out["sidebar_width"] = sidebar_width ? ordered_json(*sidebar_width) : ordered_json(nullptr);
  // A value of any other type is replaced with an empty object, so the stored member is an object
  // in every case.
  out["divider_positions"] = divider_positions.is_object() ? divider_positions : ordered_json::object();
  return out;
}

ordered_json ProjectSessionRecord::to_json() const {
  ordered_json out = ordered_json::object();
  out["last_project"] = text_json(last_project);
  // The messages are written as they were handed over, with no masking here; they have to come
  // from stored_chat_messages() or be masked otherwise before this.
  out["chat_messages"] = chat_messages.is_array() ? chat_messages : ordered_json::array();
  out["current_file"] = optional_text(current_file);
  out["last_model"] = text_json(last_model);
  out["chat_role_selection"] = text_json(chat_role_selection);
  out["chat_draft"] = text_json(chat_draft);
  out["terminal_draft"] = text_json(terminal_draft);
  out["todo_data"] = todo_data;
  out["cursor_pos"] = optional_text(cursor_pos);
  out["scroll_pos"] = scroll_pos ? ordered_json(*scroll_pos) : ordered_json(nullptr);
  return out;
}

}  // namespace zelo::session
