// The stored forms of the session files: normalisation, roles, splitting and
// the lenient readers of stored values.
#include "core/session/session_records.h"

#include <gtest/gtest.h>

#include "core/session/chat_threads.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

// Feeds hand-made JSON and messages to the session record functions and pins the results. Chat
// entries go through normalisation, which unifies roles, drops entries it can't use and fills in
// defaults; its output is fed back in to show where the form settles. The value readers answer
// unusable input with an empty result instead of an error. Records are compared as dumped text,
// because their key order counts, and message lists are split into conversations described by
// index ranges.
TEST(SessionRecords, RolesAreMadeCanonical) {
  struct Case {
    json role;
    const char* canonical;
  };
  // Case and surrounding spaces are ignored. A role with no mapping passes through as text, as 5
  // and "tool" show, so a non-empty result doesn't prove that the role is a chat role.
  const Case cases[] = {
      {"Bot", "assistant"}, {" AI ", "assistant"}, {"model", "assistant"}, {"Human", "user"},
      {"user", "user"},     {"error", "system"},   {"WARNING", "system"},  {"tool", "tool"},  // dropped by callers
      {nullptr, ""},        {5, "5"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_chat_role(c.role), QString::fromUtf8(c.canonical)) << c.role.dump();
}

TEST(SessionRecords, NormalisationKeepsTheCanonicalMembersOnly) {
  const json raw = json::parse(R"([
    {"role": "human", "content": "Merhaba 🌍", "snapshot_id": " abc ", "timestamp": "12.5",
     "mode": "builder", "images": ["AAAA"], "is_tool_output": true, "key": "k-1", "selected_text": "sel"},
    {"role": "ai", "content": 42},
    {"role": "Bot", "content": "Hi<thought>plan</thought> there", "timestamp": true, "post_snapshot_id": 7},
    {"role": "system", "text": "  a note  ", "timestamp": 3},
    {"role": "user", "text": "only text"},
    {"role": "tool", "content": "out"},
    "not an object",
    {"role": "user", "content": "second", "selected_text": 9, "key": "", "is_tool_output": "yes"}
  ])");
  // Eight entries go in and four come out. The reply with numeric content, the user entry with
  // only `text`, the tool entry and the bare string are dropped, so inputs 0, 2, 3 and 7 become
  // outputs 0 to 3.
  const json out = normalize_session_chat_messages(raw);
  ASSERT_EQ(out.size(), 4u) << out.dump();

  // Comparing the dump pins member order as well as values: the string "12.5" becomes a number,
  // the snapshot id is trimmed, and `mode` and `images` are not carried over.
  EXPECT_EQ(out[0].dump(),
            R"({"role":"user","content":"Merhaba 🌍","selected_text":"sel","timestamp":12.5,"snapshot_id":"abc","is_tool_output":true,"id":0,"key":"k-1"})")
      << "an entry the system wrote stays the system's";
  EXPECT_EQ(out[1]["role"], "assistant");
  EXPECT_EQ(out[1]["content"], "Hi there");
  EXPECT_EQ(out[1]["selected_text"], "");
  // A stored true must not turn into the time 1.
  EXPECT_TRUE(out[1]["timestamp"].is_null());
  EXPECT_TRUE(out[1]["post_snapshot_id"].is_null()) << "a number is no snapshot id";
  EXPECT_FALSE(out[1].contains("id"));
  EXPECT_EQ(out[2]["content"], "a note");
  // ordered_json iterates in insertion order, so this compares the order of the keys too.
  EXPECT_EQ(std::vector<std::string>({"role", "content", "timestamp", "key"}),
            [&] {
              std::vector<std::string> keys;
              for (auto it = out[2].begin(); it != out[2].end(); ++it) keys.push_back(it.key());
              return keys;
            }());
  EXPECT_EQ(out[3]["id"], 3) << "user ids follow the new positions";
  EXPECT_EQ(out[3]["selected_text"], "");
  EXPECT_FALSE(out[3]["key"].get<std::string>().empty()) << "an entry without a key gets one";
  EXPECT_FALSE(out[3].contains("is_tool_output")) << "only a stored true marks the system's entries";
  EXPECT_FALSE(out[1].contains("is_tool_output"));

  EXPECT_TRUE(normalize_session_chat_messages(json::object()).empty());
  // A system line read from `text` gains the content form's members on the
  // next pass; after that the form is stable.
  const json twice = normalize_session_chat_messages(out);
  EXPECT_EQ(twice[2]["selected_text"], "");
  EXPECT_EQ(normalize_session_chat_messages(twice), twice);
}

TEST(SessionRecords, AReloadKeepsAToolOutputByteForByte) {
  // The same text is stored twice, flagged as tool output and unflagged. Cleaning the unflagged
  // copy reduces two blank lines to one, removes the thought block and trims the final newline,
  // each of which would corrupt a file's content.
  const std::string file_read = "def a():\n    pass\n\n\ndef b():\n    pass\n<thought>x</thought>\n";
  json raw = json::array();
  raw.push_back({{"role", "assistant"}, {"content", file_read}, {"is_tool_output", true}});
  raw.push_back({{"role", "assistant"}, {"content", file_read}});
  const json out = normalize_session_chat_messages(raw);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["content"], file_read) << "a tool's output is not a reply to clean";
  EXPECT_EQ(out[0]["is_tool_output"], true);
  EXPECT_EQ(out[1]["content"], "def a():\n    pass\n\ndef b():\n    pass") << "the model's own reply is cleaned";
}

TEST(SessionRecords, OnlyTheWrittenUuidFormIsASnapshotFileName) {
  EXPECT_TRUE(is_snapshot_id_form("0f8e2c3a-1b2c-4d5e-8f90-a1b2c3d4e5f6"));
  // The id ending in a slash has the right length, so checking length alone would let a path
  // separator through.
  for (const char* id : {"../../x", "abc", "0F8E2C3A-1B2C-4D5E-8F90-A1B2C3D4E5F6", "0f8e2c3a-1b2c-4d5e-8f90-a1b2c3d4e5f/",
                         "0f8e2c3a-1b2c-4d5e-8f90-a1b2c3d4e5f6.json", ""})
    EXPECT_FALSE(is_snapshot_id_form(QString::fromUtf8(id))) << id;
  EXPECT_EQ(normalize_snapshot_reference_id(" ../../x "), QStringLiteral("../../x"))
      << "normalisation keeps the text; only the path check refuses it";
  EXPECT_FALSE(normalize_snapshot_reference_id("   "));
  EXPECT_FALSE(normalize_snapshot_reference_id(12));
}

TEST(SessionRecords, StoredNumbersAndSashValuesAreReadLeniently) {
  EXPECT_EQ(read_whole_number(json(150)), 150);
  EXPECT_EQ(read_whole_number(json("150")), 150);
  // The fraction is cut off, not rounded, so 149.9 gives 149.
  EXPECT_EQ(read_whole_number(json(149.9)), 149);
  EXPECT_FALSE(read_whole_number(json(true)));
  EXPECT_FALSE(read_whole_number(json("wide")));
  EXPECT_EQ(read_number(json("0.25")), 0.25);
  EXPECT_FALSE(read_number(json(true))) << "scroll_pos true is ignored";
  EXPECT_FALSE(read_divider_pair(json::array({120}))) << "[120] has one item";
  // Items are read leniently, so "306" counts as 306, and the third item is ignored. One
  // unreadable item rejects the whole pair, as the next check shows.
  EXPECT_EQ(read_divider_pair(json::array({"306", 0, 9})), (std::array<int, 2>{306, 0}));
  EXPECT_FALSE(read_divider_pair(json::array({"a", 0})));
}

TEST(SessionRecords, RecordsAreWrittenInTheirKeyOrder) {
  DividerPositions dividers;
  dividers.main_paned_1 = std::array<int, 2>{1387, 0};
  dividers.chat_frame_width = 529;
  EXPECT_EQ(dividers.to_json().dump(), R"({"main_paned_1":[1387,0],"chat_frame_width":529})");

  GlobalSessionRecord global;
  global.divider_positions = dividers.to_json();
  // Members left unset are still written, as null, an empty string or the default "Auto".
  EXPECT_EQ(global.to_json().dump(),
            R"({"last_project":null,"last_model":"","chat_role_selection":"Auto","chat_draft":"","terminal_draft":"",)"
            R"("window_geometry":null,"sidebar_width":null,"divider_positions":{"main_paned_1":[1387,0],"chat_frame_width":529}})");
  ProjectSessionRecord project;
  project.last_project = "/p";
  project.cursor_pos = "3.4";
  project.scroll_pos = 0.25;
  EXPECT_EQ(project.to_json().dump(),
            R"({"last_project":"/p","chat_messages":[],"current_file":null,"last_model":"","chat_role_selection":"Auto",)"
            R"("chat_draft":"","terminal_draft":"","todo_data":null,"cursor_pos":"3.4","scroll_pos":0.25})");
}

// Each letter adds one message, so a letter's position in the string is the index that the
// expected ranges refer to.
std::vector<ChatMessage> chat_of(const char* roles_and_texts) {
  // "u" user, "a" assistant, "m" new-chat marker, "s" another system line.
  std::vector<ChatMessage> out;
  for (const char* c = roles_and_texts; *c; ++c) {
    switch (*c) {
      case 'u': out.push_back(ChatMessage::user_turn("q", "chat", "", {}, {}, 1)); break;
      case 'a': out.push_back(ChatMessage::assistant_reply("r", 1)); break;
      case 'm': out.push_back(ChatMessage::new_chat_marker(1)); break;
      case 's': {
        // Built as a reply and then given the System role, which makes a system line that, unlike
        // a marker, starts no conversation.
        ChatMessage m = ChatMessage::assistant_reply("System: note", 1);
        m.role = ChatRole::System;
        out.push_back(m);
        break;
      }
    }
  }
  return out;
}

TEST(SessionRecords, ChatListsSplitIntoConversationsAtNewChatMarkers) {
  struct Case {
    const char* chat;
    // The end is exclusive. The message count is listed separately because it can exceed end minus
    // start.
    std::vector<std::array<size_t, 3>> threads;  // start, end, message count
    const char* why;
  };
  // In "uamu" the marker at index 2 ends the range 0 to 2 and is itself the first message of 2 to
  // 4. In "mmu" the first marker's run has no turn, so it forms no conversation: its message is
  // put ahead of the next one's, giving three messages although the range 1 to 3 spans two. In
  // "msms" no turn ever follows, so nothing is returned.
  const Case cases[] = {
      {"uamu", {{0, 2, 2}, {2, 4, 2}}, "two conversations"},
      {"msms", {}, "markers and system lines only"},
      {"mmu", {{1, 3, 3}}, "a run without turns leads the next conversation"},
      {"", {}, "empty"},
      {"sua", {{0, 3, 3}}, "a leading system line belongs to the first"},
  };
  for (const Case& c : cases) {
    const std::vector<ChatThread> threads = organize_chat_threads(chat_of(c.chat));
    // ASSERT ends the test on a wrong count, which keeps the loop below from indexing past the
    // expected threads.
    ASSERT_EQ(threads.size(), c.threads.size()) << c.why;
    for (size_t i = 0; i < threads.size(); ++i) {
      EXPECT_EQ(threads[i].start_idx, c.threads[i][0]) << c.why;
      EXPECT_EQ(threads[i].end_idx, c.threads[i][1]) << c.why;
      EXPECT_EQ(threads[i].messages.size(), c.threads[i][2]) << c.why;
    }
  }
  // The turns before the marker belong to a finished conversation and must not come back as the
  // active one.
  EXPECT_TRUE(get_active_thread_messages(chat_of("uam")).empty()) << "the last entry is a marker";
}

}  // namespace
}  // namespace zelo::session
