#pragma once
// The stored forms of the session files and the rules that read them back.
//
// Two kinds of file keep a session: the global `session.json` (the last
// project and the window's state) and one file per project (its chat, drafts
// and editor state). Both are written as ordered JSON; reading is lenient:
// a member of the wrong type reads as absent, never as an error, so a
// hand-edited file loses only the member that is wrong.
//
// Stored chat lists are brought into one canonical form (normalisation):
// canonical roles, thought blocks stripped from replies, user ids renumbered,
// every entry with its message key. Pure functions, any thread.
#include <QString>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/session/chat_message.h"

namespace zelo::common {
class SecretMask;
class StopEvent;
}

namespace zelo::session {

using ordered_json = nlohmann::ordered_json;

// The canonical role of any stored value: "assistant" for assistant, ai, bot
// and model; "user" for user and human; "system" for system, error and
// warning (any letter case, trimmed); any other text trimmed and lower-cased,
// which callers then drop. A missing value reads as empty text.
QString canonical_chat_role(const ordered_json& role);

// The snapshot id of a stored entry: the trimmed text when it is a non-blank
// string, else nothing.
std::optional<QString> normalize_snapshot_reference_id(const ordered_json& value);

// Whether a snapshot id has the form the application writes (a lower-case
// hyphenated UUID). Only such an id ever becomes a file name.
bool is_snapshot_id_form(const QString& id);

// A stored timestamp as a number: numbers as they are, text trimmed and read
// as a number; null, booleans, blank or other text and anything else give
// nothing.
std::optional<double> normalize_timestamp(const ordered_json& value);

// The canonical form of a stored chat list (anything not a list gives an
// empty list). Each kept entry: role, content (a reply without its thought
// blocks), selected_text, timestamp, snapshot_id (user) or post_snapshot_id
// (assistant), is_tool_output (only when it was stored true: the entry is
// the system's), id (user: its index in the new list) and key (kept, or a
// new one). A system entry read from the older `text` member has role, content,
// timestamp and key. Entries of other roles, without text content, or not
// objects are dropped; every other member is dropped. Once `stop` is set the
// list ends early (the caller that gave it drops the result).
ordered_json normalize_session_chat_messages(const ordered_json& raw, const common::StopEvent* stop = nullptr);
// One entry of that list, `index` the number of entries kept before it;
// nothing when it is dropped.
std::optional<ordered_json> normalize_session_chat_entry(const ordered_json& entry, size_t index);

// Whether normalising `stored` into `normalised` changed what it keeps: an
// entry dropped, added to or changed in a member the normalised form holds.
// Members it drops (the images, mode and terminal fields the application's
// own saves write), members a save leaves out for having no value (null,
// empty text) and the order of members do not count, so a chat this
// application saved is not written back at every start.
bool normalised_chat_differs(const ordered_json& normalised, const ordered_json& stored);
// The same for one entry kept from `was`.
bool normalised_entry_differs(const ordered_json& kept, const ordered_json& was);

// The entries of a normalised list as chat messages (in order).
std::vector<ChatMessage> chat_messages_from_normalised(const ordered_json& normalised);

// The stored form of the chat in memory: every entry with all its members.
ordered_json stored_chat_messages(const std::vector<ChatMessage>& messages);
// The same with the secrets `mask` holds.
ordered_json stored_chat_messages(const std::vector<ChatMessage>& messages, const common::SecretMask& mask);

// The sash positions of the window, each present only when it was read.
struct DividerPositions {
  std::optional<std::array<int, 2>> main_paned_0;
  std::optional<std::array<int, 2>> main_paned_1;
  std::optional<std::array<int, 2>> left_panel;
  std::optional<std::array<int, 2>> center_panel;
  std::optional<int> chat_frame_width;

  ordered_json to_json() const;
};

// A stored sash value: a list of at least two items that are whole numbers
// (or numbers and texts that convert to them); nothing otherwise.
std::optional<std::array<int, 2>> read_divider_pair(const ordered_json& value);

// A stored number that may also be text (never a boolean), as a whole number.
std::optional<int> read_whole_number(const ordered_json& value);
// A stored number that may also be text (never a boolean).
std::optional<double> read_number(const ordered_json& value);
// A member that is a string, or nothing.
std::optional<QString> read_string(const ordered_json& object, const char* key);

// What a save writes into `session.json`.
struct GlobalSessionRecord {
  std::optional<QString> last_project;
  QString last_model;
  QString chat_role_selection = QStringLiteral("Auto");
  QString chat_draft;
  QString terminal_draft;
  std::optional<QString> window_geometry;
  std::optional<int> sidebar_width;
  // Written as an empty object while divider saving is suppressed.
  ordered_json divider_positions = ordered_json::object();

  ordered_json to_json() const;
};

// What a save writes into a project's session file (the chat is added by the
// writer, which may splice it into the stored list).
struct ProjectSessionRecord {
  QString last_project;
  ordered_json chat_messages = ordered_json::array();
  std::optional<QString> current_file;
  QString last_model;
  QString chat_role_selection = QStringLiteral("Auto");
  QString chat_draft;
  QString terminal_draft;
  ordered_json todo_data;  // null without a todo list
  std::optional<QString> cursor_pos;
  std::optional<double> scroll_pos;

  ordered_json to_json() const;
};

}  // namespace zelo::session
