/*
 * Feeds text chunk by chunk to a parser and pins the commands each chunk yields: file names in
 * prose, tool calls, and a stop phrase. The parser carries its buffer, its pending and completed
 * commands and should_stop from one chunk to the next, so the order of calls matters and unrelated
 * scenarios get their own instance. A file found in prose becomes pending, may receive content,
 * and moves to the completed list through complete_command.
 */
#include "core/protocol/real_time_streaming_parser.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include "support/qt_text.h"

using namespace zelo::protocol;

namespace {

using zelo::test::u;

// Type, content and chunk position are dropped here; a test that depends on them has to look at
// the command itself.
std::vector<std::pair<QString, double>> named(const std::vector<StreamingCommand>& commands) {
  std::vector<std::pair<QString, double>> out;
  for (const auto& c : commands) out.emplace_back(c.file_path, c.confidence);
  return out;
}

}  // namespace

TEST(RealTimeStreamingParser, MentionsAndAnnouncedCreations) {
  RealTimeStreamingParser parser;
  EXPECT_EQ(named(parser.process_chunk(u("index.html dosyasını oluşturuyorum."), 1)),
            (std::vector<std::pair<QString, double>>{{"index.html", 0.6}}));
  // The verb now stands before the name, which raises the confidence to 0.8. In the first chunk it
  // followed index.html, and that counted as a mere mention with 0.6.
  const auto second = parser.process_chunk(u(" Şimdi oluşturuyorum style.css"), 2);
  EXPECT_EQ(named(second), (std::vector<std::pair<QString, double>>{{"style.css", 0.8}}));
  EXPECT_EQ(second[0].chunk_position, 2);
  // A second mention of a pending file yields nothing.
  EXPECT_TRUE(parser.process_chunk(u(" and index.html again"), 3).empty());
  // Typed announcement that reads a different name than the general one.
  RealTimeStreamingParser typed;
  EXPECT_EQ(named(typed.process_chunk(u("The script: writing for app.ts now"))),
            (std::vector<std::pair<QString, double>>{{"app.ts", 0.8}}));
}

TEST(RealTimeStreamingParser, NamesThatAreNotFiles) {
  struct Case {
    const char* text;
  } cases[] = {
      {"```\nsee main.py here\n```"},
      {"<link href=\"theme.css\">"},
      {"we use react.js and node.js"},
      {"visit www.example.com or docs.html5"},
  };
  for (const auto& c : cases) {
    // A new parser for each row, since a name left pending by one row would be held back in the
    // next.
    RealTimeStreamingParser parser;
    EXPECT_TRUE(parser.process_chunk(u(c.text)).empty()) << c.text;
  }
  RealTimeStreamingParser parser;
  struct Name {
    const char* name;
    bool valid;
  } names[] = {
      {"src/app.js", true}, {"../x.js", false}, {"a//b.js", false}, {"react.js", false}, {"my-app.py", true},
      {"notes.txt", true},  {"a:b.txt", false}, {"style=x.css", false}, {"noext", false}, {"**main.py**", true},
      {"dir\\file.md", true},
  };
  // The library name react.js is refused by this check itself, while Markdown asterisks around a
  // name are tolerated.
  for (const auto& n : names) EXPECT_EQ(parser._is_valid_filename(u(n.name)), n.valid) << n.name;
}

TEST(RealTimeStreamingParser, ToolCallSniffingAndStop) {
  RealTimeStreamingParser parser;
  const QString call = u("<call name=\"write_file\"><parameter name=\"file_path\">out.md</parameter>"
                         "<parameter name=\"content\">[BASE64:") +
                       QString::fromLatin1(QByteArray("# Başlık").toBase64()) + "]</parameter></call>";
  // The Base64 payload holds UTF-8 text, so the expected content checks the decoding and the
  // character set together.
  const auto found = parser.process_chunk(call, 4);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (StreamingCommand{CommandType::CREATE, "out.md", u("# Başlık"), 1.0, 4}));

  RealTimeStreamingParser asker;
  const QString ask = u("<call name=\"ask_user_option\"><parameter name=\"question\">Hangisi?</parameter>"
                        "<parameter name=\"options\">[]</parameter>");
  // The call is never closed; its two closed parameters are enough. The second round adds only a
  // blank and gets the same question again, because interactive commands are not kept as pending.
  // A caller has to expect repeats.
  for (int i = 0; i < 2; ++i) {
    const auto q = asker.process_chunk(i == 0 ? ask : u(" "));
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].command_type, CommandType::INTERACTIVE);
    EXPECT_EQ(q[0].content, u("Q:Hangisi?\nOPTS:[]"));
  }
  EXPECT_TRUE(asker.get_pending_commands().empty());

  RealTimeStreamingParser stopper;
  stopper.process_chunk(u("all is well, all_tasks_"));
  EXPECT_FALSE(stopper.should_stop);
  // The phrase is split over two chunks and is found only across their joined text. Tags are not
  // required here, unlike in extract_all_tasks_completed_message.
  stopper.process_chunk(u("completed now"));
  EXPECT_TRUE(stopper.should_stop);
  stopper.reset();
  EXPECT_TRUE(stopper.should_stop);  // set once, never cleared
}

TEST(RealTimeStreamingParser, PendingContentAndCompletion) {
  RealTimeStreamingParser parser;
  parser.process_chunk(u("app.js and site.css come next"));
  // Content that looks like another language is refused, here CSS for a script. An unknown file
  // also returns false, so the result does not tell the reason.
  EXPECT_FALSE(parser.update_command_content("app.js", "body { color: red; margin: 0; }"));
  EXPECT_TRUE(parser.update_command_content("app.js", "const a = 1;"));
  EXPECT_FALSE(parser.update_command_content("site.css", "function f() { return 1; }"));
  EXPECT_FALSE(parser.update_command_content("site.css", "<div><span></span></div>"));
  EXPECT_FALSE(parser.update_command_content("other.js", "x"));
  EXPECT_EQ(parser.get_command_content("app.js"), "const a = 1;");

  const auto done = parser.complete_command("app.js");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->content, "const a = 1;");
  EXPECT_FALSE(parser.complete_command("app.js"));
  EXPECT_EQ(parser.get_completed_commands().size(), 1u);
  // A completed file is not picked up again as a mention.
  EXPECT_TRUE(parser.process_chunk(u(" app.js is ready")).empty());
  // site.css is still pending: refused content does not remove a command.
  EXPECT_EQ(parser.get_pending_commands().size(), 1u);

  parser.reset();
  EXPECT_TRUE(parser.get_pending_commands().empty());
  EXPECT_TRUE(parser.get_completed_commands().empty());
  EXPECT_TRUE(parser.buffer.isEmpty());
}
