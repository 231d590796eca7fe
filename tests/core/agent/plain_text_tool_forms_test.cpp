// The plain-text tool forms and the tail of the parse: which forms are
// read, when they are not, and when a reply that meant to act aborts the
// run.
#include "core/agent/plain_text_tool_forms.h"

#include <gtest/gtest.h>

#include "executor_fixture.h"

namespace zelo::agent {
namespace {

// Feeds hand-written replies to the parser in two ways. forms() calls the plain-form reader
// directly and returns what it collected, while run(), which comes from the executor fixture,
// sends a reply through the whole execution, so that its effects show in the project, the chat and
// completion.steps. The run() tests share the fixture's ui, completion and state between replies,
// so what one reply leaves there has to be cleared before the next one is judged.
class PlainTextToolFormsTest : public test::ExecutorFixture {
 protected:
  // Starts from empty collections on every call, so the rules about names already taken are tested
  // within one reply and not across calls.
  ReplyCollections forms(const QString& reply) {
    ReplyCollections out;
    PlainTextToolForms::read_plain_forms(reply, out);
    return out;
  }
  QStringList names(const ReplyCollections& c) {
    QStringList out;
    for (const auto& [path, content] : c.files) out << path;
    return out;
  }
};

TEST_F(PlainTextToolFormsTest, HeaderForm) {
  EXPECT_TRUE(forms("WRITE_FILE: a.txt\nhello world, long enough").files.empty());  // no final line feed
  EXPECT_EQ(forms("WRITE_FILE: a.txt\nhello world, long enough\n").files.entries()[0].second, "hello world, long enough");
  // Asterisks and backticks around a name are stripped, and the --- that closes the first section
  // does not swallow the second.
  const ReplyCollections two = forms("WRITE_FILE: **a.txt**\n---\nfirst file body\n---\nWRITE_FILE: `b.txt`\nsecond file body\n---\n");
  EXPECT_EQ(names(two), QStringList({"a.txt", "b.txt"}));
  EXPECT_TRUE(forms("WRITE_FILE: c.txt\nten chars!\n").files.empty());  // 10 characters are dropped
}

TEST_F(PlainTextToolFormsTest, JsonForm) {
  // The content is exactly 10 characters long, so it is dropped just as in the header form.
  EXPECT_TRUE(forms(R"(WRITE_FILE {"file_path": "a.txt", "content": "0123456789"})").files.empty());
  const ReplyCollections taken = forms(R"(WRITE_FILE {"file_path": "a.txt", "content": "line\nquote \" slash \\ end"})");
  ASSERT_EQ(taken.files.size(), 1u);
  EXPECT_EQ(taken.files.entries()[0].second, "line\nquote \" slash \\ end");
}

TEST_F(PlainTextToolFormsTest, NamedBlocksLastResortAndSinglePage) {
  // The second block under the same name does not add a second entry.
  EXPECT_EQ(names(forms("`src/app.js`\n```js\nrun();\n```\n`src/app.js`\n```js\nsecond();\n```")),
            QStringList({"src/app.js"}));
  // Only the last name before a block counts; a name already taken drops
  // the next block.
  const ReplyCollections nearby =
      forms("First style.css and then app.js:\n```\nconsole.log(1);\n```\nAgain for app.js:\n```\nother();\n```");
  EXPECT_EQ(names(nearby), QStringList({"app.js"}));
  EXPECT_EQ(nearby.files.entries()[0].second, "console.log(1);");
  // No name stands before the block, but it holds one full HTML page, so it is taken as
  // index.html. The cut page below, without its closing tags, yields no file.
  const ReplyCollections page = forms("Here:\n```html\n<!DOCTYPE html><html><body>hi</body></html>\n```");
  EXPECT_EQ(names(page), QStringList({"index.html"}));
  EXPECT_TRUE(forms("```html\n<html><body>cut\n```").files.empty());
}

TEST_F(PlainTextToolFormsTest, TodoHeadingAndPlainSearchReplace) {
  // The list is what stands between the two --- lines; the text after the second one is left out.
  EXPECT_EQ(forms("TODO_LIST\n---\n- [ ] one\n- [ ] two\n---\nmore").todo_lists, QStringList({"- [ ] one\n- [ ] two"}));
  const auto ops = PlainTextToolForms::plain_search_replace_ops(
      "SEARCH_REPLACE: style.css\nSEARCH\nbody{}\nREPLACE\nbody{margin:0}\n---\n");
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0], (SearchReplaceOp{": style.css", "body{}", "body{margin:0}"}));  // the colon stays in the name
}

TEST_F(PlainTextToolFormsTest, TheTailOfTheParse) {
  struct Case {
    const char* why;
    QString reply;
    bool abort;
    QString notice;
  };
  const std::vector<Case> cases = {
      {"a plain answer", "The function sorts the list.", false, ""},
      {"an echo of tool output is neither parsed nor invalid",
       "[TERMINAL_RESULT] ls\nI will WRITE_FILE: a.txt\nsomething long enough\n", false, ""},
      {"TERMINAL in prose", "Run it in the TERMINAL please.", true, "format is invalid/incomplete"},
      {"TERMINAL in prose with a completion mark",
       "Use the TERMINAL. <TASK_COMPLETED>done</TASK_COMPLETED>", true, "format is invalid/incomplete"},
      {"a completion signal ends the tail", "TERMINAL <ALL_TASKS_COMPLETED>ok</ALL_TASKS_COMPLETED>", false, ""},
      {"a header form is taken", "WRITE_FILE: notes.txt\nsome notes to keep\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The two prose cases expect the same notice, so without this the second would pass on the
    // first one's line.
    ui.clear();
    run(c.reply);
    // An aborted run is recognised by the steps staying empty. They are cleared right after, or a
    // later abort would look like a finished run.
    const bool aborted = completion.steps.isEmpty();
    completion.steps.clear();
    EXPECT_EQ(aborted, c.abort);
    // An empty notice means that the chat is not checked, not that it has to be silent.
    if (!c.notice.isEmpty()) {
      EXPECT_TRUE(chat_has(c.notice));
    }
  }
  // notes.txt was written by the last case. a.txt is named just in the echoed tool output, so its
  // absence shows that the echo was not executed.
  EXPECT_EQ(project.read("notes.txt"), "some notes to keep");
  EXPECT_FALSE(project.exists("a.txt"));
}

TEST_F(PlainTextToolFormsTest, ARefusedTerminalCallInTheExplainIntentStartsTheRecovery) {
  set_intent("analyze_explain");
  run(terminal_call("npm test"));
  EXPECT_TRUE(chat_has("ℹ️ Action commands parsed but blocked by intent policy (analyze_explain): TERMINAL."));
  EXPECT_TRUE(state.continuation_spawned());
  workers.stop_all();

  // The claim made by the first half is given back here, so that the last check tells whether the
  // chat intent made one of its own.
  state.release_continuation_slot();
  set_intent("chat");
  ui.clear();
  run(terminal_call("npm test"));
  EXPECT_TRUE(chat_has("ℹ️ Action commands parsed but blocked by intent policy (chat): TERMINAL."));
  EXPECT_FALSE(state.continuation_spawned());
}

TEST_F(PlainTextToolFormsTest, PlainSearchReplaceIsIgnoredWhenATagOneExists) {
  project.write("a.css", "body{}\nh1{}\n");
  // The two forms change different lines on purpose: had the plain one run as well, h1 would be
  // red in the result.
  run("SEARCH_REPLACE a.css\nSEARCH\nh1{}\nREPLACE\nh1{color:red}\n---\n" + sr_call("a.css", "body{}", "body{margin:0}"));
  EXPECT_EQ(project.read("a.css"), "body{margin:0}\nh1{}\n");
  // The same plain text sent alone does change h1, so it was the tagged call that kept it from
  // being applied above.
  run("SEARCH_REPLACE a.css\nSEARCH\nh1{}\nREPLACE\nh1{color:red}\n---\n");
  EXPECT_EQ(project.read("a.css"), "body{margin:0}\nh1{color:red}\n");
}

}  // namespace
}  // namespace zelo::agent
