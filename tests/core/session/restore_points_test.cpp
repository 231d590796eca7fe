// How a restore names the moments it would go back to.
#include "core/session/restore_points.h"

#include <gtest/gtest.h>

namespace zelo::session {
namespace {

TEST(RestorePoints, AMessageIsNamedOnOneLineWithoutMarksThatReorderIt) {
  const struct {
    QString content;
    QString excerpt;
  } cases[] = {
      {"  Make the\n\tpage   blue  ", "Make the page blue"},
      // A right-to-left mark and a control character would turn or hide
      // what follows in the question.
      {QStringLiteral("line1\u200Fexe\u0007.png"), "line1exe.png"},
      {QString(61, u'x'), QString(60, u'x') + QChar(0x2026)},
      {QString(60, u'y'), QString(60, u'y')},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(message_excerpt(c.content), c.excerpt) << c.content.toStdString();
}

TEST(RestorePoints, AReplyIsNamedByTheRequestItAnsweredAndAFailedSnapshotIsKnown) {
  ChatMessage first = ChatMessage::user_turn("Build the page", "builder", "", std::nullopt, {}, 0);
  ChatMessage tool = ChatMessage::user_turn("[TERMINAL_RESULT] ok", "builder", "", {}, {}, 0);
  tool.is_tool_output = true;
  ChatMessage answer = ChatMessage::assistant_reply("Done", 0);
  const std::vector<ChatMessage> chat = {first, tool, answer, ChatMessage::assistant_reply("Alone", 0)};
  EXPECT_EQ(describe_restore_point(chat, 0), "the moment before “Build the page” was sent");
  EXPECT_EQ(describe_restore_point(chat, 2), "the moment after the reply to “Build the page”");
  EXPECT_EQ(describe_restore_point({chat[3]}, 0), "the moment after a reply");
  EXPECT_TRUE(restore_point_never_made(first)) << "its snapshot id is stored as null";
  ChatMessage follow_up;
  follow_up.content = "Continue.";
  EXPECT_FALSE(restore_point_never_made(follow_up)) << "a follow-up prompt never had one";
  EXPECT_FALSE(restore_point_never_made(answer));
}

TEST(RestorePoints, AnIncompleteRestoreNamesAtMostFiveFiles) {
  EXPECT_EQ(restore_incomplete_line({"a", "b", "c", "d", "e", "f", "g"}),
            "[WARNING] Restore incomplete: 7 file(s) could not be written or removed: a, b, c, d, e and 2 more. "
            "The chat and its restore points are kept; fix the cause and press ↺ again.");
}

}  // namespace
}  // namespace zelo::session
