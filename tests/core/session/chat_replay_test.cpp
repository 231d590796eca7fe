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
    EXPECT_EQ(line->text, *row.text);
    EXPECT_EQ(line->tag, row.tag);
    EXPECT_EQ(line->restore_key.has_value(), row.button);
    if (row.button) {
      EXPECT_EQ(line->restore_key, row.message->message_key);
    }
  }
}

}  // namespace
}  // namespace zelo::session
