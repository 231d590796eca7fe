/*
 * Checks, layer by layer, how tool calls written as tags in a reply become tool names and
 * parameters. The first tests take the raw grammar, meaning where a call or a parameter starts and
 * ends; later ones take single values with their CDATA and Base64 wrappers, then alias keys and
 * the cleaning of prose. The last test runs a whole reply through parse_reply_tool_calls, where
 * these steps meet. Many cases are table rows run by one loop, so a new case is often just one
 * more row. The Base64 log test swaps the process-wide default logger while it runs.
 */
#include "core/protocol/tool_call_format.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <QByteArray>

#include "core/common/text_utils.h"
#include "support/qt_text.h"

using namespace zelo::protocol;

namespace {

using zelo::test::u;

// Captures what the root log receives while it lives.
class CapturedRootLog {
 public:
  // The old default logger is taken in the initializer, before the body replaces it; taken later,
  // it would be the capturing logger itself and the destructor could restore nothing.
  CapturedRootLog() : _previous(spdlog::default_logger()) {
    _sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // Level name, a space, then the message, with no time stamp, so a test can compare the start
    // of a line with fixed text such as "info [atomic] ...".
    _sink->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("root", _sink);
    // The level is lowered to debug so that a message logged below info is captured too and would
    // break the checks that expect no lines.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~CapturedRootLog() { spdlog::set_default_logger(_previous); }
  // Gives at most the last 64 lines, the size of the ring. Each is formatted with the pattern and
  // ends in a line break, so compare prefixes rather than whole lines.
  std::vector<std::string> lines() const { return _sink->last_formatted(); }

 private:
  std::shared_ptr<spdlog::logger> _previous;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> _sink;
};

QString b64(const char* utf8) { return QString::fromLatin1(QByteArray(utf8).toBase64()); }

}  // namespace

// The accepted opener is narrow: the tag word, white space (a line break will do), name= with a
// quoted, non-empty name, and > straight after the quote. A further attribute, a blank around = or
// before >, or a self-closing tag makes it plain text. The closer is loose: either word, in any
// case, may end either opener.
TEST(ToolCallGrammar, OpenersThatAreAndAreNotCalls) {
  struct Case {
    const char* reply;
    std::vector<const char*> names;  // upper-cased names of the calls found
  } cases[] = {
      {"<invoke name='read_file'><parameter name=\"file_path\">a.py</parameter></call>", {"READ_FILE"}},
      {"<CALL NAME=\"write_file\">x</INVOKE>", {"WRITE_FILE"}},
      {"<call name=\"A'>x</call>", {"A"}},  // the quotes need not pair up
      {"<call\nname=\"TERMINAL\">x</call>", {"TERMINAL"}},
      {"<call>x</call>", {}},
      {"<call name=\"\">x</call>", {}},
      {"<call name=WRITE_FILE>x</call>", {}},
      {"<call name=\"WRITE_FILE\" id=\"1\">x</call>", {}},
      {"<call id=\"1\" name=\"WRITE_FILE\">x</call>", {}},
      {"<call name = \"WRITE_FILE\">x</call>", {}},
      {"<call name=\"WRITE_FILE\" >x</call>", {}},
      {"<call name=\"WRITE_FILE\"/>", {}},
      {"<call name=\"WRITE_FILE\">no closer", {}},
      {"<call name=\"read file\">x</call>", {"READ FILE"}},
      {"<call name=\"a\">1</call> text <invoke name=\"b\">2</invoke>", {"A", "B"}},
  };
  for (const auto& c : cases) {
    const auto calls = find_tool_calls(u(c.reply));
    // Must stop the test on a mismatch, since the loop below indexes c.names with the positions of
    // calls.
    ASSERT_EQ(calls.size(), c.names.size()) << c.reply;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Both sides are compared in upper case, so this table does not say which case
      // find_tool_calls itself leaves in the name.
      EXPECT_EQ(zelo::common::py_upper(calls[i].name), u(c.names[i])) << c.reply;
    }
  }
}

TEST(ToolCallGrammar, CloserInsideValueEndsTheCallAndNestedOpenersMerge) {
  // A closer inside content (also inside CDATA) ends the call there.
  for (const char* reply : {
           "<call name=\"WRITE_FILE\"><parameter name=\"content\">a</call>b</parameter></call>",
           "<call name=\"WRITE_FILE\"><parameter name=\"content\"><![CDATA[a</call>b]]></parameter></call>",
       }) {
    // Each reply holds two closers. The first ends the call and the second, left over after it,
    // starts nothing, so the count stays at one.
    const auto calls = find_tool_calls(u(reply));
    ASSERT_EQ(calls.size(), 1u) << reply;
    // This works because no lower-case b stands before the first closer, neither in the parameter
    // tag nor in the CDATA marker. A parameter renamed to "body" would make the check fail for the
    // wrong reason.
    EXPECT_FALSE(calls[0].body.contains(u("b"))) << reply;
  }
  // An opener inside a body is body text: its parameters join the outer call.
  const auto merged = parse_reply_tool_calls(
      u("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">a.txt</parameter>"
        "<call name=\"READ_FILE\"><parameter name=\"content\">hello</parameter></call>"));
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].tool_name, "WRITE_FILE");
  EXPECT_EQ(merged[0].params.value("file_path"), "a.txt");
  EXPECT_EQ(merged[0].params.value("content"), "hello");
}

TEST(ToolCallGrammar, LenientAndStrictParameterForms) {
  const QString missing_close =
      u("<parameter name=\"file_path\">a.txt\n<parameter name=\"content\">body text\n");
  // With no closing tag at all, the lenient form ends a value at the next parameter opener or at
  // the end of the text. The values still carry their line breaks, hence the py_strip in the
  // checks.
  const auto lenient = find_raw_params(missing_close, ParamForm::Lenient);
  ASSERT_EQ(lenient.size(), 2u);
  EXPECT_EQ(lenient[0].first, "file_path");
  EXPECT_EQ(zelo::common::py_strip(lenient[0].second), "a.txt");
  EXPECT_EQ(zelo::common::py_strip(lenient[1].second), "body text");
  EXPECT_TRUE(find_raw_params(missing_close, ParamForm::Strict).empty());

  const QString first_unclosed = u("<parameter name=\"a\">1<parameter name=\"b\">2</parameter>");
  // The strict form runs from an opener to the next closing tag and ignores openers on the way, so
  // parameter a swallows the text of b. The lenient form cuts at the second opener and gives two
  // parameters.
  const auto strict = find_raw_params(first_unclosed, ParamForm::Strict);
  ASSERT_EQ(strict.size(), 1u);
  EXPECT_EQ(strict[0].first, "a");
  EXPECT_EQ(strict[0].second, u("1<parameter name=\"b\">2"));
  EXPECT_EQ(find_raw_params(first_unclosed, ParamForm::Lenient).size(), 2u);

  // Names keep their case and a later parameter of the same name wins.
  const auto params = read_call_params(u("<parameter name=\"FILE_PATH\">x</parameter>"
                                         "<parameter name=\"content\">1</parameter>"
                                         "<parameter name=\"content\">2</parameter>"));
  EXPECT_FALSE(params.contains("file_path"));
  EXPECT_EQ(params.value("FILE_PATH"), "x");
  EXPECT_EQ(params.value("content"), "2");
  // The repeated content replaces the earlier value and adds no second key.
  EXPECT_EQ(params.keys(), (QStringList{"FILE_PATH", "content"}));
}

// The rows fix the order of the steps: strip the value, remove an exact CDATA wrapper, then decode
// Base64. So a payload directly inside CDATA is decoded, but with two blanks before [BASE64: it is
// not, because blanks inside CDATA are kept and the marker no longer comes first. The marker is
// case-sensitive, and a line break within the payload is tolerated.
TEST(ToolCallValues, CdataAndBase64Table) {
  struct Case {
    QString raw;       // parameter value as written
    QString expected;  // after the executing reader's steps
  } cases[] = {
      {"  plain  ", "plain"},
      {" <![CDATA[  inner  ]]> ", "  inner  "},  // inner blanks stay
      {"<![CDATA[a]]> tail", "<![CDATA[a]]> tail"},  // only an exact wrapper goes
      {"<script>//<![CDATA[\nx();\n//]]></script>", "<script>//<![CDATA[\nx();\n//]]></script>"},
      {"[BASE64:" + b64("çay </call> ok") + "]", u("çay </call> ok")},
      {"[BASE64:" + b64("line one\nline two").insert(8, '\n') + "]", "line one\nline two"},
      {"<![CDATA[[BASE64:" + b64("x=1") + "]]]>", "x=1"},
      {"<![CDATA[  [BASE64:" + b64("x=1") + "]]]>", "  [BASE64:" + b64("x=1") + "]"},
      {"[base64:" + b64("abc") + "]", "[base64:" + b64("abc") + "]"},
      {"[BASE64:]", ""},
  };
  for (const auto& c : cases) {
    const auto params = read_call_params("<parameter name=\"v\">" + c.raw + "</parameter>");
    EXPECT_EQ(params.value("v"), c.expected) << c.raw.toStdString();
  }
}

TEST(ToolCallValues, Base64FailuresPassThroughWithOneLogLine) {
  const QString good = b64("hello!");  // "aGVsbG8h"
  const QString padded = b64("hi");    // "aGk="
  struct Case {
    QString content;
    // True when the output must differ from the input. Rows with both flags false lack the exact
    // marker, so no decoding is tried and nothing is logged.
    bool decodes;
    bool logged;
  } cases[] = {
      {"[BASE64:" + good + "]", true, false},
      {"[BASE64:" + padded + "]", true, false},
      {"[BASE64:" + padded.left(padded.size() - 1) + "]", false, true},  // final "=" missing
      {"[BASE64:" + padded + "QQ==]", false, true},                        // data after padding
      {u("[BASE64:aGk=ç]"), false, true},                                   // non-ASCII
      {"[BASE64:" + QString::fromLatin1(QByteArray("\xff\xfe").toBase64()) + "]", false, true},  // not UTF-8
      {"[base64:" + good + "]", false, false},
      {"BASE64:" + good, false, false},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so lines from one row cannot be counted in the next, and the
    // previous logger is back before the next capture starts.
    CapturedRootLog log;
    const QString out = decode_base64_content(c.content);
    EXPECT_EQ(out != c.content, c.decodes) << c.content.toStdString();
    const auto lines = log.lines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u) << c.content.toStdString();
      // rfind with position 0 is a starts-with test. The text after the colon is left open.
      EXPECT_EQ(lines[0].rfind("info [atomic] Base64 decode failed, passing through: ", 0), 0u) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << c.content.toStdString();
    }
  }
  // Quiet readers log nothing.
  CapturedRootLog log;
  // The same cut payload that logs a line in the table, "aGk" without its final =, is still passed
  // through unchanged here; the second argument only silences the log.
  EXPECT_EQ(decode_base64_content(u"[BASE64:aGk]", false), "[BASE64:aGk]");
  EXPECT_TRUE(log.lines().empty());
  // A byte-order mark in the payload survives.
  EXPECT_EQ(decode_base64_content("[BASE64:" + b64("\xEF\xBB\xBFx") + "]"), QString(QChar(0xFEFF)) + "x");
}

// Unlike the reader behind read_call_params, unwrap_cdata trims blanks and line breaks inside the
// wrapper and accepts a missing closer. Blanks may precede the opener, but any other text there
// leaves the value as it was.
TEST(ToolCallValues, UnwrapCdata) {
  struct Case {
    QString value;
    QString expected;
  } cases[] = {
      {"", ""},
      {"  <![CDATA[\n  body\t \n]]>  ", "body\t"},  // tabs stay, blanks and line breaks go
      {"<![CDATA[no closer", "no closer"},
      {"  not cdata  ", "  not cdata  "},  // unchanged, untrimmed
      {"x <![CDATA[y]]>", "x <![CDATA[y]]>"},
  };
  for (const auto& c : cases) EXPECT_EQ(unwrap_cdata(c.value), c.expected) << c.value.toStdString();
}

// The tool name is matched without regard to case or outer blanks. A standard key that is present
// is left alone, even when empty; otherwise the first non-empty alias fills it and the alias
// stays. Priority does not follow the order of the input: with run=ls before cmd=pwd, command
// becomes pwd.
TEST(ToolCallParams, AliasFilling) {
  struct Case {
    const char* tool;
    ToolParams in;
    ToolParams out;
  } cases[] = {
      {"write_file", {{"path", "a.txt"}}, {{"path", "a.txt"}, {"file_path", "a.txt"}}},
      {"WRITE_FILE", {{"file_path", ""}, {"path", "a.txt"}}, {{"file_path", ""}, {"path", "a.txt"}}},
      {"READ_FILE", {{"path", ""}, {"file", "b.txt"}}, {{"path", ""}, {"file", "b.txt"}, {"file_path", "b.txt"}}},
      {" terminal ", {{"run", "ls"}, {"cmd", "pwd"}}, {{"run", "ls"}, {"cmd", "pwd"}, {"command", "pwd"}}},
      {"RUN_COMMAND", {{"script", "make"}}, {{"script", "make"}, {"command", "make"}}},
      {"SEARCH_REPLACE",
       {{"target_file", "c.css"}, {"old", "a"}, {"replacement", "b"}},
       {{"target_file", "c.css"}, {"old", "a"}, {"replacement", "b"}, {"file_path", "c.css"}, {"search", "a"},
        {"replace", "b"}}},
      {"TERMINAL", {{"path", "x"}}, {{"path", "x"}}},
      {"TOOL_NAME", {{"path", "x"}}, {{"path", "x"}}},
      {"", {{"path", "x"}}, {{"path", "x"}}},
  };
  for (const auto& c : cases) {
    const ToolParams before = c.in;
    EXPECT_EQ(normalize_tool_params(u(c.tool), c.in), c.out) << c.tool;
    EXPECT_EQ(c.in, before) << "input changed for " << c.tool;
  }
}

TEST(ToolCallSanitize, ProseIsCleanedCallBodiesAreNot) {
  // "AI:" at the head of the reply goes; inside a value it stays, so a YAML
  // key or a search text reaches the file unchanged.
  const QString reply = u(
      "AI:  Here you go.\nai:\n<call name=\"SEARCH_REPLACE\">"
      "<parameter name=\"file_path\">cfg.yml</parameter>"
      "<parameter name=\"search\">openai:\n  key: 1 # AI: note</parameter>"
      "<parameter name=\"replace\">openai:\n  key: 2</parameter></call> AI: done");
  const QString clean = sanitize_ai_response(reply);
  // The label is removed in any case together with the white space after it: "ai:" and its line
  // break vanish, so the call follows the first line directly.
  EXPECT_TRUE(clean.startsWith("Here you go.\n<call")) << clean.toStdString();
  EXPECT_TRUE(clean.endsWith("</call> done")) << clean.toStdString();
  // Parses the raw reply, not the cleaned text, to show that the parser's own handling keeps
  // values intact as well.
  const auto calls = parse_reply_tool_calls(reply);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params.value("search"), u("openai:\n  key: 1 # AI: note"));
  EXPECT_EQ(calls[0].params.value("replace"), u("openai:\n  key: 2"));

  // A closed thought block goes together with the call in it, while one that never closes stays as
  // text. The placeholder PARAM_NAME becomes action, and its tag is rewritten in the plain form.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a<thought>x <call name=\"W\">y</call></thought>b", "ab"},
      {"a<THOUGHT>x</thought>b<thought>open", "ab<thought>open"},
      {"<parameter  name='PARAM_NAME'>v</PARAMETER>", "<parameter name=\"action\">v</parameter>"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_ai_response(u(c.in)), u(c.out)) << c.in;
}

TEST(ToolCallParse, ReplyCallsInExecutingOrder) {
  const QString reply = u(
      "AI: plan\n"
      "<call name=\"write_file\"><parameter name=\"path\">a.txt</parameter>"
      "<parameter name=\"content\"><![CDATA[one]]></parameter></call>\n"
      "<call name=\"TOOL_NAME\"><parameter name=\"path\">b.txt</parameter>"
      "<parameter name=\"content\">two</parameter></call>\n"
      "<call name=\"TOOL_NAME\"><parameter name=\"file_path\">c.txt</parameter>"
      "<parameter name=\"content\">three</parameter></call>\n"
      "<call name=\"terminal\"><parameter name=\"cmd\">ls</parameter></call>\n"
      "<call name=\"SEARCH_REPLACE\"><parameter name=\"file_path\">d.txt</parameter>"
      "<parameter name=\"search\">x</parameter></call>\n"
      "<call name=\"ask_user_option\"><parameter name=\"question\">q</parameter>"
      "<parameter name=\"options\">[]</parameter></call>\n"
      "<call name=\"WEB_SEARCH\"><parameter name=\"query\">x</parameter></call>\n"
      "<call name=\"READ_FILE\"><parameter name=\"file_path\">e.txt</parameter>"
      "<parameter name=\"start_line\">2</parameter></call>\n"
      "<call name=\"TODO_LIST\"><parameter name=\"content\"></parameter></call>");
  const auto calls = parse_reply_tool_calls(reply);
  std::vector<std::pair<QString, QString>> seen;
  for (const auto& c : calls) seen.emplace_back(c.tool_name, c.params.value("file_path", c.params.value("command")));
  // Five of the nine calls remain. TOOL_NAME with file_path and content is taken as WRITE_FILE,
  // but the one with path is dropped, as aliases are not filled for that name. Also left out are
  // the SEARCH_REPLACE without a replace parameter, ask_user_option and WEB_SEARCH.
  const std::vector<std::pair<QString, QString>> expected{
      {"WRITE_FILE", "a.txt"}, {"WRITE_FILE", "c.txt"}, {"TERMINAL", "ls"}, {"READ_FILE", "e.txt"}, {"TODO_LIST", ""}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(calls[0].params.value("content"), "one");
  // Index 3 counts the calls that were kept, not those written in the reply: READ_FILE is eighth
  // there.
  EXPECT_EQ(calls[3].params.value("start_line"), "2");
}
