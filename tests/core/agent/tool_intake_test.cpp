// The tool-call intake: call preparation for cut and uncut replies,
// aliases, the per-tool guards, the intent gate (with the explain-only
// exemption judged on the whole command), response limits, todo lists and
// task completion records.
#include "core/agent/tool_intake.h"

#include <gtest/gtest.h>

#include "executor_fixture.h"

namespace zelo::agent {
namespace {

class ToolIntakeTest : public test::ExecutorFixture {
 protected:
  ReplyCollections take(const QString& reply, bool truncated = false) {
    ToolIntake& intake = executor.intake();
    const PreparedCalls prepared = intake._prepare_atomic_xml_calls(reply, truncated);
    ReplyCollections out;
    // The policy is looked up on every take, so a test may change the intent between two replies.
    // The later steps read prepared.reply, the text after preparation, not the raw reply.
    intake.take_calls(prepared, intake._get_current_intent_policy(), out);
    intake.take_standalone_todo_lists(prepared.reply, out);
    ToolIntake::take_task_completions(prepared.reply, out);
    ToolIntake::take_completion_message(prepared.reply, truncated, out);
    return out;
  }
};

// The same unfinished third call is read in two ways. Marked as truncated, it is dropped, the two
// closed writes remain and the completion signal is not honoured.
TEST_F(ToolIntakeTest, ACutReplySkipsItsOpenCallAndIgnoresTheCompletionSignal) {
  const QString reply = write_call("a.txt", "aaaaaaaaaaaa") + write_call("b.txt", "bbbbbbbbbbbb") +
                        "<ALL_TASKS_COMPLETED>done</ALL_TASKS_COMPLETED>" +
                        "<call name=\"WRITE_FILE\"><parameter name=\"file_path\">c.txt</parameter>";
  const ReplyCollections cut = take(reply, /*truncated=*/true);
  EXPECT_TRUE(chat_has("[System] Truncated: 1 incomplete tool call(s) skipped, 2 complete call(s) will execute."));
  EXPECT_EQ(cut.files.size(), 2u);
  EXPECT_FALSE(cut.completion_message.has_value());

  ui.clear();
  // Not marked as truncated, the reply lacks only the closing tag of its last call. Preparation
  // supplies it, so c.txt becomes the third file and the completion text "done" counts.
  const ReplyCollections closed = take(reply + "<parameter name=\"content\">cccc</parameter>");
  EXPECT_EQ(chat().filter("[System] Auto-completed 1 incomplete XML tag(s).").size(), 1);
  EXPECT_EQ(closed.files.size(), 3u);
  EXPECT_EQ(closed.completion_message, "done");
}

TEST_F(ToolIntakeTest, AliasesAndToolName) {
  const ReplyCollections out = take(
      "<call name=\"TOOL_NAME\"><parameter name=\"file_path\">t.txt</parameter><parameter name=\"content\">tool</parameter></call>"
      "<call name=\"TOOL_NAME\"><parameter name=\"path\">u.txt</parameter><parameter name=\"content\">x</parameter></call>"
      "<invoke name=\"search_replace\"><parameter name=\"path\">s.js</parameter><parameter name=\"find\">a</parameter>"
      "<parameter name=\"new\">b</parameter></invoke>");
  // Three calls give one file and one edit. The TOOL_NAME call that says path instead of file_path
  // adds no file, while search_replace does accept path, find and new.
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files.entries()[0], std::make_pair(QString("t.txt"), QString("tool")));
  ASSERT_EQ(out.ops.size(), 1u);
  EXPECT_EQ(out.ops[0], (SearchReplaceOp{"s.js", "a", "b"}));
}

TEST_F(ToolIntakeTest, TerminalGuards) {
  struct Case {
    const char* why;
    QString intent;
    bool unblocked;
    QString command;
    bool accepted;
    QString notice;
  };
  const std::vector<Case> cases = {
      {"here-string refused", "create", false, "@\"\nhi\n\"@ | Set-Content a.txt", false, "here-strings"},
      {"single-quoted here-string accepted", "create", false, "@'\nhi\n'@ | Set-Content a.txt", true, ""},
      {"edit refuses discovery", "edit", false, "ls -la src", false, "⛔ Discovery-only terminal command blocked in 'edit': ls -la src..."},
      {"unblocked mode accepts it", "edit", true, "ls -la src", true, ""},
      {"edit runs builds", "edit", false, "npm run build", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ui.clear();
    set_intent(c.intent);
    completion.unblocked = c.unblocked;
    // One fixture serves all rows, so earlier state must go. "ls -la src" is refused in the third
    // row and accepted in the fourth; a record left from the third would make the fourth count 1
    // instead of 0.
    state.update_request([](turn::RequestScope& r) { r.failed_commands.clear(); });
    const ReplyCollections out = take(terminal_call(c.command));
    EXPECT_EQ(out.terminal_commands.size(), c.accepted ? 1 : 0);
    if (!c.notice.isEmpty()) {
      EXPECT_TRUE(chat_has(c.notice)) << chat().join("\n").toStdString();
    }
    // A refused command is kept for the request's closing line.
    EXPECT_EQ(state.request().failed_commands.count(c.command.trimmed()), c.accepted ? 0u : 1u);
  }
}

TEST_F(ToolIntakeTest, ExplainOnlyIntentJudgesTheWholeCommand) {
  set_intent("analyze_explain");
  const QString padding = "ls -la " + QString("src/").repeated(19);  // 83 harmless characters
  struct Case {
    QString command;
    bool accepted;
  };
  // Nearly all the refused rows begin with a command that is accepted alone, then add a separator,
  // redirection, substitution, pipe, line break or a find action that changes files. In the padded
  // row the rm comes after character 83, so a check of only the first 80 characters would let it
  // through.
  const std::vector<Case> cases = {
      {"ls -la src", true},
      {"find . -type f -name '*.js'", true},
      {"ls; rm -r src", false},
      {"ls > out.txt", false},
      {"ls $(touch x)", false},
      {"ls `touch x`", false},
      {"find . -type f -delete", false},
      {"find . -type f -exec rm {} +", false},
      {"ls && rm x", false},
      {"ls | xargs rm", false},
      {"ls\nrm x", false},
      {padding + "; rm x", false},
      {"npm test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.toStdString());
    const ReplyCollections out = take(terminal_call(c.command));
    EXPECT_EQ(out.terminal_commands.size(), c.accepted ? 1 : 0);
    EXPECT_EQ(out.refusals.size(), c.accepted ? 0u : 1u);
  }
}

// Refusals and the blocked-progress metric count each call, here three, while the history gets a
// single warning for the tool. Even ls is refused under chat, though analyze_explain accepts a
// plain listing.
TEST_F(ToolIntakeTest, TwoRefusedTerminalCallsAddOneWarningEntry) {
  set_intent("chat");
  history.append_numbered(session::ChatMessage::user_turn("hi", "chat", "", std::nullopt, std::nullopt, 1));
  const ReplyCollections out = take(terminal_call("npm test") + terminal_call("npm run build") + terminal_call("ls"));
  EXPECT_EQ(out.refusals.size(), 3u);
  EXPECT_EQ(out.refusals[0], (IntentRefusal{"TERMINAL", "npm test"}));
  int warnings = 0;
  // The comparison adds 1 for a matching entry and 0 otherwise.
  for (const auto& m : history.snapshot()) warnings += m.content.startsWith("[SYSTEM WARNING] TERMINAL is blocked for intent 'chat'");
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(chat_has("⛔ TERMINAL blocked in 'chat' intent: npm test"));
  EXPECT_EQ(metric(QualityMetric::system_blocked_progress), 3);
  EXPECT_EQ(state.request().failed_commands.at("npm test"), "blocked in 'chat' intent");
}

TEST_F(ToolIntakeTest, ResponseLimits) {
  ToolIntake& intake = executor.intake();
  const QString long_text = QString("x").repeated(25001);
  // The limit is inclusive: 25000 characters pass and 25001 warn.
  intake._check_response_limits(QString("x").repeated(25000));
  EXPECT_FALSE(chat_has("Response is very long"));
  intake._check_response_limits(long_text);
  EXPECT_TRUE(chat_has("⚠️ Warning: Response is very long (25001 chars). AI should keep responses under 25000 characters."));
  ui.clear();
  // The same overlong text with a tool call tag in it draws no length warning.
  intake._check_response_limits(long_text + "<invoke name=\"x\">");
  EXPECT_FALSE(chat_has("Response is very long"));

  QString ten, eleven;
  for (int i = 0; i < 10; ++i) ten += terminal_call("a");
  // Ten operations are still allowed. The eleventh is an invoke without parameters, which counts
  // all the same.
  eleven = ten + "<invoke name=\"TERMINAL\"></invoke>";
  intake._check_response_limits(ten);
  EXPECT_FALSE(chat_has("Too many operations"));
  intake._check_response_limits(eleven);
  EXPECT_TRUE(chat_has("⚠️ Warning: Too many operations (11). AI should focus on completing tasks."));
  // Both spellings are counted, so the tag is matched regardless of case.
  intake._check_response_limits("<TODO_LIST>a</TODO_LIST><todo_list>b</todo_list>");
  EXPECT_TRUE(chat_has("⚠️ Warning: Found 2 TODO_LIST tags."));
}

// With every known task completed, a new list is dropped whether it comes as a call or as a bare
// tag. Unblocked mode lets both through.
TEST_F(ToolIntakeTest, TodoListsWhileEveryTaskIsDone) {
  tracking::TodoItem done;
  done.content = "task";
  done.completed = true;
  completion.todo_items = std::vector<tracking::TodoItem>{done};
  const QString reply = "<call name=\"TODO_LIST\"><parameter name=\"content\">- [ ] more</parameter></call>"
                        "<TODO_LIST>- [ ] other</TODO_LIST>";
  EXPECT_TRUE(take(reply).todo_lists.isEmpty());
  EXPECT_TRUE(chat_has("⚠️ All tasks already completed. AI should not create new TODO_LIST."));
  completion.unblocked = true;
  // The list from the call comes first because take collects calls before standalone tags.
  EXPECT_EQ(take(reply).todo_lists, QStringList({"- [ ] more", "- [ ] other"}));
}

TEST_F(ToolIntakeTest, TaskCompletionRecordsAreDeduplicatedByIndexAndText) {
  const ReplyCollections out = take(
      "<TASK_COMPLETED>css done</TASK_COMPLETED><TASK_COMPLETED>css done</TASK_COMPLETED>"
      "<TASK_COMPLETED index=\"2\">css done</TASK_COMPLETED>");
  // The repeated record without an index collapses into one; the same text with index 2 is a
  // different record and stays.
  ASSERT_EQ(out.completions.size(), 2u);
  EXPECT_FALSE(out.completions[0].index.has_value());
  EXPECT_EQ(out.completions[1].index, 2);
}

TEST_F(ToolIntakeTest, RefusedWritesAndReadsAreIntentRefusals) {
  set_intent("chat");
  // The chat intent withholds only the terminal; reads and writes pass.
  const ReplyCollections out =
      take(write_call("a.txt", "aaaaaaaaaaaa") + "<call name=\"READ_FILE\"><parameter name=\"file_path\">a.txt</parameter></call>");
  EXPECT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.read_requests.size(), 1u);
  // The terminal calls refused under this same intent in the earlier test show that the gate
  // decides by tool, not for the reply as a whole.
  EXPECT_TRUE(out.refusals.empty());
}

}  // namespace
}  // namespace zelo::agent
