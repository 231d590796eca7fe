// How stored entries are shown again: only the user's own requests are
// "You:" lines with a restore button, the model's replies "AI:" lines; what
// the system wrote for the model (tool results, refusals, follow-up
// prompts) never had a line in the transcript and gets none on a replay.
#include "core/session/chat_replay.h"

#include <gtest/gtest.h>

namespace zelo::session {
namespace {

TEST(ChatReplay, RequestsAndRepliesComeBackAndTheSystemsEntriesForTheModelDoNot) {
  ChatMessage request = ChatMessage::user_turn("Build it", "builder", "", std::nullopt, std::nullopt, 1);
  ChatMessage refusal = request;
  refusal.content = QStringLiteral("[SYSTEM TOOL FAILURE] WRITE_FILE for 'a.py' was BLOCKED.");
  refusal.is_tool_output = true;
  ChatMessage result = ChatMessage::assistant_reply(QStringLiteral("[TERMINAL_RESULT] ok"), 1);
  result.is_tool_output = true;
  const ChatMessage reply = ChatMessage::assistant_reply(QStringLiteral("Done."), 1);
  ChatMessage marker = ChatMessage::new_chat_marker(1);
  ChatMessage followup = ChatMessage::user_turn("Continue with the next task", "builder", "", std::nullopt,
                                                std::nullopt, 2);
  followup.is_tool_output = true;
  struct Row {
    const ChatMessage* message;
    ReplayStyle style;
    // Nothing: the entry gets no line.
    std::optional<QString> text;
    QString tag;
    bool button;
  };
  const Row rows[] = {
      {&request, ReplayStyle::SessionLoad, "You: Build it\n\n", "user", true},
      {&request, ReplayStyle::AfterRestore, "You: Build it\n\n", "user", true},
      {&request, ReplayStyle::ThreadLoad, "You: Build it\n\n", "user", false},
      {&refusal, ReplayStyle::SessionLoad, std::nullopt, {}, false},
      {&result, ReplayStyle::SessionLoad, std::nullopt, {}, false},
      {&result, ReplayStyle::ThreadLoad, std::nullopt, {}, false},
      {&result, ReplayStyle::AfterRestore, std::nullopt, {}, false},
      {&followup, ReplayStyle::AfterRestore, std::nullopt, {}, false},
      {&reply, ReplayStyle::SessionLoad, "AI: Done.\n\n", "ai", false},
      {&marker, ReplayStyle::SessionLoad, "New chat started.", "system", false},
      {&marker, ReplayStyle::AfterRestore, "System: New chat started.\n\n", "system", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message->content.toStdString() + " / " + std::to_string(static_cast<int>(row.style)));
    const std::optional<ReplayLine> line = replay_line(*row.message, row.style);
    ASSERT_EQ(line.has_value(), row.text.has_value());
    if (!line) continue;
    EXPECT_EQ(line->whole(), *row.text);
    EXPECT_EQ(line->tag, row.tag);
    EXPECT_EQ(line->restore_key.has_value(), row.button);
    if (row.button) {
      EXPECT_EQ(line->restore_key, row.message->message_key);
    }
  }
}

// A stored reply longer than the transcript shows of one comes back as it
// showed when it streamed: its first part and the line that says how much
// more there is; a surrogate pair at the edge is never split.
TEST(ChatReplay, AReplyLongerThanTheTranscriptShowsComesBackInPartWithItsLine) {
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
  struct Row {
    const char* why;
    QString content;
    qsizetype shown;  // characters of the reply in the line
  };
  const Row rows[] = {
      {"at the limit: whole, no line", QString(kShownReplyChars, 'a'), kShownReplyChars},
      {"one over: cut", QString(kShownReplyChars + 1, 'a'), kShownReplyChars},
      {"a pair across the edge stays out whole", QString(kShownReplyChars - 1, 'a') + face + "b", kShownReplyChars - 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const ChatMessage reply = ChatMessage::assistant_reply(row.content, 1);
    const auto line = replay_line(reply, ReplayStyle::SessionLoad);
    ASSERT_TRUE(line);
    // The line shares the reply's text: making it copies nothing.
    EXPECT_EQ(line->text.constData(), reply.content.constData());
    EXPECT_EQ(line->whole(), "AI: " + row.content.left(row.shown) + "\n\n");
    EXPECT_EQ(line->tag, "ai");
    if (row.shown == row.content.size()) {
      EXPECT_EQ(line->note, std::nullopt);
    } else {
      EXPECT_EQ(line->note, withheld_reply_line(row.shown, row.content.size() - row.shown));
    }
  }
  EXPECT_EQ(withheld_reply_line(2097152, 360448),
            "\n[System: The transcript shows the first 2,097,152 characters of this reply; 360,448 more arrived. The "
            "whole reply is kept in the chat history.]\n");
}

}  // namespace
}  // namespace zelo::session
