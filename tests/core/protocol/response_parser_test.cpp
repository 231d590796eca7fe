#include "core/protocol/response_parser.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include "support/qt_text.h"

using namespace zelo::protocol;

namespace {

using zelo::test::u;

std::vector<std::pair<QString, QString>> kinds(const std::vector<CodeAction>& actions) {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& a : actions) out.emplace_back(zelo::common::name_of(a.action_type), a.file_path);
  return out;
}

}  // namespace

TEST(ResponseParser, ToolCallsWithTheStrictForm) {
  ResponseParser parser;
  const QString reply = u(
      "<call name=\"write_file\"><parameter name=\"file_path\">a.html</parameter>"
      "<parameter name=\"content\"> <![CDATA[<p>AI: hi</p>]]> </parameter></call>"
      "<call name=\"WRITE_FILE\"><parameter name=\"file_path\">b.html</parameter>"
      "<parameter name=\"content\">never closed</call>"
      "<call name=\"SEARCH_REPLACE\"><parameter name=\"file_path\">c.css</parameter>"
      "<parameter name=\"search\">a</parameter><parameter name=\"replace\">[BASE64:") +
      QString::fromLatin1(QByteArray("b { }").toBase64()) + "]</parameter></call>";
  const auto actions = parser.parse_response(reply);
  ASSERT_EQ(kinds(actions), (decltype(kinds(actions)){{"create", "a.html"}, {"edit", "c.css"}}));
  EXPECT_EQ(actions[0].content, u("<p>AI: hi</p>"));
  EXPECT_DOUBLE_EQ(actions[0].confidence, 0.9);
  EXPECT_EQ(actions[1].old_content, QString("a"));
  EXPECT_EQ(actions[1].new_content, QString("b { }"));
  EXPECT_DOUBLE_EQ(actions[1].confidence, 0.9);
  EXPECT_EQ(parser.parse_response(reply), actions);

  // A reply that only reads or runs something yields nothing, although its
  // prose would satisfy the heuristics.
  const QString read_only = u(
      "I will create app.py:\n```python\nprint(1)\n```\n"
      "<call name=\"READ_FILE\"><parameter name=\"file_path\">app.py</parameter></call>");
  EXPECT_TRUE(parser.parse_response(read_only).empty());
  EXPECT_TRUE(ResponseParser().parse_response(QString()).empty());
}

TEST(ResponseParser, HeuristicsWithoutToolCalls) {
  ResponseParser parser;
  struct Case {
    const char* reply;
    std::vector<std::pair<QString, QString>> expected;
  } cases[] = {
      {"Yeni dosya oluştur: app.py\n```python\nprint('merhaba')\n```", {{"create", "app.py"}}},
      {"Please edit main.js and also main.js\n```js\nlet a = 1;\n```", {{"edit", "main.js"}}},
      {"You can delete old.txt now.", {{"delete", "old.txt"}}},
      {"Look at notes.md for details.", {}},
      {"Create app.py\n```c++\nint main() {}\n```", {}},  // not a code block: no content
      {"Some text\nSEARCH\nold line\nREPLACE\nnew line\n---", {}},
      {"In style.css:\nSEARCH\ncolor: red;\nREPLACE\ncolor: blue;\n---", {{"edit", "style.css"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(parser.parse_response(u(c.reply))), c.expected) << c.reply;

  const auto edits = parser.parse_response(
      u("Güncelle:\nSEARCH_REPLACE: index.html\n---\nSEARCH\n<h1>Eski</h1>\nREPLACE\n<h1>Yeni</h1>\n---\n"));
  ASSERT_FALSE(edits.empty());
  EXPECT_EQ(edits[0].action_type, CodeActionType::EDIT);
  EXPECT_EQ(edits[0].file_path, "index.html");
  EXPECT_EQ(edits[0].old_content, u("<h1>Eski</h1>"));
  EXPECT_EQ(edits[0].new_content, u("<h1>Yeni</h1>"));
}

TEST(ResponseParser, CodeBlocksAndCodeChoice) {
  ResponseParser parser;
  const QString reply = u("ğ ```css\na{}\n``` then ```python\nx = 1\n``` and ```\nplain\n```");
  const auto blocks = parser._extract_code_blocks(reply);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].language, "css");
  EXPECT_EQ(blocks[0].start_pos, 2);
  EXPECT_EQ(blocks[2].language, "text");
  EXPECT_EQ(parser._find_code_for_file("src/app.py", blocks), QString("x = 1"));
  EXPECT_EQ(parser._find_code_for_file("README.md", blocks), QString("a{}"));
  EXPECT_EQ(parser._find_code_for_file("a.py", {}), std::nullopt);
}

TEST(ResponseParser, ExplanationAndFileTypeGuess) {
  ResponseParser parser;
  EXPECT_EQ(parser.extract_explanation(u("Here it is.\n\n```js\nx\n```\nCREATE: a.js\n\n\nDone.")),
            u("Here it is.\n[CODE BLOCK]\nDone."));

  struct Case {
    const char* request;
    const char* language;
    const char* filename;
    double confidence;
  } cases[] = {
      {"Python ile flask uygulama yaz", "python", "app.py", 0.6},
      {"a python test script", "python", "test.py", 0.3},
      {"React ve node ile JS index", "javascript", "index.js", 0.8999999999999999},
      {"bir web sayfa html", "html", "index.html", 0.8999999999999999},
      {"css theme with style main", "css", "styles.css", 0.8999999999999999},
      {"bir şiir yaz", "text", "document.txt", 0.3},
  };
  for (const auto& c : cases) {
    const auto guess = parser.detect_file_type_and_name(u(c.request));
    EXPECT_EQ(guess.language, c.language) << c.request;
    EXPECT_EQ(guess.filename, c.filename) << c.request;
    EXPECT_DOUBLE_EQ(guess.confidence, c.confidence) << c.request;
  }
}
