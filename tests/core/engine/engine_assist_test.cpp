// The engine's assistive operations: autonomy decisions behind their
// gates, the analysis engines and their stand-ins, the rule-based
// operations and process_autonomous against the loopback model server.
#include <gtest/gtest.h>

#include <QDir>

#include "assist_fixture.h"
#include "core/assist/ai_autonomy_manager.h"
#include "core/workspace/file_manager.h"
#include "support/qt_text.h"

using namespace zelo;
using namespace zelo::engine;
using nlohmann::ordered_json;

namespace {

using zelo::test::u;

}  // namespace

// Adds nothing to its base; the scripted manager, the scripted engines and the make_assisted
// helper used below all come from the shared assist fixture.
class AssistFacadeTest : public test::AssistTest {};

// The installed manager is scripted: decision is the answer it gives, while asked and logged
// collect what the engine sent it. A fix needs three things together: the gate on, the action
// auto_fix and a confidence that reaches the threshold. No threshold is set before the table, so
// its rows work against the default of 0.75, which counts as reached when equal.
TEST_F(AssistFacadeTest, AutoFixDecisionGateAndThreshold) {
  auto manager = install_autonomy();
  auto engine = make_assisted();
  struct Case {
    const char* why;
    bool gate;
    const char* action;
    double confidence;
    bool expected;
    // Serves for both lists, since a decision that was asked for must also be logged exactly once.
    size_t asked;
  };
  const Case cases[] = {
      {"gate off: the fallback without asking", false, "auto_fix", 0.99, false, 0},
      {"just under the threshold", true, "auto_fix", 0.74, false, 1},
      {"at the threshold", true, "auto_fix", 0.75, true, 1},
      {"confident but asks the user", true, "ask_user", 0.99, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // One manager serves all the rows, so both lists are emptied first; otherwise the last row
    // would count three entries instead of one.
    manager->asked.clear();
    manager->logged.clear();
    set("ai_autonomy_auto_fix", c.gate);
    // Set even for the row with the gate off: its auto_fix at 0.99 would pass the threshold, so
    // the expected false can only come from the gate.
    manager->decision = {c.action, c.confidence, "r", ordered_json::object()};
    EXPECT_EQ(engine->should_auto_fix_error("SyntaxError", "high", "simple"), c.expected);
    EXPECT_EQ(manager->asked.size(), c.asked);
    EXPECT_EQ(manager->logged.size(), c.asked) << "every decision asked for is logged";
  }
  // The threshold is a setting.
  set("ai_autonomy_auto_fix_threshold", 0.5);
  // The last row left the gate on. 0.6 lies between the new threshold of 0.5 and the default of
  // 0.75, so a true answer shows that an engine built earlier picks up the changed setting.
  manager->decision = {"auto_fix", 0.6, "r", ordered_json::object()};
  EXPECT_TRUE(engine->should_auto_fix_error("e", "s", "c"));
}

// Runs every decision twice, first with a manager that answers and then with one that fails. The
// second half pins the fallback values, which callers receive in place of an exception.
TEST_F(AssistFacadeTest, DecisionsDeriveFromTheActionAndFallBackOnFailure) {
  auto manager = install_autonomy();
  auto engine = make_assisted();
  // One answer serves all the calls below. "integration" is a word only the test strategy would
  // expect, so getting it back from the others shows that they hand on the action as it is,
  // without checking it against a list of their own.
  manager->decision = {"integration", 0.9, "r", ordered_json{{"action", "remove"}, {"unused_imports", {"os"}}}};
  EXPECT_EQ(engine->select_test_strategy(5, 3, true), "integration");
  EXPECT_EQ(engine->determine_review_depth(400, true, "junior"), "integration");
  EXPECT_EQ(engine->determine_doc_level(true, 3, false), "integration");
  EXPECT_EQ(engine->select_optimization_level(true, 4), "integration");
  EXPECT_EQ(engine->determine_security_level(true, true, false), "integration");
  EXPECT_EQ(engine->evaluate_action_confidence(0.8, "edit", "low"), "integration");
  // This decision returns the parameters whole and ignores the action beside them.
  EXPECT_EQ(engine->analyze_imports_autonomous("import os", "a.py"), manager->decision.parameters);
  // The refactoring decision turns the action into a yes or no: just the two names in the loop
  // below are tested as yes, and an unrelated one means no.
  EXPECT_FALSE(engine->should_refactor_now(0.5, 3));
  for (const char* action : {"refactor_now", "boy_scout_refactor"}) {
    manager->decision.action = action;
    EXPECT_TRUE(engine->should_refactor_now(0.5, 3)) << action;
  }

  // A manager that fails: each decision's fallback, with its log line.
  manager->fail = true;
  // Must exist before the failing calls, since their log lines are checked at the end. No gate is
  // set in this test, so those lines also show that each decision does ask its manager under the
  // default settings.
  test::NamedLogCapture log("core.ai_engine");
  // The manager still holds boy_scout_refactor from the loop above, so none of the answers below
  // can be a leftover of its decision.
  EXPECT_FALSE(engine->should_auto_fix_error("e", "s", "c"));
  EXPECT_EQ(engine->select_test_strategy(1, 1, false), "unit");
  EXPECT_EQ(engine->determine_review_depth(1, false, "x"), "standard");
  EXPECT_FALSE(engine->should_refactor_now(1, 1));
  EXPECT_EQ(engine->determine_doc_level(false, 1, false), "moderate_docstring");
  EXPECT_EQ(engine->analyze_imports_autonomous("", ""),
            (ordered_json{{"action", "no_action"}, {"unused_imports", ordered_json::array()}}));
  EXPECT_EQ(engine->select_optimization_level(false, 1), "none");
  EXPECT_EQ(engine->determine_security_level(false, false, false), "standard");
  // The fallback takes the files from the front up to the limit: one of "a" and "b" leaves "a".
  EXPECT_EQ(engine->select_context_files("a", {"a", "b"}, 1), QStringList{"a"});
  EXPECT_EQ(engine->evaluate_action_confidence(0.1, "x", "y"), "suggest_to_user");
  for (const char* text :
       {"Auto-fix decision error: rules broken", "Test strategy error: rules broken", "Review depth error: rules broken",
        "Refactor timing error: rules broken", "Doc level error: rules broken", "Import analysis error: rules broken",
        "Optimization level error: rules broken", "Security level error: rules broken",
        "Context selection error: rules broken", "Confidence evaluation error: rules broken"}) {
    EXPECT_TRUE(log.contains(std::string("error|[AI_AUTONOMY] ") + text)) << text;
  }
}

// The manager's selected_files wins when it is a list, and keeps its own order. Otherwise the
// given files are cut to the limit from the front.
TEST_F(AssistFacadeTest, ContextFileSelection) {
  auto manager = install_autonomy();
  auto engine = make_assisted();
  const QStringList files = {"a.py", "b.py", "c.py", "d.py"};
  struct Case {
    const char* why;
    ordered_json parameters;
    int64_t max;
    QStringList expected;
  };
  // In the second row selected_files is a plain string, so it is not taken as a list and the first
  // two files are used. In the last row a limit of -1 on four files leaves 4 - 1 = 3 of them.
  const Case cases[] = {
      {"the decision's list", {{"selected_files", {"c.py", "a.py"}}}, 10, {"c.py", "a.py"}},
      {"no list: the first files", {{"selected_files", "c.py"}}, 2, {"a.py", "b.py"}},
      {"nothing selected: the first files", ordered_json::object(), 3, {"a.py", "b.py", "c.py"}},
      {"more wanted than there are", ordered_json::object(), 10, files},
      {"a negative count drops from the end, as a slice does", ordered_json::object(), -1, {"a.py", "b.py", "c.py"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Only the parameters differ between rows; the action and the confidence play no part in the
    // selection.
    manager->decision = {"select", 0.5, "r", c.parameters};
    EXPECT_EQ(engine->select_context_files("a.py", files, c.max), c.expected);
  }
  set("ai_autonomy_context_selection", false);
  manager->asked.clear();
  // The returned list alone would not prove the gate, because the decision left by the last row
  // also leads to the first file. The empty asked list checked next does.
  EXPECT_EQ(engine->select_context_files("a.py", files, 1), QStringList{"a.py"});
  EXPECT_TRUE(manager->asked.empty());
}

// Uses make_engine without installing a scripted manager, so the answers come from real rules and
// change with the inputs. A change to those rules shows up here, not in the scripted tests.
TEST_F(AssistFacadeTest, TheProcessManagerDecidesByItsRules) {
  // The process's own autonomy manager, python3 parsing the imports.
  auto engine = make_engine();
  // A low-severity logic error is fixed at 0.75: the default threshold lets
  // it through, one a hundredth higher does not.
  EXPECT_TRUE(engine->should_auto_fix_error("logic", "low", "moderate"));
  set("ai_autonomy_auto_fix_threshold", 0.76);
  EXPECT_FALSE(engine->should_auto_fix_error("logic", "low", "moderate"));
  EXPECT_EQ(engine->select_test_strategy(5, 4, true), "integration");
  EXPECT_EQ(engine->determine_review_depth(500, false, "junior"), "standard");
  EXPECT_TRUE(engine->should_refactor_now(10, 3));  // development phase, three smells
  // The phase is an optional third argument. The same two numbers that allow a refactoring above
  // are refused once the phase is testing.
  EXPECT_FALSE(engine->should_refactor_now(10, 3, "testing"));
  EXPECT_EQ(engine->determine_doc_level(false, 1, false), "minimal_comment");
  // print is no import, so os is the one name reported. The record has no action key, which tells
  // it apart from the fallback with its no_action.
  EXPECT_EQ(engine->analyze_imports_autonomous("import os\nprint('x')\n", "a.py"),
            (ordered_json{{"unused_imports", {"os"}}, {"auto_remove", true}}));
  EXPECT_EQ(engine->select_optimization_level(false, 9), "basic");
  EXPECT_EQ(engine->determine_security_level(true, true, false), "strict");
  // The file being worked on and the readme are left out although the limit of 10 has room for
  // them. The fallback would have returned all four files.
  EXPECT_EQ(engine->select_context_files("app.py", {"app.py", "readme.md", "test_app.py", "config.py"}, 10),
            (QStringList{"test_app.py", "config.py"}));
  // Kept as the last decision before the gate is switched off, because the final check expects its
  // action at the end of the log.
  EXPECT_EQ(engine->evaluate_action_confidence(0.7, "x", "y"), "execute_with_log");

  // Off, a gate answers its fallback without asking or logging.
  const auto manager = std::dynamic_pointer_cast<assist::AIAutonomyManager>(assist::get_autonomy_manager());
  ASSERT_TRUE(manager);
  // Taken after the decisions above, so the later check compares sizes instead of relying on a
  // fixed count.
  const size_t logged = manager->decision_log().size();
  set("ai_autonomy_security_level", false);
  // With the gate on, two true flags already gave "strict"; "standard" for three is therefore the
  // fallback.
  EXPECT_EQ(engine->determine_security_level(true, true, true), "standard");
  EXPECT_EQ(manager->decision_log().size(), logged);
  EXPECT_EQ(manager->decision_log().back().action, "execute_with_log");
}

// An absent engine is an ordinary state, not an error. Each operation keeps the shape its callers
// expect: an empty list, a record with an error, or a refactoring record that returns the code
// unchanged with success false.
TEST_F(AssistFacadeTest, TheStandInsAnswerEachFallbackQuietly) {
  // No engines scripted.
  auto engine = make_engine();
  test::NamedLogCapture log("core.ai_engine");
  EXPECT_TRUE(engine->auto_complete("pri", 3, "a.py").isEmpty());
  EXPECT_EQ(engine->analyze_code("x = 1", "a.py"), (ordered_json{{"error", "Quality analyzer not available"}}));
  EXPECT_EQ(engine->auto_fix_errors("x ="), (ordered_json{{"error", "Error predictor not available"}}));
  EXPECT_EQ(engine->intelligent_suggestions("x", 0, "a.py"), ordered_json::array());
  EXPECT_EQ(engine->smart_refactor("x = 1\n", "extract_method"),
            (ordered_json{{"success", false},
                          {"refactored_code", "x = 1\n"},
                          {"type", "extract_method"},
                          {"errors", {"No refactoring suggestions available"}}}));
  EXPECT_EQ(engine->get_tool_usage_stats(), ordered_json::object());
  // The streamed part is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(AssistFacadeTest, AnalysisEnginesAnswerInTheirRecords) {
  // Puts the path it received into the issue, so the expected record also proves that the file
  // name reaches the analyzer.
  engines->quality = [](const QString&, const QString& path) {
    assist::QualityReport report;
    report.issues = ordered_json::array({{{"line", 1}, {"message", "uzun satır"}, {"file", path.toStdString()}}});
    report.metrics = {{"maintainability", 80.5}};
    return report;
  };
  // Two of the four predictions lead to a fix: the first by its error type, the second by its
  // message, matched without regard to case. The TypeError and the bare string give none, yet all
  // four stay in the errors list.
  engines->predict = [](const QString&, const QString& language) {
    return ordered_json::array({
        {{"line", 3}, {"error_type", "SyntaxError"}, {"language", language.toStdString()}},
        {{"error_type", "NameError"}, {"message", "Possible SYNTAX slip"}},  // no line: 0
        {{"line", 9}, {"error_type", "TypeError"}},
        "syntax as text, not a record",
    });
  };
  // The middle record has no text and is dropped, so three records become two completions.
  engines->complete = [](const QString&) {
    return ordered_json::array({{{"text", "print("}}, {{"label", "no text"}}, {{"text", "printf"}}});
  };
  // Cleared before the engine is made, so that the scripted completion engine can be built.
  engines->throw_completion = false;
  auto engine = make_assisted();

  EXPECT_EQ(engine->analyze_code("x", "a.py"),
            (ordered_json{{"issues", {{{"line", 1}, {"message", "uzun satır"}, {"file", "a.py"}}}},
                          {"metrics", {{"maintainability", 80.5}}}}));
  const ordered_json fixed = engine->auto_fix_errors("def f(:", "python");
  EXPECT_EQ(fixed["errors"].size(), 4u) << "predictions unchanged";
  EXPECT_EQ(fixed["errors"][0]["language"], "python");
  const ordered_json fix = {{"type", "syntax"}, {"suggestion", "Check for missing parentheses, brackets, or quotes"}};
  ordered_json first = fix, second = fix;
  // The line is added last on purpose: ordered_json objects are equal only when their keys also
  // come in the same order.
  first["line"] = 3;
  second["line"] = 0;
  EXPECT_EQ(fixed["fixes"], ordered_json::array({first, second}));
  EXPECT_EQ(fixed["success"], true);
  EXPECT_EQ(engine->auto_complete("pri", 3, "a.py"), (QStringList{"print(", "printf"}));

  // A failing analyzer answers the error record.
  engines->quality = [](const QString&, const QString&) -> assist::QualityReport {
    throw std::runtime_error("parse failed");
  };
  test::NamedLogCapture log("core.ai_engine");
  EXPECT_EQ(engine->analyze_code("x", "a.py"), (ordered_json{{"error", "parse failed"}}));
  EXPECT_TRUE(log.contains("error|Code analysis error: parse failed"));
}

// Completion cannot be built while the analyzer can. The first answers with its empty fallback and
// the second still works, so one failure does not take the other engines down with it.
TEST_F(AssistFacadeTest, AnEngineThatCannotBeBuiltIsMissingAlone) {
  engines->throw_completion = true;
  engines->quality = [](const QString&, const QString&) { return assist::QualityReport{}; };
  auto engine = make_assisted();
  EXPECT_TRUE(engine->auto_complete("x", 0, "a.py").isEmpty());
  EXPECT_EQ(engine->analyze_code("x", "a.py"),
            (ordered_json{{"issues", ordered_json::array()}, {"metrics", ordered_json::object()}}));
}

TEST_F(AssistFacadeTest, SuggestionFolders) {
  QString seen_project;
  QString seen_file;
  // Writes into the two locals above by reference, so it may only be called while this test is
  // running.
  engines->suggest = [&](const QString& project, const QString& file) {
    seen_project = project;
    seen_file = file;
    return ordered_json::array({{{"title", "öneri"}}});
  };
  const QString cwd = QDir::currentPath();
  struct Case {
    const char* why;
    const char* file_path;
    QString project;
    const char* current_file;
  };
  // Whether a path means a file is judged by its extension: "src/app.py" gives the folder src,
  // "src/tools" gives itself. Only the project folder is made absolute and folded; the current
  // file is passed on as typed, dots included.
  const Case cases[] = {
      {"a relative file with an extension: its folder", "src/app.py", QDir::cleanPath(cwd + "/src"), "src/app.py"},
      {"a relative path without one: the path itself", "src/tools", QDir::cleanPath(cwd + "/src/tools"), "src/tools"},
      {"dots are folded", "a/../b/c.txt", QDir::cleanPath(cwd + "/b"), "a/../b/c.txt"},
      {"an absolute file", "/srv/site/index.html", "/srv/site", "/srv/site/index.html"},
      {"no file: the working folder and an untitled file", "", cwd, "untitled.txt"},
  };
  auto engine = make_assisted();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(engine->intelligent_suggestions("x", 0, c.file_path), ordered_json::array({{{"title", "öneri"}}}));
    EXPECT_EQ(seen_project, c.project);
    EXPECT_EQ(seen_file, c.current_file);
  }

  // With a project open its root is the project folder.
  workspace::FileManager files(project.path());
  auto rooted = make_assisted({}, &files);
  // Without an open project this path would give the folder "elsewhere" under the working folder;
  // the project root takes precedence over it.
  rooted->intelligent_suggestions("x", 0, "elsewhere/a.py");
  EXPECT_EQ(seen_project, project.path());
}

TEST_F(AssistFacadeTest, RuleBasedOperations) {
  auto engine = make_assisted();
  struct Case {
    const char* why;
    ordered_json context;
    QStringList expected;
  };
  // Two independent rules add to one list in a fixed order: create_function brings three entries
  // and Python brings two. A new Python function therefore gets 3 + 2 = 5, and an empty context
  // gets none.
  const Case predictions[] = {
      {"a new Python function", {{"action", "create_function"}, {"file_type", "python"}},
       {"add_tests", "add_docstring", "add_type_hints", "import_optimization", "error_handling"}},
      {"a new function elsewhere", {{"action", "create_function"}, {"file_type", "js"}},
       {"add_tests", "add_docstring", "add_type_hints"}},
      {"any Python work", {{"file_type", "python"}}, {"import_optimization", "error_handling"}},
      {"nothing known", ordered_json::object(), {}},
  };
  for (const Case& c : predictions) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(engine->predict_next_action(c.context), c.expected);
  }
  // A context that is a string instead of a record gives an empty list, not an exception.
  EXPECT_TRUE(engine->predict_next_action("not a record").isEmpty());

  const char* const loop = "out = []\nfor x in xs:\n    out.append(x)\n";
  // The rule only advises: optimized_code is the input unchanged, and success says whether a
  // suggestion was found.
  const ordered_json optimized = engine->auto_optimize(loop);
  EXPECT_EQ(optimized, (ordered_json{{"optimizations",
                                      {{{"type", "list_comprehension"},
                                        {"suggestion", "Consider using list comprehension for better performance"},
                                        {"impact", "medium"}}}},
                                     {"optimized_code", loop},
                                     {"success", true}}));
  // The suggestion needs both a for loop and an append. Each of them alone, like empty code,
  // leaves the list empty and success false.
  for (const char* code : {"for x in xs: pass\n", "out.append(x)\n", ""}) {
    EXPECT_EQ(engine->auto_optimize(code, "go"),
              (ordered_json{{"optimizations", ordered_json::array()}, {"optimized_code", code}, {"success", false}}));
  }

  // Refactoring picks the suggestion of the asked type, else the first.
  engines->refactoring_suggestions = ordered_json::array(
      {{{"suggestion_type", "rename"}, {"id", 1}}, {{"suggestion_type", "extract_method"}, {"id", 2}}});
  // The matching suggestion stands second in the list, so applied must hold id 2; taking simply
  // the first would give 1.
  EXPECT_EQ(engine->smart_refactor("x = 1\n", "extract_method"),
            (ordered_json{{"success", true},
                          {"refactored_code", "x = 1\n# done\n"},
                          {"errors", ordered_json::array()},
                          {"warnings", {"kontrol et"}},
                          {"type", "extract_method"}}));
  EXPECT_EQ(engines->applied["id"], 2);
  // Called without a type it falls back to the first suggestion, id 1.
  engine->smart_refactor("x = 1\n");
  EXPECT_EQ(engines->applied["id"], 1);
}

TEST_F(AssistFacadeTest, ProcessAutonomousRoutesByRuleOrOneChat) {
  serve_reply("Merhaba, nasıl yardımcı olabilirim?");
  auto engine = make_assisted();
  struct Case {
    const char* request;
    ordered_json expected;
    size_t chats;
  };
  // Keywords match in any letter case, and "create" alone is not enough: "create a class" goes to
  // the model. The autonomous flag is true only for the requests answered by rule, which cost no
  // chat.
  const Case cases[] = {
      {"Create a FUNCTION for sums",
       {{"action", "create_function"}, {"result", "def new_function():\n    pass\n"}, {"autonomous", true}}, 0},
      {"please ANALYZE this", {{"action", "analyze_code"}, {"result", "Code analysis completed"}, {"autonomous", true}},
       0},
      {"create a class", {{"action", "chat_response"}, {"result", "Merhaba, nasıl yardımcı olabilirim?"},
                          {"autonomous", false}}, 1},
      {"hello", {{"action", "chat_response"}, {"result", "Merhaba, nasıl yardımcı olabilirim?"}, {"autonomous", false}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Keeps each count to its own row, and leaves the request of the last row, "hello", as the
    // only one for chat_body to find below.
    server.clear_requests();
    EXPECT_EQ(engine->process_autonomous(u(c.request)), c.expected);
    EXPECT_EQ(server.request_count("/api/chat"), c.chats);
  }
  // The one chat carries the request as typed after the system message,
  // without options of its own.
  const ordered_json body = chat_body();
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][1], (ordered_json{{"role", "user"}, {"content", "hello"}}));
  // The temperature that is sent when the caller names none.
  EXPECT_EQ(body["options"]["temperature"], 0.1);
}
