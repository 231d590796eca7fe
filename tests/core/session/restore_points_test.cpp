// How a restore names the moments it would go back to.
#include "core/session/restore_points.h"

#include <gtest/gtest.h>

#include "core/session/session_records.h"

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
}

// Only a request whose snapshot could not be stored has a point that "was
// never made"; what the system writes with the user's role never gets one,
// also once a restart has stored and read it back (when its id reads null).
TEST(RestorePoints, OnlyARequestOfTheUserCanHaveAPointThatWasNeverMade) {
  ChatMessage failed = ChatMessage::user_turn("Build the page", "builder", "", std::nullopt, {}, 10);
  ChatMessage follow_up;
  follow_up.content = "Terminal command executed. Continue.";
  follow_up.is_tool_output = true;
  ChatMessage result = ChatMessage::user_turn("[TERMINAL_RESULT] ok", "builder", "", {}, {}, 11);
  result.is_tool_output = true;
  ChatMessage bare;  // a follow-up stored before entries carried the flag
  bare.content = "Terminal command executed. Continue.";
  const std::vector<ChatMessage> live = {failed, follow_up, result, bare, ChatMessage::assistant_reply("Done", 12)};
  const std::vector<ChatMessage> reloaded =
      chat_messages_from_normalised(normalize_session_chat_messages(stored_chat_messages(live)));
  ASSERT_EQ(reloaded.size(), live.size());
  const bool expected[] = {true, false, false, false, false};
  for (size_t i = 0; i < live.size(); ++i) {
    EXPECT_EQ(restore_point_never_made(live[i]), expected[i]) << "live " << live[i].content.toStdString();
    EXPECT_EQ(restore_point_never_made(reloaded[i]), expected[i]) << "reloaded " << live[i].content.toStdString();
  }
}

TEST(RestorePoints, FailedRestoresNameWhatTheyChangedAndWhatTheyKept) {
  RestoreReport report;
  report.failure = "could not write c.txt (no space)";
  EXPECT_EQ(nothing_changed_text(report), "could not write c.txt (no space). Nothing was changed.");
  report.put_back = QStringList{"a", "b", "c", "d", "e", "f", "g"};
  EXPECT_EQ(nothing_changed_text(report),
            "could not write c.txt (no space). The 7 file(s) already set back were put back as they were "
            "(a, b, c, d, e and 2 more); nothing was changed.");

  report.outcome = RestoreReport::Outcome::Incomplete;
  report.put_back = QStringList{"b.txt"};
  report.at_point = QStringList{"a.txt"};
  report.removed_kept = QStringList{"new.txt"};
  EXPECT_EQ(restore_incomplete_text(report),
            "Restore incomplete: could not write c.txt (no space), and not every file could be put back. Still at "
            "the restore point's version: a.txt. Still removed: new.txt. Put back as they were: b.txt. The chat and "
            "its restore points are kept.");

  EXPECT_EQ(skipped_entries_line({}), "");
  EXPECT_EQ(skipped_entries_line({{"bad.txt", "its data is damaged"}, {"../x", "outside the project"}}),
            "[WARNING] 2 file(s) of the restore point could not be restored and were left as they are: bad.txt (its "
            "data is damaged), ../x (outside the project).");
}

}  // namespace
}  // namespace zelo::session
