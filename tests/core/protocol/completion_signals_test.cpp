/*
 * Pins how completion tags, an unclosed tool call and leftover placeholder comments are read from
 * a model's reply and from project files. The reply tests hand literal text to free functions and
 * compare whole results, so order and trimming count as well. The placeholder tests pass file
 * names and a reader callback, through which the functions under test fetch each file's content,
 * so no disk is needed. The last two tests tie both halves together: what the file scan finds
 * decides whether a completion signal is accepted and whether a continuation is scheduled.
 */
#include "core/protocol/completion_signals.h"

#include <gtest/gtest.h>

#include <QHash>
#include <stdexcept>
#include "support/qt_text.h"

using namespace zelo::protocol;

namespace {

using zelo::test::u;

using Records = std::vector<TaskCompletionRecord>;

// A reader over an in-memory project; names listed in `broken` throw.
FileReader reader(const QHash<QString, QString>& files, const QStringList& broken = {}) {
  // Both containers are captured by value, so the reader outlives the temporaries it is built
  // from. It has three outcomes, and the callers must cope with each: a throw, nullopt for an
  // unknown name, or the text, which may be empty.
  return [files, broken](const QString& name) -> std::optional<QString> {
    if (broken.contains(name)) throw std::runtime_error("disk error");
    if (!files.contains(name)) return std::nullopt;
    return files.value(name);
  };
}

}  // namespace

// Indexes start at 1: "0" and "-1" give none, and 99999999999999 does not fit an int. A bad
// attribute does not end the search, so " index=-1 index=7" still gives 7.
TEST(TaskCompletionIndex, AttributeForms) {
  struct Case {
    const char* attrs;
    std::optional<int> index;
  } cases[] = {
      {" index=\"2\"", 2},   {" index='3'", 3},         {" index=4", 4},      {" INDEX = \"5\"", 5},
      {" index=\"0\"", {}},  {" index=\"-1\"", {}},     {" task_index=\"6\"", 6},
      {" index=-1 index=7", 7}, {" id=\"8\"", {}},      {"", {}},             {" index=\"x\"", {}},
      {" index=\"99999999999999\"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(_parse_task_completed_index(u(c.attrs)), c.index) << c.attrs;
}

// Closed tags are listed before unclosed ones, even when the unclosed one stands first in the
// reply, as "first" before "late one" shows. An unclosed body stops at the line end or at the next
// "<", while a closed body may span lines and even swallow a second opener. Repeated records are
// kept.
TEST(TaskCompletionRecords, FormsAndOrder) {
  struct Case {
    const char* reply;
    Records expected;
  } cases[] = {
      {"", {}},
      {"<TASK_COMPLETED index=\"2\"> Build the page </TASK_COMPLETED>", {{"Build the page", 2}}},
      {"[task_completed index='3']Styles[/TASK_COMPLETED]", {{"Styles", 3}}},
      {"[TASK_COMPLETED index=4] Scripts done\nnext line", {{"Scripts done", 4}}},
      {"<TASK_COMPLETED>Header<b>bold</b>", {{"Header", {}}}},
      {"<TASK_COMPLETED></TASK_COMPLETED> after", {}},  // empty closed body: no unclosed reading either
      {"<TASK_COMPLETEDX>no</TASK_COMPLETEDX>", {}},
      {"<TASK_COMPLETED>A</TASK_COMPLETED><TASK_COMPLETED>A</TASK_COMPLETED>", {{"A", {}}, {"A", {}}}},
      {"<TASK_COMPLETED>late one\n[TASK_COMPLETED]first[/TASK_COMPLETED]", {{"first", {}}, {"late one", {}}}},
      {"<TASK_COMPLETED>a\n<TASK_COMPLETED>b</TASK_COMPLETED>", {{u("a\n<TASK_COMPLETED>b"), {}}}},
      {"<TASK_COMPLETED index=\"1\">multi\nline</TASK_COMPLETED>", {{u("multi\nline"), 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_explicit_task_completion_records(u(c.reply)), c.expected) << c.reply;
  }
  EXPECT_EQ(extract_explicit_task_completions(u("[TASK_COMPLETED]x[/TASK_COMPLETED] <TASK_COMPLETED>y")),
            (QStringList{"x", "y"}));
}

// An empty message and nullopt mean different things: the tag was there without a text, or there
// was no signal. The bare word, a self-closing tag, a tag with attributes and a lone closer are no
// signal.
TEST(AllTasksCompleted, Forms) {
  struct Case {
    const char* reply;
    std::optional<QString> message;
  } cases[] = {
      {"done <ALL_TASKS_COMPLETED>", QString("")},
      {"<ALL_TASKS_COMPLETED> Site ready \n</ALL_TASKS_COMPLETED>", QString("Site ready")},
      {"[ALL_TASKS_COMPLETED]", QString("")},
      {"[all_tasks_completed]ok[/ALL_TASKS_COMPLETED]", QString("ok")},
      {"<all_tasks_completed>", QString("")},
      {"[ALL_TASKS_COMPLETED]one[/ALL_TASKS_COMPLETED] <ALL_TASKS_COMPLETED>two</ALL_TASKS_COMPLETED>", QString("one")},
      {"ALL_TASKS_COMPLETED", std::nullopt},
      {"<ALL_TASKS_COMPLETED/>", std::nullopt},
      {"<ALL_TASKS_COMPLETED reason=\"x\">", std::nullopt},
      {"</ALL_TASKS_COMPLETED>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_all_tasks_completed_message(u(c.reply)), c.message) << c.reply;
}

TEST(IncompleteToolCall, LastUnclosedCall) {
  EXPECT_FALSE(extract_incomplete_tool_call(u("no calls")));
  EXPECT_FALSE(extract_incomplete_tool_call(u("<call name=\"A\">x</call>")));
  // Two openers, one closer behind the last opener: the last call is closed.
  EXPECT_FALSE(extract_incomplete_tool_call(u("<call name=\"A\">x <call name=\"B\">y</call>")));

  // The first call is complete, so the result has to come from the second one. Its "replace" value
  // has no close tag and runs to the end of the reply, with the unfinished CDATA opener left in as
  // plain text.
  const auto info = extract_incomplete_tool_call(u(
      "<call name=\"WRITE_FILE\"><parameter name=\"file_path\">a</parameter><parameter name=\"content\">x</parameter></call>\n"
      "<invoke name=\"search_replace\"><parameter name=\"file_path\"> style.css </parameter>"
      "<parameter name=\"search\">/* CSS_PLACEHOLDER */ HEADER_CONTENT CSS_PLACEHOLDER</parameter>"
      "<parameter name=\"replace\">body { <![CDATA[ color: red;"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tool_name, "SEARCH_REPLACE");
  EXPECT_EQ(info->file_path, QString("style.css"));
  EXPECT_EQ(info->params.value("replace"), "body { <![CDATA[ color: red;");
  // CSS_PLACEHOLDER stands twice in the search text but is reported once, and HEADER_CONTENT
  // counts without comment marks around it.
  EXPECT_EQ(info->placeholder_names, (QStringList{"CSS_PLACEHOLDER", "HEADER_CONTENT"}));

  // A path of blanks only is read as no path, yet the open call is still reported.
  const auto bare = extract_incomplete_tool_call(u("<call name=\"TERMINAL\"><parameter name=\"file_path\">  </parameter>"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->file_path);
  EXPECT_TRUE(bare->placeholder_names.isEmpty());
}

TEST(UnfilledPlaceholders, ScanPerExtension) {
  const QHash<QString, QString> files{
      {"app.js", "const a = 1;\n/* JS_PLACEHOLDER */\n"},
      {"only.js", "/* A_PLACEHOLDER */\n  /*B_PLACEHOLDER*/\n"},
      {"index.html", "<body>\n<!-- main_content -->\n/* X_PLACEHOLDER */\n</body>"},
      {"main.py", "import os\n# PY_PLACEHOLDER\n"},
      {"stub.py", "# PY_PLACEHOLDER\n/* Q_PLACEHOLDER */\n"},
      {"notes.md", "  #  NOTE_PLACEHOLDER  \n# not_placeholder\n"},
      {"script.ts", "let x = 1; # TS_PLACEHOLDER\n"},
      {"empty.css", ""},
      {".env", "# ENV_PLACEHOLDER"},
      {"dir.v2/Makefile", "/* M_PLACEHOLDER */"},
  };
  // missing.js makes the reader return nullopt and broken.html makes it throw; neither adds an
  // entry, and the throw must not leave the scan.
  const QStringList names{"app.js", "only.js", "index.html", "main.py", "stub.py", "notes.md",
                          "script.ts", "empty.css", "missing.js", ".env", "dir.v2/Makefile", "broken.html"};
  const QStringList expected{
      "only.js: A_PLACEHOLDER", "only.js: B_PLACEHOLDER",
      "index.html: X_PLACEHOLDER", "index.html: main_content",
      "stub.py: Q_PLACEHOLDER", "stub.py: PY_PLACEHOLDER",
      "notes.md: NOTE_PLACEHOLDER",
      ".env: ENV_PLACEHOLDER",
      "dir.v2/Makefile: M_PLACEHOLDER",
  };
  const auto read = reader(files, {"broken.html"});
  EXPECT_EQ(collect_unfilled_placeholders(names, read), expected);

  const auto [ok, entries] = can_accept_completion_signal({"app.js", "main.py", "broken.html"}, read);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(entries.isEmpty());
  // One file with two placeholders gives two refusal entries, so the size counts placeholders, not
  // files.
  const auto refused = can_accept_completion_signal({"only.js"}, read);
  EXPECT_FALSE(refused.first);
  EXPECT_EQ(refused.second.size(), 2);
}

TEST(UnfilledPlaceholders, SubstantiveContentAndContinuation) {
  struct Case {
    const char* content;
    const char* ext;
    bool substantive;
  } cases[] = {
      {"/* A_PLACEHOLDER */ \n", "js", false},  {"/* A_PLACEHOLDER */ x", ".JS", true},
      {"# A_PLACEHOLDER\n", "py", false},       {"# A_PLACEHOLDER\n", "js", true},
      {"/* A_PLACEHOLDER */", "html", true},    {"  \n", "css", false},
  };
  // The extension may carry a dot and be in upper case. For html even a lone placeholder counts as
  // substantive, so this answer alone cannot decide a report: a.html below is still listed.
  for (const auto& c : cases) {
    EXPECT_EQ(_has_substantive_non_placeholder_code_content(u(c.content), u(c.ext)), c.substantive)
        << c.content << " / " << c.ext;
  }
  const auto read = reader({{"a.html", "<!-- X_PLACEHOLDER -->"}, {"b.html", "<p>done</p>"}});
  // Only the last argument differs between this call and the next: 3 still schedules a
  // continuation, 12 no longer does, although the placeholder is unchanged.
  EXPECT_EQ(should_schedule_placeholder_continuation("", {"a.html"}, read, 12).first, false);
  EXPECT_EQ(should_schedule_placeholder_continuation("", {"a.html"}, read, 3),
            (std::pair<bool, QStringList>{true, {"a.html: X_PLACEHOLDER"}}));
  EXPECT_EQ(should_schedule_placeholder_continuation("<ALL_TASKS_COMPLETED>", {"b.html"}, read, 0).first, false);
}
