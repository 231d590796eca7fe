/*
 * Checks the decisions of AIAutonomyManager: most tests are tables that pair the inputs of a
 * decision method with the exact action and parameters it must return, so they fix the order of
 * its rules as well as their results. Import analysis runs real Python parsing, except where a
 * test passes in its own parse function. The last tests cover state kept between calls: the
 * decision log with its parallel confidence history, and the shared manager, which lives until it
 * is reset.
 */
#include "core/assist/ai_autonomy_manager.h"

#include <gtest/gtest.h>

#include "core/analysis/python_syntax_service.h"
#include "core/services/app_services.h"

namespace zelo::assist {
namespace {

using nlohmann::ordered_json;

TEST(AIAutonomyManagerTest, AutoFixTakesTheFirstMatchingRule) {
  AIAutonomyManager manager;
  struct Case {
    const char* type;
    const char* severity;
    const char* complexity;
    const char* action;
    double confidence;
  };
  // Confidence tells which rule answered, since several rows share an action. Syntax/high/moderate
  // gets the same 0.6 as the unmatched "Syntax", not the 0.95 of syntax/critical/simple.
  const Case cases[] = {
      {"syntax", "critical", "simple", "auto_fix", 0.95},
      {"logic", "medium", "complex", "auto_fix", 0.75},
      // "logic" needs a low or medium severity for its rule.
      {"logic", "critical", "simple", "ask_user", 0.3},
      {"style", "critical", "complex", "ask_user", 0.5},
      {"syntax", "high", "moderate", "auto_fix", 0.6},
      {"Syntax", "low", "simple", "auto_fix", 0.6},  // texts compare exactly
  };
  for (const Case& c : cases) {
    const AutonomyDecision d = manager.should_auto_fix(c.type, c.severity, c.complexity);
    EXPECT_EQ(d.action, c.action) << c.type << "/" << c.severity << "/" << c.complexity;
    EXPECT_DOUBLE_EQ(d.confidence, c.confidence) << c.type << "/" << c.severity << "/" << c.complexity;
    // ordered_json compares key order too, so error_type must come before severity. Complexity
    // affects the choice but is not reported back.
    EXPECT_EQ(d.parameters, (ordered_json{{"error_type", c.type}, {"severity", c.severity}}));
  }
  EXPECT_EQ(manager.should_auto_fix("logic", "critical", "simple").reason, "Kritik hata, AI otomatik düzeltmemeli");
}

TEST(AIAutonomyManagerTest, RuleTablesOfTheOtherDecisions) {
  AIAutonomyManager manager;
  struct Case {
    const char* why;
    AutonomyDecision decision;
    const char* action;
    // A decision without parameters must carry an empty object; a default-constructed ordered_json
    // is null and would compare unequal.
    ordered_json parameters;
  };
  // The decisions are made while this table is built; the loop below only compares. Several rows
  // satisfy more than one condition to fix precedence: (3, 3, true) stays "unit" despite the
  // external flag, yet with (9, 12, true) that flag wins over the complexity that gives "e2e" at
  // (7, 10, false). Others sit on a limit: 10 is still a quick review and 11 is standard.
  const Case cases[] = {
      {"simple code", manager.select_test_strategy(3, 3, true), "unit", {{"coverage_target", 80}}},
      {"external deps", manager.select_test_strategy(9, 12, true), "integration", {{"mock_external", true}}},
      {"complex flow", manager.select_test_strategy(7, 10, false), "e2e", {{"scenario_count", 3}}},
      {"default tests", manager.select_test_strategy(4, 2, false), "unit", {{"coverage_target", 70}}},
      {"critical file", manager.determine_review_depth(1, true, "junior"), "deep", {{"security_focus", true}}},
      {"small change", manager.determine_review_depth(10, false, "senior"), "quick", {{"auto_approve", true}}},
      {"large change", manager.determine_review_depth(11, false, "senior"), "standard", ordered_json::object()},
      {"high debt", manager.should_refactor_now(70, 0, "testing"), "refactor_now", {{"priority", "high"}, {"scope", "targeted"}}},
      {"testing phase", manager.should_refactor_now(10, 4, "testing"), "defer_refactor", {{"todo_item", "Refactor: 4 code smells"}}},
      {"few smells", manager.should_refactor_now(10, 2, "development"), "minor_cleanup", ordered_json::object()},
      {"public api with examples",
       manager.determine_doc_level(true, 1, true),
       "detailed_docstring",
       {{"include_params", true}, {"include_returns", true}, {"include_examples", false}, {"include_raises", true}}},
      {"fast wins over critical", manager.select_optimization_level(true, 0, "fast"), "none", ordered_json::object()},
      {"critical", manager.select_optimization_level(true, 0, "balanced"), "aggressive", {{"cache_results", true}, {"parallelize", true}}},
      {"user input and network", manager.determine_security_level(true, true, false), "strict",
       {{"check_injection", true}, {"check_xss", true}, {"check_path_traversal", true}, {"check_ssrf", true}}},
      {"files alone", manager.determine_security_level(false, false, true), "basic", {{"check_common_vulnerabilities", true}}},
      {"input alone", manager.determine_security_level(true, false, false), "standard",
       {{"check_injection", true}, {"check_path_traversal", false}}},
      {"exactly 0.7", manager.evaluate_confidence(0.7, "a", "b"), "execute_with_log", {{"log_level", "info"}}},
      {"0.49", manager.evaluate_confidence(0.49, "a", "b"), "reject", {{"require_confirmation", true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.decision.action, c.action) << c.why;
    EXPECT_EQ(c.decision.parameters, c.parameters) << c.why;
  }
  // The confidence passed in comes back unchanged in the decision; it is not replaced by a fixed
  // value per rule.
  EXPECT_DOUBLE_EQ(manager.evaluate_confidence(0.93, "a", "b").confidence, 0.93);
}

TEST(AIAutonomyManagerTest, ContextFilesAreRelatedByNameTestOrSharedRole) {
  AIAutonomyManager manager;
  // The target is listed twice and neither copy may be selected, while billing.py is unrelated: 7
  // - 2 - 1 leaves four. The test file matches although its name lacks the underscore. Selected
  // files keep the order of this list.
  const QStringList files{"user_service.py", "user.py",        "test_userservice.py", "config.py",
                          "billing.py",      "user_service.py", "app/constants.py"};
  const AutonomyDecision d = manager.select_context_files("user_service.py", files, 10);
  EXPECT_EQ(d.parameters["selected_files"], (ordered_json{"user.py", "test_userservice.py", "config.py", "app/constants.py"}));
  // Counts the whole input list, including both copies of the target, not just the candidates.
  EXPECT_EQ(d.parameters["total_files"], 7);
  EXPECT_EQ(d.reason, "4 ilgili dosya seçildi");
  EXPECT_EQ(manager.select_context_files("user_service.py", files, 2).parameters["selected_files"].size(), 2u);
  // A negative size drops from the end, as a slice does.
  EXPECT_EQ(manager.select_context_files("user_service.py", files, -1).parameters["selected_files"],
            (ordered_json{"user.py", "test_userservice.py", "config.py"}));
}

TEST(AIAutonomyManagerTest, ImportsAnalysedWithTheRealParser) {
  AIAutonomyManager manager;
  struct Case {
    const char* why;
    std::string code;
    const char* action;
    ordered_json parameters;
  };
  // In the second row sys.exit(np) uses both sys and the alias np, which leaves os.path, reported
  // under its full dotted name. The builtin len is not listed as undefined in either row that uses
  // it.
  const Case cases[] = {
      {"unused import", "import os\n", "clean_imports", {{"unused_imports", {"os"}}, {"auto_remove", true}}},
      {"aliases and dotted names", "import numpy as np, os.path\nimport sys\nsys.exit(np)\n", "clean_imports",
       {{"unused_imports", {"os.path"}}, {"auto_remove", true}}},
      {"an assigned name", "count = len([])\n", "check_missing_imports", {{"undefined_names", {"count"}}}},
      {"from-imports are not examined", "from os import path\nprint(len)\n", "no_action", ordered_json::object()},
  };
  for (const Case& c : cases) {
    const AutonomyDecision d = manager.analyze_imports(QString::fromStdString(c.code), "a.py");
    EXPECT_EQ(d.action, c.action) << c.why;
    EXPECT_EQ(d.parameters, c.parameters) << c.why;
  }
  // An empty path does not prevent the analysis.
  EXPECT_EQ(manager.analyze_imports("import os\n", {}).reason, "1 kullanılmayan import tespit edildi");
}

TEST(AIAutonomyManagerTest, CodeThatDoesNotParseGivesTheErrorDecision) {
  AIAutonomyManager manager;
  const AutonomyDecision syntax = manager.analyze_imports("def f(:\n", "a.py");
  EXPECT_EQ(syntax.action, "error");
  EXPECT_DOUBLE_EQ(syntax.confidence, 0.0);
  EXPECT_TRUE(syntax.reason.startsWith("Import analizi hatası: ")) << syntax.reason.toStdString();
  // Something must follow the fixed prefix, so the parse error's own detail reaches the reason.
  EXPECT_GT(syntax.reason.size(), QStringLiteral("Import analizi hatası: ").size());

  // Balanced and grammatically valid, but nested deeper than Python's parser accepts.
  const QString deep = QString("x = ") + QString(500, '(') + "1" + QString(500, ')') + "\n";
  QString nul = QStringLiteral("import os\n");
  // The text before the NUL is a complete unused import. If parsing stopped at the NUL, the action
  // would be "clean_imports" instead of "error".
  nul += QChar(0);
  for (const QString& code : {deep, nul}) EXPECT_EQ(manager.analyze_imports(code, "a.py").action, "error");

  // The second constructor argument replaces the parser. Its message, "python3 not found", does
  // not appear in the reason: an unavailable parser gets a fixed text.
  AIAutonomyManager without(ordered_json::object(), [](const QString&) {
    analysis::PythonParseResult r;
    r.status = analysis::PythonParseResult::Status::Unavailable;
    r.message = QStringLiteral("python3 not found");
    return r;
  });
  EXPECT_EQ(without.analyze_imports("import os\n", "a.py").reason, "Import analizi hatası: Python parser unavailable");
}

TEST(AIAutonomyManagerTest, LogsAreCutToTheirLastHundredPastTwoHundred) {
  AIAutonomyManager manager;
  // Each entry's action is its index and its confidence is index / 1000, so the survivors can be
  // identified after the cut. Exactly 200 entries are still kept whole.
  for (int i = 0; i < 200; ++i) manager.log_decision({QString::number(i), i / 1000.0, "r", ordered_json::object()});
  EXPECT_EQ(manager.decision_log().size(), 200u);
  // Entry 201 triggers the cut: of 0 to 200 the last hundred remain, 101 to 200, so the front is
  // "101" with 0.101 in both lists.
  manager.log_decision({"200", 0.2, "r", ordered_json::object()});
  // Fatal checks, because front() on an empty container below would be undefined.
  ASSERT_EQ(manager.decision_log().size(), 100u);
  ASSERT_EQ(manager.confidence_history().size(), 100u);
  EXPECT_EQ(manager.decision_log().front().action, "101");
  EXPECT_DOUBLE_EQ(manager.confidence_history().front(), 0.101);
}

TEST(AIAutonomyManagerTest, TheProcessManagerIsBuiltOnceUntilReset) {
  services::AppServices services;
  // Declared after services so that it is destroyed first, while the object it refers to still
  // exists.
  services::AppServicesScope scope(services);
  const auto first = get_autonomy_manager({{"mode", "first"}});
  // Settings count only when the manager is built; a later call gets the existing instance and its
  // settings are ignored.
  EXPECT_EQ(get_autonomy_manager({{"mode", "second"}}), first);
  EXPECT_EQ(std::dynamic_pointer_cast<AIAutonomyManager>(first)->settings(), (ordered_json{{"mode", "first"}}));
  first->log_decision({"x", 1.0, "r", ordered_json::object()});
  // The local pointer keeps the old manager alive past the reset, so the new one cannot reuse its
  // address and the inequality below is meaningful.
  reset_autonomy_manager();
  const auto fresh = std::dynamic_pointer_cast<AIAutonomyManager>(get_autonomy_manager());
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, first);
  EXPECT_TRUE(fresh->decision_log().empty());
}

}  // namespace
}  // namespace zelo::assist
