// The todo list from model replies, the completion gate and the
// finalisation, on a temporary project with the real task tracker.
#include <gtest/gtest.h>

#include <QMap>

#include <stdexcept>
#include <thread>

#include "core/turn/agent_state.h"
#include "core/turn/closing_line.h"
#include "core/agent/recording_agent_ui.h"
#include "core/common/stop_event.h"
#include "core/completion/todo_completion.h"
#include "core/completion/todo_completion_services.h"
#include "core/protocol/completion_signals.h"
#include "core/protocol/tool_call_format.h"
#include "core/session/chat_message.h"
#include "core/tracking/task_tracker.h"
#include "core/tracking/todo_list_model.h"
#include "core/workspace/file_manager.h"
#include "core/turn/guarded_path_set.h"
#include "core/requirements/requested_work.h"
#include "support/named_log_capture.h"
#include "support/temp_dir.h"

namespace zelo::completion {
namespace {

using tracking::FinalizeResult;

// The validation and task-inference answers a test sets.
class ScriptedChecks final : public CompletionChecks {
 public:
  // With the flag set, this check throws before it looks at its list. The other answers here never
  // throw, so a test that sets the flag needs the gate to reach this call.
  QStringList blocking_request_validation_issues() override {
    if (throw_in_checks) throw std::runtime_error("validator broke");
    return blocking;
  }
  // The non-final blockers of a file, as the validation answers them.
  QStringList blocking_request_validation_issues_for_file(const QString& file) override {
    // QMap::value gives an empty list for a file without an entry, so a file has no blockers until
    // a test adds some. The key must equal the name that extract_task_filename cuts out of the
    // task's text.
    return blocking_for_file.value(file);
  }
  QStringList pending_validation_issues() override { return pending; }
  // A task is accepted only when its whole text is in the list, case included. That lets a test
  // choose exactly which open items the pre-sync may tick.
  bool can_accept_no_change_task_completion(const QString& task) override { return supported.contains(task); }
  QStringList task_completion_candidate_files(const QString&) override { return {}; }

  QStringList blocking;
  // Handed back as it stands, empty strings and repeats included, so that a test can see what the
  // gate does with them.
  QStringList pending;
  QStringList supported;
  QMap<QString, QStringList> blocking_for_file;
  bool throw_in_checks = false;
};

class TodoCompletionTest : public test::TempProjectTest {
 protected:
  TodoCompletionTest() {
    tracking::reset_task_tracker();
    files = std::make_unique<workspace::FileManager>(project.path());
    TodoCompletionDeps deps;
    deps.model = &model;
    deps.state = &state;
    deps.ui = &ui;
    deps.stop_event = &stop;
    deps.files = files.get();
    deps.checks = &checks;
    // This callback and the next two capture the fixture, not a value. A test can therefore change
    // run_reported or unblocked after construction, and the next question gets the new answer.
    deps.count_ignored_completion = [this] { ++ignored; };
    deps.run_result_seen = [this](const QString&) { return run_reported; };
    deps.unblocked_mode = [this] { return unblocked; };
    // The task's file: its first word with a dot.
    deps.extract_task_filename = [](const QString& task) {
      for (const QString& word : task.split(' ')) {
        if (word.contains('.')) return word;
      }
      // A task without a dotted word has no file. "Create index.html" gives "index.html", while
      // "Run the tests" and "Style it" give a null string.
      return QString();
    };
    // The deps are moved in here, so later changes have to go through the fixture's members and
    // not through the local struct.
    todo = std::make_unique<TodoCompletion>(std::move(deps));
  }
  ~TodoCompletionTest() override { tracking::reset_task_tracker(); }

  // The executor's todo steps for one finished reply.
  void run_reply(const QString& reply) {
    QStringList bodies;
    for (const protocol::ParsedToolCall& call : protocol::parse_reply_tool_calls(reply)) {
      if (call.tool_name == QStringLiteral("TODO_LIST")) bodies << call.params.value(QStringLiteral("content"));
    }
    // The order matters: lists come first, so that completion records in the same reply find the
    // items they name. The all-done signal comes after them, because the gate counts the items
    // still open. The announcement comes last and sees the final state.
    todo->_process_todo_lists_from_ai(bodies);
    todo->_process_task_completions_from_ai(protocol::extract_explicit_task_completion_records(reply));
    if (const auto message = protocol::extract_all_tasks_completed_message(reply)) {
      // Written only when the reply carries the signal, so a later reply without one leaves the
      // earlier answer in place.
      last_finalize = todo->_finalize_all_tasks_completed_signal(*message);
    }
    todo->_announce_completed_todo_state();
  }

  // The body is put in as it is, without escaping, so it must not contain text that would close
  // the parameter or the call.
  static QString todo_call(const QString& body) {
    return QStringLiteral("<call name=\"TODO_LIST\"><parameter name=\"content\">%1</parameter></call>").arg(body);
  }

  // The chat lines, as "text|tag".
  QStringList chat() const {
    QStringList out;
    // "update|" is seven characters long, so mid(7) turns "update|hello|system" into
    // "hello|system". The tag stays at the end, which lets a test check wording and colour in one
    // comparison.
    for (const QString& line : ui.matching(QStringLiteral("update|"))) out << line.mid(7);
    return out;
  }
  // Counts lines and not occurrences: a line that holds the part twice adds one. Multi-line
  // messages count as one line, because each recorded update is one entry.
  int count_containing(const QString& part) const {
    int n = 0;
    for (const QString& line : chat()) n += line.contains(part) ? 1 : 0;
    return n;
  }
  // One flag for each item in list order. Without a list the result is an empty vector, so a test
  // that reads front() or back() has to check for that first.
  std::vector<bool> done_flags() const {
    std::vector<bool> out;
    for (const auto& item : model.items().value_or(std::vector<tracking::TodoItem>{})) out.push_back(item.completed);
    return out;
  }
  tracking::CompletionTurnState& completion_state() { return *state.turn_state()._completion_turn_state(); }

  tracking::TodoListModel model;
  turn::AgentState state;
  test::RecordingAgentUi ui;
  common::StopEvent stop;
  ScriptedChecks checks;
  std::unique_ptr<workspace::FileManager> files;
  std::unique_ptr<TodoCompletion> todo;
  // A running total for the whole test. ui.clear() empties the chat but not this counter, so
  // expectations on it include the refusals of earlier replies.
  int ignored = 0;
  bool unblocked = false;
  bool run_reported = true;  // whether a run's result is in the history
  // Empty until a reply has carried ALL_TASKS_COMPLETED. Direct calls of the finalisation do not
  // set it; they return their result to the test.
  std::optional<FinalizeResult> last_finalize;
};

TEST_F(TodoCompletionTest, AListIsEchoedAndFillsTheListAndTheTracker) {
  run_reply(todo_call(QStringLiteral("## Site\n- Create index.html\n- Create style.css\n- Test")));
  const QStringList lines = chat();
  // A fatal check, because the next lines index into the list and would read past its end if fewer
  // lines had been written.
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[0], QStringLiteral("\n[AI Görev Planı]:\n## Site\n- Create index.html\n- Create style.css\n- Test\n|system"));
  EXPECT_EQ(lines[1], QStringLiteral("✅ Todo list updated: Site with 3 tasks\n|system"));

  const auto list = model.snapshot();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->title, QStringLiteral("Site"));
  ASSERT_EQ(list->items.size(), 3u);
  // The id is built from the list's id and the item's position counted from zero, so the third
  // item ends in "_2". Indexes in TASK_COMPLETED count from one instead.
  EXPECT_EQ(list->items[2].id, QStringLiteral("item_%1_2").arg(list->id));
  // The model and the tracker are two separate stores filled by the same step, so both are checked
  // for the same title and number of tasks.
  const auto tracker = tracking::get_task_tracker()->get_task_status();
  EXPECT_EQ(tracker.total_tasks, 3);
  EXPECT_EQ(tracker.title, QStringLiteral("Site"));
}

TEST_F(TodoCompletionTest, CompletionRecordsTickItemsAndCountWhatMatchesNothing) {
  run_reply(todo_call(QStringLiteral("- Create index.html\n- Create style.css\n- Write app.js")));
  ui.clear();
  // Taken after the list has been loaded, so that the difference below covers the completion
  // records alone, whatever the counter held before.
  const int changes_before = state.gap4_actual_changes();
  run_reply(QStringLiteral(
      "<TASK_COMPLETED index=\"2\">whatever the text says</TASK_COMPLETED>\n"  // the index decides
      "<TASK_COMPLETED>Create index.html</TASK_COMPLETED>\n"
      "<TASK_COMPLETED index=\"1\">Create index.html</TASK_COMPLETED>\n"  // a repeat: only logged
      "<TASK_COMPLETED>Deploy to the moon</TASK_COMPLETED>\n"));  // nothing matches: counted
  // Index 2 ticks the second item, style.css, although its text names nothing. The plain text
  // ticks index.html, and app.js is never named and stays open.
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, true, false}));
  // Four records give two changes: the repeated mark of index.html and the unmatched "Deploy to
  // the moon" do not count. Only the unmatched one raises the ignored counter.
  EXPECT_EQ(state.gap4_actual_changes() - changes_before, 2);
  EXPECT_EQ(ignored, 1);
  EXPECT_EQ(count_containing(QStringLiteral("✅ Task completed: whatever the text says\n|system")), 1);
  EXPECT_EQ(count_containing(QStringLiteral("✅ Task completed: Create index.html\n|system")), 1);
  // One item is still open, so the tracker has not reported completion and the turn goes on.
  EXPECT_FALSE(stop.is_set());
}

// A run task claimed in the reply that runs it (or before its result came
// back) is not marked yet: the log says why, and it is marked when the
// result has come back and the claim is judged again, once. A claim of an
// earlier request is not carried into the next one.
TEST_F(TodoCompletionTest, ARunTaskClaimedBeforeItsResultIsMarkedOnceTheResultIsBack) {
  run_reply(todo_call(QStringLiteral("- Create calc.py\n- Create test_calc.py\n- Run the tests")));
  // Switched off after the list is loaded and before the claim arrives, so that the claim meets a
  // run whose result is missing.
  run_reported = false;
  {
    // The capture lives only in this block, so the log checks see the lines of this one reply and
    // not those of the rechecks further down.
    test::NamedLogCapture log{spdlog::default_logger()};
    run_reply(QStringLiteral("<TASK_COMPLETED>Create calc.py</TASK_COMPLETED>"
                             "<TASK_COMPLETED>Run the tests</TASK_COMPLETED>"));
    EXPECT_TRUE(log.contains("TASK_COMPLETED not applied: the run's result has not come back yet"));
    EXPECT_FALSE(log.contains("no matching todo entry")) << "the entry exists";
  }
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(count_containing(QStringLiteral("çalıştırmanın sonucu gelmedi")), 1);
  // Returns how many tasks this recheck marked. A claim whose result is still missing is kept,
  // which is why the same call can succeed further down.
  EXPECT_EQ(todo->recheck_deferred_run_claims(), 0) << "no result yet";
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, false, false}));

  run_reported = true;
  ui.clear();
  EXPECT_EQ(todo->recheck_deferred_run_claims(), 1);
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(count_containing(QStringLiteral("✅ Task completed: Run the tests\n|system")), 1);
  EXPECT_EQ(todo->recheck_deferred_run_claims(), 0) << "judged once";

  // The next request starts without the claims of this one.
  run_reply(todo_call(QStringLiteral("- Create app.py\n- Run app.py")));
  // The claim is made while the result is missing, so it is deferred, and on_send then starts a
  // new request. When the result flag comes back on, the recheck finds nothing left to judge.
  run_reported = false;
  run_reply(QStringLiteral("<TASK_COMPLETED>Run app.py</TASK_COMPLETED>"));
  turn::GuardedPathSet failed;
  state.on_send(QStringLiteral("something else"), requirements::RequestSpec{}, failed);
  run_reported = true;
  EXPECT_EQ(todo->recheck_deferred_run_claims(), 0);
  // back() on an empty vector is undefined, so the test stops here if the list is gone.
  ASSERT_FALSE(done_flags().empty());
  EXPECT_FALSE(done_flags().back()) << "Run app.py stays open";
}

// Every other refusal of a TASK_COMPLETED names its own reason in the log.
TEST_F(TodoCompletionTest, ARefusedMarkLogsItsRealReason) {
  run_reply(todo_call(QStringLiteral("- Create index.html\n- Create style.css")));
  // The key matches the dotted word of the first task, so only "Create index.html" runs into the
  // blocker. The second record of the reply fails for another reason, because no item has its
  // text.
  checks.blocking_for_file[QStringLiteral("index.html")] = QStringList{QStringLiteral("index.html: missing <title>")};
  test::NamedLogCapture log{spdlog::default_logger()};
  run_reply(QStringLiteral("<TASK_COMPLETED>Create index.html</TASK_COMPLETED>"
                           "<TASK_COMPLETED>Deploy to the moon</TASK_COMPLETED>"));
  EXPECT_TRUE(log.contains("TASK_COMPLETED not applied: the task's file still has validation blockers"));
  EXPECT_TRUE(log.contains("TASK_COMPLETED not applied: no matching todo entry was found"));
  // Both kinds of refusal raise the same counter, once each. Only the log line tells them apart.
  EXPECT_EQ(ignored, 2);
}

TEST_F(TodoCompletionTest, HostileIndexesAreIgnoredAndTheTextDecides) {
  // An unusable index does not discard its record. Index 0 falls back to the text "Beta" and index
  // "abc" to "Alpha", so both items are ticked. The negative and the overflowing index fall back
  // too, but their texts match no item, which gives the two ignored records.
  run_reply(todo_call(QStringLiteral("- Alpha\n- Beta")));
  run_reply(QStringLiteral("<TASK_COMPLETED index=\"0\">Beta</TASK_COMPLETED>"
                           "<TASK_COMPLETED index=\"-3\">nothing</TASK_COMPLETED>"
                           "<TASK_COMPLETED index=\"99999999999999999999\">nothing either</TASK_COMPLETED>"
                           "<TASK_COMPLETED index=\"abc\">Alpha</TASK_COMPLETED>"));
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, true}));
  EXPECT_EQ(ignored, 2);
}

TEST_F(TodoCompletionTest, TheLastMarkFinalisesOnceAndStops) {
  run_reply(todo_call(QStringLiteral("- Alpha\n- Beta")));
  ui.clear();
  // The reply has no ALL_TASKS_COMPLETED. Ticking Beta completes the tracker, and its callback
  // runs the finalisation, hence the "TaskTracker completion" in the list's line.
  run_reply(QStringLiteral("<TASK_COMPLETED>Alpha</TASK_COMPLETED>\n<TASK_COMPLETED>Beta</TASK_COMPLETED>"));
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, true}));
  EXPECT_TRUE(completion_state().finalized());
  EXPECT_TRUE(state.continuation_stop_requested());
  EXPECT_TRUE(stop.is_set());
  EXPECT_FALSE(state.continuation_spawned());  // no follow-up claimed
  EXPECT_EQ(count_containing(QStringLiteral("✅ All tasks marked as completed: TaskTracker completion\n|success")), 1);
  EXPECT_EQ(count_containing(QStringLiteral("\n🛑 AI generation stopped: All tasks completed successfully.\n|system")), 1);
  // The finalisation comes inside the last mark, before its own line.
  const QStringList lines = chat();
  // indexOf answers -1 for a missing line, which would satisfy this comparison for the stop line.
  // The count of that line above is what proves it was written.
  EXPECT_LT(lines.indexOf(QStringLiteral("\n🛑 AI generation stopped: All tasks completed successfully.\n|system")),
            lines.indexOf(QStringLiteral("✅ Task completed: Beta\n|system")));
  EXPECT_EQ(count_containing(QStringLiteral("🎉 **ALL TASKS COMPLETED!**")), 1);

  ui.clear();
  // The finalised state is remembered for the request, so a second signal reports the repeat and
  // writes nothing to the chat.
  EXPECT_EQ(todo->_finalize_all_tasks_completed_signal(QStringLiteral("done")), FinalizeResult::ALREADY_FINALIZED);
  EXPECT_TRUE(chat().isEmpty());
}

// "Completed successfully" only when every write of the request landed: a
// refused one (not written later) is named with its reason instead.
TEST_F(TodoCompletionTest, TheFinalLineNamesWritesTheFileServiceRefused) {
  state.update_request([](turn::RequestScope& r) {
    r.failed_edits[QStringLiteral("index.html")] = QStringLiteral("no space left on the project's disk");
    r.failed_edits[QStringLiteral("style.css")] = QStringLiteral("no space left on the project's disk");
  });
  ui.clear();
  // There is no list in this test, so no open item can refuse the signal. Refused writes do not
  // block the finalisation either; they only change its closing line.
  EXPECT_EQ(todo->_finalize_all_tasks_completed_signal(QStringLiteral("done")), FinalizeResult::FINALIZED);
  EXPECT_EQ(count_containing(QStringLiteral("completed successfully")), 0) << chat().join("\n").toStdString();
  // The files come in sorted order, index.html before style.css, so the text can be compared as a
  // whole. The warning tag takes the place of the plain system one.
  EXPECT_EQ(count_containing(QStringLiteral(
                "\n🛑 AI generation stopped: the model reported its tasks done, but 2 edit(s) of files did not land: "
                "index.html (no space left on the project's disk), style.css (no space left on the project's "
                "disk).\n|warning")),
            1)
      << chat().join("\n").toStdString();
  EXPECT_TRUE(stop.is_set()) << "the turn still stops";
}

// The executor reaches the todo steps and the command tests through the
// turn's completion services: the same list, ticks and finalisation.
TEST_F(TodoCompletionTest, TheTurnsCompletionServicesForwardTheReplySteps) {
  TodoCompletionServices services(*todo, model);
  services.process_todo_lists_from_ai({QStringLiteral("- Alpha\n- Beta")});
  EXPECT_EQ(done_flags(), (std::vector<bool>{false, false}));
  EXPECT_EQ(services.finalize_all_tasks_completed_signal(QStringLiteral("done")), QStringLiteral("blocked"))
      << "two open tasks";
  services.process_task_completions_from_ai(protocol::extract_explicit_task_completion_records(
      QStringLiteral("<TASK_COMPLETED>Alpha</TASK_COMPLETED>\n<TASK_COMPLETED>Beta</TASK_COMPLETED>")));
  services.announce_completed_todo_state();
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, true}));
  EXPECT_TRUE(completion_state().finalized());
  // The second tick already finalised through the tracker's callback, so an explicit signal after
  // it is a repeat.
  EXPECT_EQ(services.finalize_all_tasks_completed_signal(QStringLiteral("done")), QStringLiteral("already"));

  // The two command tests are separate questions. "ls -la" is checked against both: it does not
  // mutate the workspace and it counts as discovery.
  EXPECT_TRUE(services.command_likely_mutates_workspace(QStringLiteral("rm -r build")));
  EXPECT_FALSE(services.command_likely_mutates_workspace(QStringLiteral("ls -la")));
  EXPECT_TRUE(services.command_looks_like_discovery_only(QStringLiteral("ls -la")));
}

// The closing line names every edit that did not land and every command
// that was refused, each with why; "successfully" only without either.
TEST(ClosingLine, NamesWhatDidNotHappen) {
  // Each row fills a request's three failure sets and gives the exact line and tag expected. The
  // awaiting set has a default and comes last, so rows without waiting commands can leave it out.
  // Awaiting commands are previewed like this: of a, b, c and d the first three are quoted and the
  // rest becomes "1 more".
  const struct {
    const char* why;
    std::map<QString, QString> edits;
    std::map<QString, QString> commands;
    const char* line;
    const char* tag;
    std::set<QString> awaiting = {};
  } cases[] = {
      {"nothing failed", {}, {}, "\n🛑 AI generation stopped: All tasks completed successfully.\n", "system"},
      {"a file a cut reply left short", {{"README.md", "the reply was cut off inside it; 60 bytes were written"}}, {},
       "\n🛑 AI generation stopped: the model reported its tasks done, but 1 edit(s) of files did not land: README.md "
       "(the reply was cut off inside it; 60 bytes were written).\n",
       "warning"},
      {"the only command, blocked", {}, {{"rm -rf build", "blocked as dangerous"}},
       "\n🛑 AI generation stopped: the model reported its tasks done, but 1 command(s) did not run: “rm -rf build” "
       "(blocked as dangerous).\n",
       "warning"},
      {"an undecodable file and a command",
       {{"a.txt", "1 byte of the file is not valid UTF-8 (first on line 2)"}},
       {{"npm test", "blocked by the request's intent"}},
       "\n🛑 AI generation stopped: the model reported its tasks done, but 1 edit(s) of files did not land: a.txt (1 "
       "byte of the file is not valid UTF-8 (first on line 2)); and 1 command(s) did not run: “npm test” (blocked by "
       "the request's intent).\n",
       "warning"},
      // Waiting for the user's approval is not done.
      {"the only command, awaiting approval", {}, {},
       "\n🛑 AI generation stopped: the model reported its tasks done, but 1 command(s) await your approval in the "
       "terminal panel, not run yet: “npm test”.\n",
       "warning", {"npm test"}},
      {"one rejected, four awaiting", {}, {{"rm -rf build", "rejected by you"}},
       "\n🛑 AI generation stopped: the model reported its tasks done, but 1 command(s) did not run: “rm -rf build” "
       "(rejected by you); and 4 command(s) await your approval in the terminal panel, not run yet: “a”, “b”, “c”, 1 "
       "more.\n",
       "warning", {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new scope for each row, so failures of one row cannot appear in the line of the next.
    turn::RequestScope request;
    request.failed_edits = c.edits;
    request.failed_commands = c.commands;
    request.awaiting_commands = c.awaiting;
    const turn::ClosingLine line = turn::closing_line(request);
    // The expected texts are plain char arrays with emoji and curly quotes, so they are decoded as
    // UTF-8 explicitly before the comparison.
    EXPECT_EQ(line.text, QString::fromUtf8(c.line));
    EXPECT_EQ(line.tag, c.tag);
  }
  // A long command is masked whole, then cut.
  turn::RequestScope request;
  // "echo " and 200 x make 205 characters. The line keeps the first 80, which are "echo " and 75
  // x, and then puts the ellipsis inside the quotes.
  request.failed_commands[QStringLiteral("echo ") + QString(200, QLatin1Char('x'))] = QStringLiteral("blocked as dangerous");
  EXPECT_TRUE(turn::closing_line(request).text.contains(QStringLiteral("“echo %1…”").arg(QString(75, QLatin1Char('x')))));
}

// While a reply's calls are carried out the lines wait for its commands:
// the finalisation writes none, and the executor writes them once
// released; the todo list's line says "✅" in success colour only when the
// closing line says "successfully".
class HeldClosingLinesTest : public TodoCompletionTest {
 protected:
  // The lines a held finalisation leaves for the executor, with a command
  // refused after it (as the reply's commands run after the completion
  // stage) or not.
  QStringList held_lines(bool todo_list, bool command_refused) {
    if (todo_list) run_reply(todo_call(QStringLiteral("- Alpha")));
    // The hold starts after the list is loaded and before the last mark, so it covers the
    // finalisation that this mark sets off.
    turn::hold_closing_line(state);
    ui.clear();
    // With a list, the mark of its last task finalises (the tracker's
    // callback), as a reply's TASK_COMPLETED does.
    if (todo_list) run_reply(QStringLiteral("<TASK_COMPLETED>Alpha</TASK_COMPLETED>"));
    else EXPECT_EQ(todo->_finalize_all_tasks_completed_signal(QStringLiteral("done")), FinalizeResult::FINALIZED);
    // Only the lines wait. The completion state itself changes at once, so code that asks during
    // the hold already sees the request as finalised.
    EXPECT_TRUE(completion_state().finalized());
    // Both counts must be zero for the sum to be zero, so neither the closing line nor the list's
    // line has slipped out early.
    EXPECT_EQ(count_containing(QStringLiteral("AI generation stopped")) + count_containing(QStringLiteral("marked as completed")), 0)
        << chat().join("\n").toStdString();
    // The refusal is recorded after the finalisation has run. It can still reach the text only
    // because the lines are worded on release and not when the finalisation asked for them.
    if (command_refused)
      state.update_request([](turn::RequestScope& r) { r.failed_commands[QStringLiteral("ls")] = QStringLiteral("x"); });
    QStringList lines;
    // The released lines keep their order, the list's line before the closing line, and are joined
    // as "text|tag" to match the form chat() uses.
    for (const turn::ClosingLine& line : turn::release_closing_line(state)) lines << line.text + '|' + line.tag;
    EXPECT_TRUE(turn::release_closing_line(state).empty()) << "once";
    return lines;
  }
  static constexpr const char* kRefused =
      "\n🛑 AI generation stopped: the model reported its tasks done, but 1 command(s) did not run: “ls” (x).\n|warning";
};

TEST_F(HeldClosingLinesTest, NoListAndACommandRefused) {
  // Without a list there is no list line to release, so only the closing line comes out.
  EXPECT_EQ(held_lines(false, true), QStringList{QString::fromUtf8(kRefused)});
}

TEST_F(HeldClosingLinesTest, AListAndACommandRefused) {
  // The refused command changes both lines: the closing line names it, and the list's line loses
  // its check mark and success tag although every item was ticked.
  EXPECT_EQ(held_lines(true, true),
            (QStringList{QStringLiteral("📋 The todo list's tasks were marked as completed: TaskTracker completion\n|system"),
                         QString::fromUtf8(kRefused)}));
}

TEST_F(HeldClosingLinesTest, AListAndEverythingDone) {
  EXPECT_EQ(held_lines(true, false),
            (QStringList{QStringLiteral("✅ All tasks marked as completed: TaskTracker completion\n|success"),
                         QStringLiteral("\n🛑 AI generation stopped: All tasks completed successfully.\n|system")}));
}

// Without a hold (the tracker's callback) the lines come at once, the same
// way: a failed edit takes the success mark off the list's line.
TEST_F(TodoCompletionTest, TheTodoListsLineClaimsNoSuccessBeforeALineThatNamesFailures) {
  run_reply(todo_call(QStringLiteral("- Alpha")));
  // The failure must be in the request before the last mark. Without a hold that mark writes the
  // lines immediately, and a later failure would not be in them.
  state.update_request([](turn::RequestScope& r) { r.failed_edits[QStringLiteral("a.txt")] = QStringLiteral("x"); });
  ui.clear();
  // Calls this one step and not run_reply, so the announcement at the end of run_reply adds no
  // line of its own to the ones checked here.
  todo->_process_task_completions_from_ai(
      protocol::extract_explicit_task_completion_records(QStringLiteral("<TASK_COMPLETED>Alpha</TASK_COMPLETED>")));
  EXPECT_EQ(count_containing(QStringLiteral("✅ All tasks marked")), 0) << chat().join("\n").toStdString();
  EXPECT_EQ(count_containing(QStringLiteral("|success")), 0) << chat().join("\n").toStdString();
  EXPECT_EQ(done_flags(), (std::vector<bool>{true})) << "the list itself is marked";
  const QStringList lines = chat();
  const qsizetype todo_line =
      lines.indexOf(QStringLiteral("📋 The todo list's tasks were marked as completed: TaskTracker completion\n|system"));
  ASSERT_GE(todo_line, 0) << lines.join("\n").toStdString();
  // The next check reads the line after the list's line, so that line has to exist. The closing
  // line must follow directly, with nothing in between.
  ASSERT_LT(todo_line + 1, lines.size());
  EXPECT_TRUE(lines[todo_line + 1].contains(QStringLiteral("1 edit(s) of files did not land: a.txt (x)")));
}

// The announcement after the reply celebrates only a request whose every
// edit landed and every command ran; otherwise it says the list is marked
// and that not everything happened, in no success colour.
TEST_F(TodoCompletionTest, TheAnnouncementCelebratesOnlyARequestThatAllHappened) {
  const struct {
    const char* why;
    std::function<void(turn::RequestScope&)> failure;
  } cases[] = {
      {"an edit that did not land", [](turn::RequestScope& r) { r.failed_edits[QStringLiteral("a.txt")] = QStringLiteral("x"); }},
      {"a refused command", [](turn::RequestScope& r) { r.failed_commands[QStringLiteral("rm -rf /")] = QStringLiteral("blocked as dangerous"); }},
      {"a command awaiting approval", [](turn::RequestScope& r) { r.awaiting_commands.insert(QStringLiteral("make")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // All cases run on one fixture, so the tracker and the three failure sets are emptied first.
    // Otherwise the second case would still carry the failure of the first and could pass because
    // of it.
    tracking::reset_task_tracker();
    state.update_request([](turn::RequestScope& r) {
      r.failed_edits.clear();
      r.failed_commands.clear();
      r.awaiting_commands.clear();
    });
    run_reply(todo_call(QStringLiteral("- Alpha")));
    // Set between loading the list and ticking its only item, so the failure is known when that
    // tick finalises and the announcement is made.
    state.update_request(c.failure);
    ui.clear();
    run_reply(QStringLiteral("<TASK_COMPLETED>Alpha</TASK_COMPLETED>"));
    EXPECT_EQ(done_flags(), (std::vector<bool>{true}));
    EXPECT_EQ(count_containing(QStringLiteral("🎉")), 0) << chat().join("\n").toStdString();
    EXPECT_EQ(count_containing(QStringLiteral("|success")), 0) << chat().join("\n").toStdString();
    EXPECT_EQ(count_containing(QStringLiteral("📋 **Every task of the todo list is marked completed**, but not "
                                              "everything of this request happened.\n|warning")),
              1)
        << chat().join("\n").toStdString();
  }
}

TEST_F(TodoCompletionTest, TheLastOpenTaskIsNotMarkedWhileAWrittenPageHoldsAPlaceholder) {
  project.write(QStringLiteral("index.html"), "<html><body><!-- HERO_CONTENT --></body></html>");
  // The page is entered as written by this request as well as being put on disk. The placeholder
  // check needs both the file's text and the knowledge that the request wrote it.
  state.update_request([](turn::RequestScope& r) { r.task_written_files.insert(QStringLiteral("index.html")); });
  run_reply(todo_call(QStringLiteral("- Build index.html\n- Style it\n- Script it")));
  ui.clear();
  run_reply(QStringLiteral("<TASK_COMPLETED>Build index.html</TASK_COMPLETED>"));
  // The task that names the page is ticked although the page still holds its placeholder, because
  // two other tasks are open. The placeholder holds back only the mark that would complete the
  // list.
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, false, false})) << "the first of three is marked";
  run_reply(QStringLiteral("<TASK_COMPLETED>Style it</TASK_COMPLETED>"));
  ui.clear();
  run_reply(QStringLiteral("<TASK_COMPLETED>Script it</TASK_COMPLETED>"));
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, true, false})) << "the last one waits for the page";
  EXPECT_EQ(count_containing(QStringLiteral("⚠️ Son görev tamamlanmadı sayıldı; placeholder'lar hâlâ duruyor.\n|warning")),
            1);
  EXPECT_FALSE(completion_state().finalized());
}

TEST_F(TodoCompletionTest, OnlyBlockersBeforeTheFinalStageRefuseTheTasksMark) {
  run_reply(todo_call(QStringLiteral("- Build about.html\n- Build contact.html")));
  ui.clear();
  // The validation hands over the blockers of stages before the final one.
  checks.blocking_for_file[QStringLiteral("about.html")] = QStringList{QStringLiteral("about.html: no nav")};
  run_reply(QStringLiteral("<TASK_COMPLETED index=\"1\">Build about.html</TASK_COMPLETED>"));
  EXPECT_EQ(done_flags(), (std::vector<bool>{false, false}));
  EXPECT_EQ(count_containing(QStringLiteral(
                "⚠️ about.html için validation blocker'ları duruyor; görev henüz tamamlanmış sayılmadı.\n|warning")),
            1);
  EXPECT_EQ(ignored, 1);
  // The same record is sent again after the blockers are gone and now succeeds, so a refusal
  // leaves no trace that would keep the task from being marked later.
  checks.blocking_for_file.clear();  // only final-stage blockers remain
  run_reply(QStringLiteral("<TASK_COMPLETED index=\"1\">Build about.html</TASK_COMPLETED>"));
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, false}));
}

TEST_F(TodoCompletionTest, APlaceholderLeftInAPageRefusesWithItsEntryFirst) {
  project.write(QStringLiteral("Index.html"), "<html><body><!-- HERO_CONTENT --></body></html>");
  // The name is stored with a capital I, but the blocker below reads "index.html: HERO_CONTENT",
  // so the check reports paths in lower case.
  state.update_request([](turn::RequestScope& r) { r.task_written_files.insert(QStringLiteral("Index.html")); });
  run_reply(todo_call(QStringLiteral("- Build the page")));
  ui.clear();
  run_reply(QStringLiteral("<ALL_TASKS_COMPLETED>done</ALL_TASKS_COMPLETED>"));
  // Fatal, because the next line dereferences the optional, which stays empty if the signal was
  // not recognised in the reply.
  ASSERT_TRUE(last_finalize);
  EXPECT_EQ(*last_finalize, FinalizeResult::BLOCKED);
  // A refusal leaves a signal in the completion state besides its chat line, and this call reads
  // it.
  EXPECT_TRUE(completion_state().consume_blocked_signal());
  EXPECT_FALSE(completion_state().finalized());
  EXPECT_EQ(chat().value(0), QStringLiteral("⚠️ ALL_TASKS_COMPLETED görmezden gelindi; kalan blocker'lar var. İlk blocker: "
                                            "index.html: HERO_CONTENT\n|warning"));
  EXPECT_FALSE(stop.is_set());
  const CompletionGateResult gate = todo->_can_accept_completion_signal();
  EXPECT_FALSE(gate.ok);
  // "Build the page" is also still open, yet the gate lists only the placeholder. Asking the gate
  // directly changes nothing, so it can be repeated after a refusal.
  EXPECT_EQ(gate.blockers, QStringList{QStringLiteral("index.html: HERO_CONTENT")});
}

TEST_F(TodoCompletionTest, OpenItemsRefuseWithAPreviewOfThree) {
  run_reply(todo_call(QStringLiteral("- a1\n- a2\n- a3\n- a4\n- a5")));
  ui.clear();
  EXPECT_EQ(todo->_finalize_all_tasks_completed_signal(QStringLiteral("x")), FinalizeResult::BLOCKED);
  // Five open items show the first three, in list order, and an ellipsis. The whole chat is
  // compared, so the refusal must be this single line.
  EXPECT_EQ(chat(), QStringList{QStringLiteral(
                        "⚠️ ALL_TASKS_COMPLETED görmezden gelindi; 5 eksik görev var. Kalan: a1, a2, a3, ...\n|warning")});

  run_reply(QStringLiteral("<TASK_COMPLETED>a1</TASK_COMPLETED><TASK_COMPLETED>a2</TASK_COMPLETED>"
                           "<TASK_COMPLETED>a3</TASK_COMPLETED><TASK_COMPLETED>a4</TASK_COMPLETED>"));
  ui.clear();
  EXPECT_EQ(todo->_finalize_all_tasks_completed_signal(QStringLiteral("x")), FinalizeResult::BLOCKED);
  // With one item left the wording changes to the singular form and the item is named without an
  // ellipsis.
  EXPECT_EQ(chat(), QStringList{QStringLiteral("⚠️ ALL_TASKS_COMPLETED görmezden gelindi; 1 görev eksik: a5\n|warning")});
}

TEST_F(TodoCompletionTest, ThePreSyncLineComesBeforeTheAcceptance) {
  run_reply(todo_call(QStringLiteral("- a1\n- a2")));
  // Both items are supported, so the pre-sync ticks the whole list before the signal itself is
  // judged.
  checks.supported = QStringList{QStringLiteral("a1"), QStringLiteral("a2")};
  ui.clear();
  EXPECT_EQ(todo->_finalize_all_tasks_completed_signal(QStringLiteral("x")), FinalizeResult::ALREADY_FINALIZED);
  // The pre-sync marked the last item; the tracker's callback finalised
  // after the pre-sync's line, so the signal itself is the repeat: one set
  // of lines only.
  const QStringList lines = chat();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ℹ️ 2 görev tamamlama sinyali öncesi doğrulanmış dosya durumundan "
                                                 "tamamlandı sayıldı: a1, a2")))
      << lines.join(QStringLiteral(" / ")).toStdString();
  EXPECT_EQ(count_containing(QStringLiteral("🛑 AI generation stopped")), 1);
  EXPECT_EQ(count_containing(QStringLiteral("✅ All tasks marked as completed")), 1);
  EXPECT_TRUE(stop.is_set());
}

TEST_F(TodoCompletionTest, ThePreSyncLineComesBeforeARefusal) {
  run_reply(todo_call(QStringLiteral("- a1\n- a2\n- a3")));
  // Only the middle item is supported. It is ticked before the refusal is worded, so the second
  // line counts two open tasks, a1 and a3, and not three.
  checks.supported = QStringList{QStringLiteral("a2")};
  ui.clear();
  EXPECT_EQ(todo->_finalize_all_tasks_completed_signal(QStringLiteral("x")), FinalizeResult::BLOCKED);
  const QStringList lines = chat();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ℹ️ 1 görev")));
  EXPECT_TRUE(lines[1].contains(QStringLiteral("2 eksik görev var. Kalan: a1, a3\n")));
}

TEST_F(TodoCompletionTest, APreSyncWhileOneRunsAnswersZero) {
  run_reply(todo_call(QStringLiteral("- a1")));
  checks.supported = QStringList{QStringLiteral("a1")};
  // Sets the flag by hand to imitate a pre-sync already in progress. The nested call must then
  // answer 0 and tick nothing, although a1 is supported, since ticking an item can lead back into
  // the finalisation.
  tracking::set_completion_signal_presync_active(state.turn_state(), true);
  EXPECT_EQ(todo->_accept_supported_remaining_tasks_for_completion_signal(), 0);
  tracking::set_completion_signal_presync_active(state.turn_state(), false);
  EXPECT_EQ(todo->_accept_supported_remaining_tasks_for_completion_signal(true), 1);
  // The pre-sync clears its own flag when it is finished. If it stayed set, each later pre-sync of
  // the turn would answer 0.
  EXPECT_FALSE(state.turn_state()._completion_signal_presync_active());
}

TEST_F(TodoCompletionTest, TheIntentRuleRefusesEvenWithEveryTaskDone) {
  state.set_last_detected_intent(nlohmann::ordered_json{{"primary_intent", "debug_fix"},
                                                        {"secondary_intents", {"test_run"}},
                                                        {"mode", "builder"},
                                                        {"confidence", 0.9}});
  state.turn_state().raise_file_change_generation(2);
  run_reply(todo_call(QStringLiteral("- fix it")));
  // Ticks the items on the model itself, so no open task can be the reason for the refusal below
  // and the finalisation has not run yet.
  model.complete_all(false);
  const CompletionGateResult gate = todo->_can_accept_completion_signal();
  EXPECT_FALSE(gate.ok);
  ASSERT_FALSE(gate.blockers.isEmpty());
  EXPECT_TRUE(gate.blockers.first().startsWith(QStringLiteral("Intent policy:")));
  EXPECT_EQ(todo->_finalize_all_tasks_completed_signal(QStringLiteral("x")), FinalizeResult::BLOCKED);
}

TEST_F(TodoCompletionTest, ValidationFindingsRefuseInOrder) {
  checks.blocking = QStringList{QStringLiteral("a.html: Missing page")};
  checks.pending = QStringList{QStringLiteral("p"), QString(), QStringLiteral("p")};
  // The blocking issues answer alone and the pending ones are not mixed in. Once they are cleared,
  // the pending list is used without its empty entry and repeat: "p", "" and "p" become one "p".
  EXPECT_EQ(todo->_can_accept_completion_signal(), (CompletionGateResult{false, {QStringLiteral("a.html: Missing page")}}));
  checks.blocking.clear();
  EXPECT_EQ(todo->_can_accept_completion_signal(), (CompletionGateResult{false, {QStringLiteral("p")}}));
  unblocked = true;
  // The pending issue is still set here, but the unblocked mode passes over it. A default
  // CompletionGateResult is the accepting answer, with no blockers.
  EXPECT_EQ(todo->_can_accept_completion_signal(), (CompletionGateResult{}));
}

TEST_F(TodoCompletionTest, AFailureInsideTheChecksLetsCompletionThrough) {
  checks.throw_in_checks = true;
  // The exception must not leave the gate. It is turned into the accepting answer, so a broken
  // validator cannot keep a turn from finishing.
  EXPECT_EQ(todo->_can_accept_completion_signal(), (CompletionGateResult{}));
}

TEST_F(TodoCompletionTest, TheUnblockedModeFinalisesWithOpenItems) {
  unblocked = true;
  run_reply(todo_call(QStringLiteral("- a\n- b")));
  EXPECT_EQ(todo->_finalize_all_tasks_completed_signal(QStringLiteral("x")), FinalizeResult::FINALIZED);
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, true}));
  const auto items = model.items().value();
  // The forced finalisation does not just skip the open items: it ticks them and gives each a
  // completion time, as a normal mark would.
  for (const auto& item : items) EXPECT_TRUE(item.completed_at.has_value());
}

TEST_F(TodoCompletionTest, SixteenTasksWarnOnceAndKeepFifteen) {
  QString body;
  // Numbered from 1 to 16, one more than the limit, so the warning and the cut are both tested at
  // the smallest list that causes them.
  for (int i = 1; i <= 16; ++i) body += QStringLiteral("- t%1\n").arg(i);
  run_reply(todo_call(body));
  EXPECT_EQ(count_containing(QStringLiteral("TODO_LIST has 16 tasks (max 15)")), 1);
  EXPECT_EQ(model.items()->size(), 15u);
}

TEST_F(TodoCompletionTest, ANewListKeepsTheMarksOfTheOneItReplaces) {
  run_reply(todo_call(QStringLiteral("- A\n- B\n- C")));
  run_reply(QStringLiteral("<TASK_COMPLETED>A</TASK_COMPLETED><TASK_COMPLETED>B</TASK_COMPLETED>"));
  // The new list arrives with all items open. A and B keep their ticks because the old list holds
  // the same texts as completed, while C was open and D is new.
  run_reply(todo_call(QStringLiteral("- A\n- B\n- C\n- D")));
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(tracking::get_task_tracker()->get_task_status().completed_tasks, 2);
}

TEST_F(TodoCompletionTest, RestoreAnnouncesRebuildsTheTrackerWithoutCallbackAndRoundTrips) {
  const std::string stored =
      R"({"id": "list_1", "title": "Saved", "items": [{"id": "item_list_1_0", "content": "a", "completed": true, )"
      R"("created_at": "2026-01-01T10:00:00", "completed_at": "2026-01-01T10:00:00.000123"}, {"id": "item_list_1_1", )"
      R"("content": "b", "completed": false, "created_at": "2026-01-01T10:00:00", "completed_at": null}], )"
      R"("created_at": "2026-01-01T10:00:00", "is_active": true})";
  const auto data = nlohmann::ordered_json::parse(stored);
  EXPECT_TRUE(todo->_restore_todo_widget_state(data));
  EXPECT_EQ(chat(), QStringList{QStringLiteral("System: Todo list restored.\n|system")});
  // ordered_json keeps the order of the keys, so equal dumps mean that ids, key order,
  // microseconds and the null completion time all survived the restore.
  EXPECT_EQ(todo->todo_data().dump(), data.dump());
  const auto status = tracking::get_task_tracker()->get_task_status();
  EXPECT_EQ(status.total_tasks, 2);
  EXPECT_EQ(status.completed_tasks, 1);
  // No callback: the last mark through the tracker alone finalises nothing.
  tracking::get_task_tracker()->mark_completed(QStringLiteral("b"));
  EXPECT_FALSE(completion_state().finalized());
  EXPECT_FALSE(stop.is_set());
}

TEST_F(TodoCompletionTest, HostileSavedDataLosesNothingAndThrowsNothing) {
  const char* records[] = {
      R"({"title": "T", "items": "not a list"})",
      R"({"title": "T", "items": [null, 5, {"content": 5}, {"content": "ok", "completed": "yes"}]})",
      R"({"items": []})",
  };
  for (const char* text : records) {
    const auto data = nlohmann::ordered_json::parse(text);
    EXPECT_TRUE(todo->_restore_todo_widget_state(data, false)) << text;
    // Malformed items are not repaired or dropped in the saved form: what is written back equals
    // what was read, even where "items" is a string.
    EXPECT_EQ(todo->todo_data().dump(), data.dump()) << text;
  }
  // The last record of the loop has no title, and the fallback appears only in the displayed
  // title. The data checked above still has no title key.
  EXPECT_EQ(model.snapshot()->display_title(), QStringLiteral("Task List"));
  for (const char* text : {"[]", "5", "null", "{}", "\"x\""}) {
    EXPECT_FALSE(todo->_restore_todo_widget_state(nlohmann::ordered_json::parse(text), false)) << text;
    // Before the first of these records a list from the loop above is still loaded, so this also
    // shows that a refused restore empties the model and does not keep the old list.
    EXPECT_FALSE(model.snapshot()) << text;
    EXPECT_TRUE(todo->todo_data().is_null());
  }
}

TEST_F(TodoCompletionTest, ReplayRebuildsTagListsOnlyAndAppliesAllTasksCompleted) {
  auto reply = [](const QString& content) {
    session::ChatMessage m;
    m.role = session::ChatRole::Assistant;
    m.content = content;
    return m;
  };
  session::ChatMessage user;
  // Uses the tag form that a replay accepts from the assistant, so it is the sender and not the
  // syntax that keeps this text from becoming a list.
  user.content = QStringLiteral("<TODO_LIST>- user text is not a plan</TODO_LIST>");

  // run_reply builds a list from the call form, but the replay does not, so a history that holds
  // only calls leaves the model without a list.
  todo->_restore_todo_state_from_chat_messages({user, reply(todo_call(QStringLiteral("- call form only")))});
  EXPECT_FALSE(model.snapshot());

  // The tag opens in lower case and closes in upper case, so matching must ignore case. The
  // messages are applied in order: the list is built, a is ticked by its own record, and b by the
  // all-done signal.
  todo->_restore_todo_state_from_chat_messages(
      {user, reply(QStringLiteral("<todo_list>\n- a\n- b\n</TODO_LIST>")),
       reply(QStringLiteral("<TASK_COMPLETED>a</TASK_COMPLETED>")),
       reply(QStringLiteral("<ALL_TASKS_COMPLETED>all</ALL_TASKS_COMPLETED>"))});
  EXPECT_EQ(done_flags(), (std::vector<bool>{true, true}));
  EXPECT_FALSE(model.items()->at(1).completed_at.has_value());  // set without a time
  EXPECT_TRUE(tracking::get_task_tracker()->get_task_status().all_completed);
}

TEST_F(TodoCompletionTest, AMegabyteListLosesNothingAndThrowsNothing) {
  // Each task's text includes the body's current length, so no two tasks are equal and the cut to
  // fifteen is not helped by removing duplicates.
  QString body = QStringLiteral("## Huge\n");
  while (body.size() < 1'000'000) body += QStringLiteral("- [x] task %1 ✅\n").arg(body.size());
  run_reply(todo_call(body));
  EXPECT_EQ(model.items()->size(), 15u);
  // An initial list arriving all done is made open.
  EXPECT_EQ(done_flags(), std::vector<bool>(15, false));
}

TEST_F(TodoCompletionTest, ClearEmptiesTheListAndDropsTheTracker) {
  run_reply(todo_call(QStringLiteral("- a")));
  // Fetched before the clear, so the comparison below can tell a new tracker from the old one
  // merely emptied.
  const auto before = tracking::get_task_tracker();
  todo->clear_todo_list();
  EXPECT_FALSE(model.snapshot());
  EXPECT_NE(tracking::get_task_tracker(), before);
  EXPECT_EQ(tracking::get_task_tracker()->get_task_status().total_tasks, 0);
}

TEST_F(TodoCompletionTest, ConcurrentMarksAndFinalisationRaceARenderAndASave) {
  QString body;
  // Twelve tasks stay under the limit of fifteen, so none is cut and each of the marks below finds
  // its item.
  for (int i = 0; i < 12; ++i) body += QStringLiteral("- task number %1\n").arg(i);
  run_reply(todo_call(body));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // The UI thread's render and the session save, over and over.
    while (!done.load()) {
      // Reads through the same calls as a render and a save while the main thread ticks items.
      // Nothing is asserted in this thread; the results are checked after the join.
      const auto list = model.snapshot();
      if (list) (void)list->completed_count();
      (void)todo->todo_data().dump();
      (void)todo->_has_completed_todo_list_state();
    }
  });
  for (int i = 0; i < 12; ++i) {
    // The record carries the text and the index counted from one, and both point to the same item.
    // The twelfth mark finalises while the reader may be in the middle of a read.
    todo->_process_task_completions_from_ai({protocol::TaskCompletionRecord{QStringLiteral("task number %1").arg(i), i + 1}});
  }
  // The flag has to be set before the join, since the reader's loop ends only when it sees it. The
  // checks come after the join, when one thread is left.
  done = true;
  reader.join();
  EXPECT_TRUE(model.all_completed());
  EXPECT_TRUE(completion_state().finalized());
  EXPECT_EQ(count_containing(QStringLiteral("🛑 AI generation stopped")), 1);
}

}  // namespace
}  // namespace zelo::completion
