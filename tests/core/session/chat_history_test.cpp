// The chat history: numbering under one lock, the last-reply lookup, the
// look-up by key, and a worker appending while the UI thread clears.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "core/common/held_secrets.h"
#include "core/session/chat_history.h"

namespace zelo::session {
namespace {

// Exercises ChatHistory and the free function drop_last_exchange from the outside: entries go in
// through the append methods or replace_all and are read back by key, by snapshot or by size. The
// message_key an entry carries is its handle, so a test keeps the key and hands it to find or
// update. Numbered entries take the list length before them: the marker fills place 0, the user
// turn gets 1 and the reply 2, and after clear the length is 0 again. One test shares a history
// between two threads without a lock of its own, so it leans on the locking inside ChatHistory.
TEST(ChatHistory, NumberedEntriesTakeTheLengthBeforeThem) {
  ChatHistory history;
  history.append(ChatMessage::new_chat_marker(1));  // no id of its own
  const ChatMessage user = history.append_numbered(ChatMessage::user_turn("a", "builder", "", {}, {}, 2));
  EXPECT_EQ(user.id, 1);
  EXPECT_EQ(history.append_numbered(ChatMessage::assistant_reply("b", 3)).id, 2);
  EXPECT_EQ(history.size(), 3u);
  EXPECT_EQ(history.find(user.message_key)->content, QStringLiteral("a"));
  // An unknown key gives nullopt, not an empty entry, so a caller has to look before reading
  // through the result.
  EXPECT_EQ(history.find(QStringLiteral("no such key")), std::nullopt);
  EXPECT_TRUE(history.has_user_entry());
  history.clear();
  EXPECT_TRUE(history.empty());
  EXPECT_FALSE(history.has_user_entry());
  EXPECT_EQ(history.append_numbered(ChatMessage::assistant_reply("c", 4)).id, 0) << "numbering restarts";
}

// What the turn keeps of a tool call (a command's result, a refusal, a
// warning naming a path, a reply) is shown, stored and sent on: the secrets
// the application holds are masked in it, whatever appends it. The user's
// own words stay as typed.
TEST(ChatHistory, AToolCallsTextIsKeptWithTheHeldSecretsMasked) {
  const QString key = QStringLiteral("sk-kimi-HELD-91c2a7");
  // One star for each character of the key, so a masked text keeps its length; a mask of fixed
  // width would fail the masked cases below.
  const QString stars(key.size(), QLatin1Char('*'));
  common::HeldSecretShare held;
  // The history made further down gets no argument, so it has to find the published secret by
  // itself when an entry is appended.
  held.publish({key});
  // Sets the fields by hand because the role and the tool mark must vary independently of each
  // other. A default-made ChatMessage must already carry its own key, since the loop below finds
  // each entry by it.
  const auto tool = [](ChatRole role, const QString& content) {
    ChatMessage m;
    m.role = role;
    m.content = content;
    m.is_tool_output = true;
    return m;
  };
  // The key stands twice in the content, in the command and in its output, and once more in
  // terminal_executed_command. Masking one occurrence or one field is therefore not enough.
  ChatMessage terminal = tool(ChatRole::Assistant, "[TERMINAL_RESULT] echo KEYECHO " + key + "\n```\nKEYECHO " + key);
  terminal.terminal_executed_command = "echo KEYECHO " + key;
  struct Case {
    const char* road;
    ChatMessage message;
    // Chooses between append_numbered and append, so that masking is checked on both ways in.
    bool numbered;
    QString kept;
  } cases[] = {
      {"a terminal command's result", terminal, true, "[TERMINAL_RESULT] echo KEYECHO " + stars + "\n```\nKEYECHO " + stars},
      {"a repeated command's refusal (kept as the user's turn)", tool(ChatRole::User, "TERMINAL loop: echo " + key),
       true, "TERMINAL loop: echo " + stars},
      {"a warning naming a path", tool(ChatRole::System, "Blocked: leak/" + key + ".txt"), false,
       "Blocked: leak/" + stars + ".txt"},
      {"a reply", ChatMessage::assistant_reply("Wrote leak/" + key + ".txt", 1), true, "Wrote leak/" + stars + ".txt"},
      {"the user's own words", ChatMessage::user_turn("my key is " + key, "builder", "", {}, {}, 2), true,
       "my key is " + key},
  };
  ChatHistory history;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    // The result of append is not used: the comma expression then yields the message as it was
    // passed in, still unmasked. That is why the content of stored is compared for numbered cases
    // alone, while the look-up by key serves both.
    const ChatMessage stored = c.numbered ? history.append_numbered(c.message) : (history.append(c.message), c.message);
    EXPECT_EQ(history.find(c.message.message_key)->content, c.kept);
    if (c.numbered) {
      EXPECT_EQ(stored.content, c.kept);
    }
  }
  // The table holds a copy of terminal, and a copy keeps its key, so the key of the original still
  // finds the stored entry.
  EXPECT_EQ(history.find(terminal.message_key)->terminal_executed_command, "echo KEYECHO " + stars);
}

TEST(ChatHistory, LastReplySkipsToolOutputAndOtherRoles) {
  ChatHistory history;
  EXPECT_EQ(history.last_assistant_response_text(), QString());
  history.append_numbered(ChatMessage::assistant_reply("the reply", 1));
  ChatMessage tool = ChatMessage::assistant_reply("[READ_FILE_RESULT] a.py", 2);
  tool.is_tool_output = true;
  history.append_numbered(tool);
  history.append_numbered(ChatMessage::user_turn("next", "builder", "", {}, {}, 3));
  history.append(ChatMessage::new_chat_marker(4));
  // Three entries follow the reply. The tool entry has the Assistant role too, so the look-up must
  // test is_tool_output as well as the role.
  EXPECT_EQ(history.last_assistant_response_text(), QStringLiteral("the reply"));
}

// Edit > Undo's exchange drop. Roles are written u (user), a (assistant)
// and s (system, the new-chat marker).
TEST(ChatHistory, DropLastExchangeFollowsTheRolesAtTheEnd) {
  struct Case {
    const char* why;
    QString roles;
    QString left;
    // The expected return value. It says whether the history is to be saved, not whether something
    // was dropped: "uas" drops nothing and still gives true.
    bool save;
  };
  const Case cases[] = {
      {"a user turn and its reply go together", "uaua", "ua", true},
      {"a new-chat marker at the end is kept, the history still saved", "uas", "uas", true},
      {"one entry is never dropped and not saved", "u", "u", false},
      {"an empty history stays empty", "", "", false},
      {"of two user turns only the last goes", "uauu", "uau", true},
      {"a reply alone after a marker goes without the marker", "sa", "s", true},
      {"a reply after a system line goes, the system line stays", "usa", "us", true},
  };
  for (const Case& c : cases) {
    std::vector<ChatMessage> chat;
    for (const QChar role : c.roles) {
      if (role == 'u') chat.push_back(ChatMessage::user_turn("q", "chat", "", {}, {}, 1));
      else if (role == 'a') chat.push_back(ChatMessage::assistant_reply("r", 2));
      else chat.push_back(ChatMessage::new_chat_marker(3));
    }
    std::vector<ChatMessage> dropped;
    EXPECT_EQ(drop_last_exchange(chat, dropped), c.save) << c.why;
    // Each entry must end up in chat or in dropped. For "uaua" two stay and two are dropped, which
    // makes the four at the start.
    EXPECT_EQ(chat.size() + dropped.size(), static_cast<size_t>(c.roles.size())) << c.why;
    QString left;
    for (const ChatMessage& m : chat)
      left += m.role == ChatRole::User ? 'u' : m.role == ChatRole::Assistant ? 'a' : 's';
    EXPECT_EQ(left, c.left) << c.why;
  }
}

TEST(ChatHistory, ReplaceAllTakesTheStoredChat) {
  ChatHistory history;
  history.append_numbered(ChatMessage::user_turn("old", "chat", "", {}, {}, 1));
  history.replace_all({ChatMessage::assistant_reply("stored", 2), ChatMessage::new_chat_marker(3)});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.snapshot().front().content, QStringLiteral("stored"));
  // The replaced list held a user turn, so the answer must follow the new entries and not
  // something remembered from the old ones.
  EXPECT_FALSE(history.has_user_entry());
}

// Run under ThreadSanitizer: a turn's worker appends while the UI thread
// clears and reads.
TEST(ChatHistoryConcurrentTest, WorkerAppendsWhileTheUiThreadClears) {
  ChatHistory history;
  std::atomic<bool> done{false};
  constexpr int kAppends = 10'000;
  std::thread worker([&] {
    for (int i = 0; i < kAppends; ++i) {
      // Even numbers go through append_numbered and odd ones through append, so both compete with
      // clear. The content is the loop number itself, which lets the order be read back from the
      // text afterwards.
      if (i % 2 == 0) history.append_numbered(ChatMessage::assistant_reply(QString::number(i), i));
      else history.append(ChatMessage::user_turn(QString::number(i), "chat", "", {}, {}, i));
    }
    // Set after the last append, so when the loop below sees it, all 10,000 entries have gone in.
    done = true;
  });
  int clears = 0;
  while (!done) {
    history.clear();
    ++clears;
    (void)history.last_assistant_response_text();
    (void)history.has_user_entry();
  }
  worker.join();
  // Whatever survived the last clear is intact and in order.
  const auto rest = history.snapshot();
  // The contents start at 0, so -1 lets the first survivor pass the strict comparison, which also
  // catches an entry stored twice.
  int previous = -1;
  for (const auto& m : rest) {
    const int n = m.content.toInt();
    EXPECT_GT(n, previous);
    previous = n;
  }
  // A clear removes what was there at that moment, so survivors are the tail of the sequence and
  // must end in 9999. The list may also be empty, when the loop read done as false just before the
  // last append and cleared after it.
  if (!rest.empty()) {
    EXPECT_EQ(previous, kAppends - 1) << "the last append is never lost";
  }
  EXPECT_GT(clears, 0);
}

}  // namespace
}  // namespace zelo::session

namespace zelo::session {
namespace {

TEST(ChatHistory, TheFollowUpPromptIsAddedOnlyWhenTheLastEntryIsAnother) {
  ChatHistory history;
  EXPECT_TRUE(history.append_unless_last_content(ChatMessage::user_turn("Continue.", "builder", "", {}, {}, 1)));
  // Timestamp and key differ from the first entry, yet it is refused: the content decides.
  EXPECT_FALSE(history.append_unless_last_content(ChatMessage::user_turn("Continue.", "builder", "", {}, {}, 2)));
  const QString key = history.snapshot()[0].message_key;
  // The function is run on the stored entry itself, as the find below shows. The return value
  // tells whether the key was found.
  EXPECT_TRUE(history.update(key, [](ChatMessage& m) { m.post_snapshot_id = QStringLiteral("s1"); }));
  EXPECT_FALSE(history.update(QStringLiteral("gone"), [](ChatMessage&) {}));
  EXPECT_EQ(history.find(key)->post_snapshot_id, QStringLiteral("s1"));
}

}  // namespace
}  // namespace zelo::session
