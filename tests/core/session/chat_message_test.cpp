// The chat entry record: which keys each writer stores, the stored form
// read back, and what a broken stored entry gives.
#include <QSet>
#include <gtest/gtest.h>

#include "core/session/chat_message.h"

namespace zelo::session {
namespace {

using json = nlohmann::ordered_json;

// Pins how a ChatMessage is stored by to_json and read back by from_json. This helper lists an
// object's keys in the order they were written, which ordered_json preserves, so the writer test
// fixes the order as well as the set. Reading has two outcomes: an entry without a usable role or
// content is refused with an error text, while a bad value in another field just leaves that field
// unset. The message key is handled apart, because an entry must have one: a stored key is kept
// and an empty one replaced.
QStringList keys_of(const json& object) {
  QStringList keys;
  for (const auto& [key, value] : object.items()) keys << QString::fromStdString(key);
  return keys;
}

TEST(ChatMessage, EachWriterStoresOnlyItsKeys) {
  struct Row {
    const char* why;
    ChatMessage message;
    QStringList keys;
  };
  const std::vector<Row> rows = {
      {"a user turn without image: snapshot key even when it failed",
       ChatMessage::user_turn("do it", "builder", "", std::nullopt, std::nullopt, 1.5),
       {"role", "content", "timestamp", "mode", "selected_text", "snapshot_id", "key"}},
      {"a user turn with an image",
       ChatMessage::user_turn("look", "chat", "sel", QStringLiteral("s1"), QStringLiteral("iVBOR"), 2.0),
       {"role", "content", "timestamp", "mode", "selected_text", "snapshot_id", "images", "key"}},
      {"a reply", ChatMessage::assistant_reply("hi", 3.0), {"role", "content", "timestamp", "key"}},
      {"the new-chat marker has no id", ChatMessage::new_chat_marker(4.0), {"role", "content", "timestamp", "key"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The id does not appear in the lists because these entries were never numbered: an unset id
    // is left out, whereas an unset snapshot_id of a user turn is written as null.
    EXPECT_EQ(keys_of(row.message.to_json()), row.keys);
  }
  const json failed = ChatMessage::user_turn("x", "builder", "", std::nullopt, std::nullopt, 1).to_json();
  EXPECT_TRUE(failed["snapshot_id"].is_null()) << "a failed snapshot is stored as nothing, not left out";
  EXPECT_EQ(ChatMessage::new_chat_marker(1).content, QStringLiteral("New chat started."));
  EXPECT_EQ(ChatMessage::new_chat_marker(1).role, ChatRole::System);
}

TEST(ChatMessage, TheStoredFormReadsBackAsTheSameEntry) {
  // The time 1700000000.25 has an exact binary form, so comparing it for equality after the round
  // trip is sound. The spaces around the selected text must come back untrimmed.
  ChatMessage full = ChatMessage::user_turn("ünïcode ✓", "chat", "  kept as given ", QStringLiteral("snap"),
                                            QStringLiteral("AAAA"), 1700000000.25);
  full.id = 4;
  full.post_snapshot_id = QStringLiteral("post");
  // The field is an optional, so a set false is a different value from an unset one.
  full.is_tool_output = false;
  // An optional inside an optional: emplace(nullopt) sets the outer one and leaves the inner one
  // empty, which differs from a field that was never set. Assigning nullopt directly would clear
  // the outer one and lose that difference.
  full.terminal_exit_code.emplace(std::nullopt);
  full.terminal_executed_command = QStringLiteral("ls -la");
  const auto back = ChatMessage::from_json(full.to_json());
  ASSERT_TRUE(back) << back.error().toStdString();
  EXPECT_EQ(*back, full);

  ChatMessage tool = ChatMessage::assistant_reply("[TERMINAL_RESULT] ls", 2);
  tool.is_tool_output = true;
  tool.terminal_exit_code.emplace(2);
  const auto tool_back = ChatMessage::from_json(tool.to_json());
  ASSERT_TRUE(tool_back);
  EXPECT_EQ(*tool_back, tool);
  EXPECT_TRUE(tool_back->is_tool_result());
}

TEST(ChatMessage, BrokenStoredEntriesAreRefusedOrLoseTheirBadKeys) {
  struct Row {
    const char* why;
    const char* text;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"a list is no entry", R"([1, 2])", false},
      {"no role", R"({"content": "x"})", false},
      {"an unknown role", R"({"role": "tool", "content": "x"})", false},
      {"a role in capitals is not canonical", R"({"role": "User", "content": "x"})", false},
      {"content that is not text", R"({"role": "user", "content": 5})", false},
      {"the smallest entry", R"({"role": "assistant", "content": ""})", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The text of each row is well-formed JSON, so a refusal comes from from_json and not from the
    // parser.
    EXPECT_EQ(static_cast<bool>(ChatMessage::from_json(json::parse(row.text))), row.ok);
  }

  // Role and content are good here and the other fields are broken in different ways, which shows
  // that one bad field neither refuses the entry nor spoils its neighbours.
  const auto odd = ChatMessage::from_json(json::parse(
      R"({"role": "user", "content": "x", "id": 3.0, "timestamp": "yesterday", "mode": 7, "images": ["a", 1, "b"],
          "snapshot_id": 12, "terminal_exit_code": 1.5, "is_tool_output": "yes", "key": ""})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->id, 3) << "a whole float is a position";
  EXPECT_EQ(odd->timestamp, std::nullopt);
  EXPECT_EQ(odd->mode, std::nullopt);
  // The list is filtered item by item: the number 1 goes, and the two strings keep their order.
  EXPECT_EQ(odd->images, (QStringList{"a", "b"}));
  EXPECT_EQ(odd->snapshot_id, std::nullopt) << "a number is no snapshot id";
  // 1.5 is not whole, so the outer optional stays empty; this is not the set-but-empty state of
  // the round trip above.
  EXPECT_EQ(odd->terminal_exit_code, std::nullopt);
  EXPECT_EQ(odd->is_tool_output, std::nullopt);
  EXPECT_FALSE(odd->message_key.isEmpty()) << "an empty key gets a new one";

  // 1e12 is a whole number, so the test that lets 3.0 through would let it through too; it takes a
  // range check to drop it.
  const auto big = ChatMessage::from_json(json::parse(R"({"role": "user", "content": "x", "id": 1e12})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->id, std::nullopt) << "a position no list can have";
}

TEST(ChatMessage, KeysAreNeverReused) {
  QSet<QString> seen;
  for (int i = 0; i < 1000; ++i) {
    // Text and time are the same in each round, so a key derived from those two alone would repeat
    // at once.
    const ChatMessage m = ChatMessage::assistant_reply("x", 0);
    EXPECT_FALSE(seen.contains(m.message_key));
    seen.insert(m.message_key);
  }
  const auto kept = ChatMessage::from_json(json::parse(R"({"role": "user", "content": "x", "key": "k-1"})"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->message_key, QStringLiteral("k-1")) << "a stored key is kept";
}

}  // namespace
}  // namespace zelo::session
