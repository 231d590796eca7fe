/*
 * Checks how a finished reply becomes a list of file actions. parse_response looks at tool calls
 * first, and a reply that holds one is not searched for prose hints, even when the call changes no
 * file. Without calls, heuristics combine file names, verbs, fenced code, SEARCH/REPLACE sections
 * and announced poems or texts. The smaller steps, such as line tests, name searches and
 * confidence scores, are also called directly, so a failure there points at the step and not just
 * at the final action.
 */
#include "core/protocol/response_parser.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "support/qt_text.h"

using namespace zelo::protocol;

namespace {

using zelo::test::u;

// Reduces actions to type name and path, so a table row can state which actions are expected and
// in what order; content and confidence need their own checks.
std::vector<std::pair<QString, QString>> kinds(const std::vector<CodeAction>& actions) {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& a : actions) out.emplace_back(zelo::common::name_of(a.action_type), a.file_path);
  return out;
}

}  // namespace

TEST(ResponseParser, ToolCallsWithTheStrictForm) {
  ResponseParser parser;
  // Three calls give two actions. The content of b.html has no close tag, so that call is dropped,
  // while the call behind it is still read. parse_reply_tool_calls is more lenient and accepts a
  // last value without its close tag, so the two readers can disagree on the same reply.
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
  // A second parse of the same reply gives equal actions, so nothing found in the first one may
  // carry over.
  EXPECT_EQ(parser.parse_response(reply), actions);

  // A reply that only reads or runs something yields nothing, although its
  // prose would satisfy the heuristics.
  const QString read_only = u(
      "I will create app.py:\n```python\nprint(1)\n```\n"
      "<call name=\"READ_FILE\"><parameter name=\"file_path\">app.py</parameter></call>");
  EXPECT_TRUE(parser.parse_response(read_only).empty());
  EXPECT_TRUE(ResponseParser().parse_response(QString()).empty());
}

// A value that holds a CDATA section reads as the section's trimmed inner
// text (first "<![CDATA[" to the first "]]>" after it); the executing
// readers' exact-wrapper rule is not this parser's.
TEST(ResponseParser, ACdataSectionInAValueIsItsTrimmedInnerText) {
  const QString payload = QString::fromLatin1(QByteArray("print(2)").toBase64());
  struct Case {
    const char* why;
    QString value;
    QString content;
  };
  // The section is unwrapped before Base64 is decoded. In a value ending in "]]]>" the first "]]>"
  // begins at the second bracket, so the first bracket stays inside and closes the "[BASE64:"
  // marker. The empty section must still give a content that is present: an empty QString equals a
  // null one, but nullopt would fail the comparison.
  const std::vector<Case> cases = {
      {"text around the section is dropped", u("intro <![CDATA[print(1)]]> outro"), u("print(1)")},
      {"the inner text is trimmed", u("<![CDATA[  print(1)  ]]>"), u("print(1)")},
      {"the first section ends at its first close", u("<![CDATA[a]]><![CDATA[b]]>"), u("a")},
      {"a close before the only open closes nothing", u("a]]><![CDATA[b"), u("a]]><![CDATA[b")},
      {"an open without a close is no section", u("<![CDATA[print(1)"), u("<![CDATA[print(1)")},
      {"the markers are exact case", u("<![cdata[print(1)]]>"), u("<![cdata[print(1)]]>")},
      {"an empty section", u("x <![CDATA[]]> y"), QString()},
      {"a Base64 value inside a section is decoded", u("<![CDATA[[BASE64:") + payload + u("]]]>"), u("print(2)")},
      {"a payload that does not decode stays", u("<![CDATA[[BASE64:abc]]]>"), u("[BASE64:abc]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ResponseParser parser;
    const auto actions = parser.parse_response(u("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">a.py</parameter>"
                                                 "<parameter name=\"content\">") +
                                               c.value + u("</parameter></call>"));
    // ASSERT_EQ leaves the whole test, so later rows do not run after a failure here. It has to
    // come first, because actions[0] must not be read from an empty list.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].content, c.content);
  }
  // Every parameter follows the rule, a search text and its replacement too.
  const auto edit = ResponseParser().parse_response(
      u("<call name=\"SEARCH_REPLACE\"><parameter name=\"file_path\"><![CDATA[ b.py ]]></parameter>"
        "<parameter name=\"search\">old: <![CDATA[ x = 1 ]]></parameter>"
        "<parameter name=\"replace\"><![CDATA[x = 2]]> (new)</parameter></call>"));
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(edit[0].file_path, u("b.py"));
  EXPECT_EQ(edit[0].old_content, u("x = 1"));
  EXPECT_EQ(edit[0].new_content, u("x = 2"));
}

TEST(ResponseParser, HeuristicsWithoutToolCalls) {
  // A file name needs a verb or an edit section to become an action: notes.md is only mentioned
  // and gives nothing. A create also needs code, a delete does not. The SEARCH/REPLACE rows differ
  // in the file name before the section; without one there is nothing to edit, so the section is
  // dropped. main.js is named twice but gives a single edit.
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
  // The number of actions is left open on purpose of the check below: only the first one is
  // pinned, so it must be the edit that carries both texts.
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
  // "ğ " is two characters but three bytes in UTF-8, so a start of 2 shows that positions count
  // characters.
  EXPECT_EQ(blocks[0].start_pos, 2);
  EXPECT_EQ(blocks[2].language, "text");
  // The language that fits the extension wins over the order of the blocks: app.py takes the
  // Python block although the CSS block comes first. README.md fits none of them and falls back to
  // the first block, and without blocks there is no code.
  EXPECT_EQ(parser._find_code_for_file("src/app.py", blocks), QString("x = 1"));
  EXPECT_EQ(parser._find_code_for_file("README.md", blocks), QString("a{}"));
  EXPECT_EQ(parser._find_code_for_file("a.py", {}), std::nullopt);
}

TEST(ResponseParser, ExplanationAndFileTypeGuess) {
  ResponseParser parser;
  // The fenced block shrinks to a marker, the "CREATE:" line goes, and runs of blank lines
  // collapse into one line break.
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
  // Each matched word adds 0.3, so "Python" and "flask" give 0.6. Three matches give
  // 0.8999999999999999, which is what adding 0.3 three times yields in a double. The name can come
  // from the request as well: "test" leads to test.py.
  for (const auto& c : cases) {
    const auto guess = parser.detect_file_type_and_name(u(c.request));
    EXPECT_EQ(guess.language, c.language) << c.request;
    EXPECT_EQ(guess.filename, c.filename) << c.request;
    EXPECT_DOUBLE_EQ(guess.confidence, c.confidence) << c.request;
  }
}

namespace {

// Keeps nullopt apart from an empty string. toStdString writes UTF-8, the encoding the expected
// literals are compared in.
std::optional<std::string> opt(const std::optional<QString>& s) {
  if (!s) return std::nullopt;
  return s->toStdString();
}

}  // namespace

// The line tests of the poem and text walks.
TEST(ResponseParser, PoemAndTextLineTests) {
  ResponseParser parser;
  // The verse test refuses a line made of digits and signs only, so "12:30" fails while "1, 2, 3"
  // passes because of its blanks. The text test accepts both.
  struct Case {
    const char* line;
    bool poem;
    bool text;
    const char* why;
  } cases[] = {
      {"Gül dalında bülbül öter", true, true, "verse"},
      {"a", false, false, "too short for either"},
      {"ab", true, false, "two characters: a verse line, no text line"},
      {"def foo():", false, false, "code"},
      {"FUNCTION x", false, false, "marks are found in the lower-cased line"},
      {"<p>merhaba</p>", false, false, "markup"},
      {"www.ornek.com", false, false, "an address"},
      {"# Başlık", false, true, "'#' marks only verse"},
      {"print(sonuç)", false, true, "'print(' marks only verse"},
      {"a /* b */", false, true, "comment marks: only verse"},
      {"12:30", false, true, "numbers and signs alone are no verse"},
      {"(1+2)*3=9;", false, true, "numbers and signs alone are no verse"},
      {"1, 2, 3", true, true, "a blank is no sign"},
      {"Sevgi !!!", true, true, "other punctuation is text"},
  };
  for (const auto& c : cases) {
    const QString line = u(c.line);
    EXPECT_EQ(parser._is_poetry_line_optimized(line), c.poem) << c.why;
    EXPECT_EQ(parser._is_text_line(line), c.text) << c.why;
    // The two verse tests are not interchangeable: "12:30" passes this one and fails the optimized
    // one, and "ab" does the reverse.
    EXPECT_EQ(parser._is_poetry_line(line), c.text) << "the second verse test is the text test: " << c.why;
  }
}

// The walks: after a marker line every line is taken, before it the lines
// that pass the test; fences always dropped, blank lines only before the
// first line taken.
TEST(ResponseParser, PoemAndTextExtraction) {
  ResponseParser parser;
  // In the first row the poem walk drops the marker line and the blank line after it, trims "
  // kuşlar öter  ", keeps the later blank line and skips the fence. The text walk does not know
  // that marker, so "İşte şiir:" is taken as ordinary text. A marker followed by blank lines only,
  // as in "Poem:", gives no poem at all.
  struct Case {
    const char* reply;
    std::optional<std::string> poem;
    std::optional<std::string> text;
  } cases[] = {
      {"İşte şiir:\n\nGüneş doğar\n  kuşlar öter  \n\nSabah olur\n```\n",
       "Güneş doğar\nkuşlar öter\n\nSabah olur", "İşte şiir:\n\nGüneş doğar\nkuşlar öter\n\nSabah olur"},
      {"<div>\n12:30\nŞiir:\n<i>ay</i>\n", "<i>ay</i>", "12:30\nŞiir:\n<i>ay</i>"},
      {"Metin:\nimport os\n\nSon", "Metin:\nimport os\n\nSon", "import os\n\nSon"},
      {"```\n{}\n```\n", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"Poem:\n\n\n", std::nullopt, "Poem:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opt(parser._extract_poetry_content(u(c.reply))), c.poem) << c.reply;
    EXPECT_EQ(opt(parser._extract_text_content(u(c.reply))), c.text) << c.reply;
  }
}

// A ".txt" name after the word, a ":" or "-" and white space.
TEST(ResponseParser, FileNamesOfPoemsAndTexts) {
  ResponseParser parser;
  // Each reply goes through both searches, since a reply can name a file for either. The extension
  // matches in any case, and the name keeps its own spelling, as notlar.TXT shows.
  struct Case {
    const char* reply;
    std::optional<std::string> poem_name;
    std::optional<std::string> text_name;
  } cases[] = {
      {"Şiir dosyası: sonbahar.txt", "sonbahar.txt", "sonbahar.txt"},  // "dosya" serves both
      {"POEM - `autumn.txt`", "autumn.txt", std::nullopt},              // marks are no part of the name
      {"Metin dosyası: \"notlar.TXT\"", "notlar.TXT", "notlar.TXT"},
      {"Text - readme.txt", std::nullopt, "readme.txt"},
      {"Şiir yazdım.\nAdı: a.txt", "a.txt", std::nullopt},               // the ":" may stand lines later
      {"Dosya: d.txt\nŞiir: s.txt", "s.txt", "d.txt"},                   // "şiir" before "dosya"
      {"şiir:sonbahar.txt", std::nullopt, std::nullopt},                 // no white space
      {"Şiir: sonbahar.md", std::nullopt, std::nullopt},                 // not a ".txt"
      {"şiir: `.txt`", std::nullopt, std::nullopt},                      // nothing but marks before ".txt"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opt(parser._extract_poetry_filename(u(c.reply))), c.poem_name) << c.reply;
    EXPECT_EQ(opt(parser._extract_text_filename(u(c.reply))), c.text_name) << c.reply;
  }
}

TEST(ResponseParser, FileNameNearbyAndRequestConfidence) {
  ResponseParser parser;
  // app.py starts at index 5 and SEARCH at 170, so the path begins 165 characters back, inside the
  // reach of 200. The 150 "ç" take 300 bytes in UTF-8, so a count in bytes would miss it.
  const QString reply = u("Önce app.py, sonra ") + QString(150, u'ç') + u("\nSEARCH\nx\nREPLACE\ny\n");
  const qsizetype search = reply.indexOf(u("SEARCH"));
  EXPECT_EQ(opt(parser._guess_filename_nearby(reply, search)), "app.py");
  EXPECT_EQ(opt(parser._guess_filename_nearby(reply, 5)), std::nullopt) << "the path is after the index";
  // Here the path begins 208 characters before SEARCH: 7 for "app.py " and its blank, 200 for the
  // filler and 1 for the line break.
  const QString far = u("app.py ") + QString(200, u'x') + u("\nSEARCH");
  EXPECT_EQ(opt(parser._guess_filename_nearby(far, far.indexOf(u("SEARCH")))), std::nullopt) << "over 200 before";
  // The reply is 189 characters long. Counting 200 back from the unclamped index 239 would start
  // at 39, behind app.py at 5; counted from the real end, the path is in reach.
  EXPECT_EQ(opt(parser._guess_filename_nearby(reply, reply.size() + 50)), "app.py") << "past the end is the end";
  // Code points, not UTF-16 units: 199 emoji and a blank still leave the
  // path within reach.
  QString emoji;
  for (int i = 0; i < 199; ++i) emoji += QString::fromUcs4(U"😀");
  const QString wide = u("a.js ") + emoji;
  EXPECT_EQ(opt(parser._guess_filename_nearby(wide, wide.size())), std::nullopt) << "a.js is 204 code points back";
  const QString near = u("a.js") + emoji;
  EXPECT_EQ(opt(parser._guess_filename_nearby(near, near.size())), std::nullopt) << "only the 's' of a.js in reach";
  // left() counts UTF-16 units and each emoji takes two, so 2 * 190 keeps 190 whole emoji. The
  // path then begins 194 code points back but 384 units back, and is found only when code points
  // are counted.
  const QString in_reach = u("x a.js") + emoji.left(2 * 190);
  EXPECT_EQ(opt(parser._guess_filename_nearby(in_reach, in_reach.size())), "a.js");

  struct Case {
    const char* request;
    const char* language;
    double confidence;
  } cases[] = {
      {"Flask ve Django ile Python", "python", 0.8999999999999999},
      {"herhangi bir şey", "text", 0.3},
      {"web sayfa page html bootstrap css", "html", 1.0},  // capped
      {"bootstrap web", "css", 0.3},                      // "web" is no css word
      {"nothing", "python", 0.0},
      {"rust", "rust", 0.0},                              // no table of its own
  };
  // The score depends on the language passed in, not on the best fit for the request: "bootstrap
  // web" scores a single hit of 0.3 as CSS. Four hits would add up to 1.2, which is why the sum is
  // cut at 1.0.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(parser._calculate_confidence(u(c.request), u(c.language)), c.confidence) << c.request;
  }
}

// Whole replies that announce a poem or a text as a file, or say where
// they save something: the actions the parser gives.
TEST(ResponseParser, PoemTextAndSaveToFileReplies) {
  // The content is optional so that a row can tell a missing content from an empty one.
  struct Action {
    std::string type;
    std::string path;
    std::optional<std::string> content;
  };
  struct Case {
    const char* why;
    const char* reply;
    std::vector<Action> expected;
  };
  // Lines before the marker count as content if they pass the line test, so the announcement
  // "Şiiri kaydediyorum." ends up in the file and only the "Şiir:" line is left out. Without a
  // usable name the defaults are şiir.txt and metin.txt. A save notice takes the code block if
  // there is one, otherwise the text of the reply. The last two rows guard against false hits: a
  // poem without a file word, and a file name without a save.
  const std::vector<Case> cases = {
      {"a poem announced with its file",
       "Şiiri kaydediyorum.\nŞiir dosyası - bahar.txt\nŞiir:\nÇiçek açar\nArı uçar\n",
       {{"create", "bahar.txt", "Şiiri kaydediyorum.\nŞiir dosyası - bahar.txt\nÇiçek açar\nArı uçar"}}},
      {"a poem without a name",
       "I saved the poem for you.\nPoem:\nRoses bloom\nBees hum",
       {{"create", "şiir.txt", "I saved the poem for you.\nRoses bloom\nBees hum"}}},
      {"a text announced as a file",
       "Metni dosyaya yazdım.\nMetin:\nToplantı yarın.\nSaat onda.",
       {{"create", "metin.txt", "Metni dosyaya yazdım.\nToplantı yarın.\nSaat onda."}}},
      {"saved to a file: its code block",
       "Save this to tools/run.py:\n```python\nprint('x')\n```",
       {{"create", "tools/run.py", "print('x')"}}},
      {"saved to a file in Turkish: the text",
       "Liste `alisveris.md` dosyasına kaydedildi.\nSüt\nEkmek",
       {{"create", "alisveris.md", "Liste `alisveris.md` dosyasına kaydedildi.\nSüt\nEkmek"}}},
      {"a poem in prose without any file word", "Bir şiir:\nAy doğar", {}},
      {"a file named in passing is no save", "pip install -r requirements.txt ile kurun.", {}},
  };
  for (const auto& c : cases) {
    ResponseParser parser;
    const auto actions = parser.parse_response(u(c.reply));
    // The sizes must agree before the loop, because it indexes the expected list by the position
    // of the action.
    ASSERT_EQ(actions.size(), c.expected.size()) << c.why;
    for (size_t i = 0; i < actions.size(); ++i) {
      EXPECT_EQ(QString(zelo::common::name_of(actions[i].action_type)).toStdString(), c.expected[i].type) << c.why;
      EXPECT_EQ(actions[i].file_path.toStdString(), c.expected[i].path) << c.why;
      EXPECT_EQ(opt(actions[i].content), c.expected[i].content) << c.why;
      EXPECT_GE(actions[i].confidence, 0.7) << c.why;
    }
  }
}

// Replies no model should send, but one may: a megabyte of verse, a
// megabyte without a line break, punctuation only. Each is read in one
// pass and gives a sound answer.
TEST(ResponseParser, HostileReplies) {
  // A search that the regular-expression engine abandons looks like "no match", and the cases
  // below that expect no actions would then pass for the wrong reason. Comparing this per-thread
  // count at the end rules that out.
  const auto failures_before = zelo::common::regex_failures_on_this_thread();
  const QString verse = u("Yapraklar düşer sessizce yere\n");
  QString big_poem = u("Şiiri güz.txt dosyasına kaydettim.\nŞiir:\n");
  while (big_poem.size() < (1 << 20)) big_poem += verse;
  ResponseParser parser;
  auto actions = parser.parse_response(big_poem);
  ASSERT_FALSE(actions.empty());
  // güz.txt is not picked up: a name must follow a ":" or "-" and white space, and the first such
  // sign, after "Şiir", leads to the verses. The default name is used instead.
  EXPECT_EQ(actions[0].file_path, u("şiir.txt"));
  EXPECT_TRUE(actions[0].content->endsWith(u("sessizce yere")));
  // The reply has at least 1,048,576 characters, so this bound shows that the verses were not cut
  // short.
  EXPECT_GT(actions[0].content->size(), 1000000);

  // The 20-character phrase is repeated about 52,400 times. Each "- " could begin a file name that
  // never reaches ".txt", so a search that scanned to the end from each one would take quadratic
  // time.
  QString one_line;
  while (one_line.size() < (1 << 20)) one_line += u("şiir dosya - kelime ");
  actions = ResponseParser().parse_response(one_line);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].file_path, u("şiir.txt")) << "no name ends in .txt";
  // The whole line becomes the content, less the blank that the last repetition leaves at the end.
  EXPECT_EQ(actions[0].content, zelo::common::py_strip(one_line));

  QString punctuation;
  while (punctuation.size() < (1 << 20)) punctuation += u(".,;:!?-()[]{}\n");
  EXPECT_TRUE(ResponseParser().parse_response(punctuation).empty());
  // The same size without a single line break, so work done per line meets one line of 1,048,576
  // dots.
  QString dots(1 << 20, u'.');
  EXPECT_TRUE(ResponseParser().parse_response(dots).empty());
  EXPECT_EQ(zelo::common::regex_failures_on_this_thread(), failures_before) << "every search finished";
}
