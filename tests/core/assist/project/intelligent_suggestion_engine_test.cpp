/*
 * Checks how a suggestion engine turns a cursor position and a project description into one ranked
 * list. The first tests call the static cursor_context directly and pin how it reads lines,
 * imports, variables and enclosing names. The later ones mostly go through Fixture, whose lambdas
 * play the three sources: the engine takes the project context, completions and refactorings from
 * them, adds pattern hints for the architecture style, scores the pool, sorts it and cuts it to
 * length. The project context is cached by path, and a fake clock decides when an entry is too
 * old.
 */
#include "core/assist/project/intelligent_suggestion_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_clock.h"

using namespace zelo::assist::project;
using zelo::assist::autocomplete::CompletionSuggestion;
using zelo::assist::quality::RefactoringSuggestion;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using namespace std::chrono_literals;

ProjectContext context_of(const QString& style, QStringList stack = {}, QStringList patterns = {}) {
  ProjectContext c;
  c.architecture_style = style;
  c.technology_stack = std::move(stack);
  c.common_patterns = std::move(patterns);
  return c;
}

// The type affects the outcome: "function" and "method" add a reason to the reasoning text, while
// the default "keyword" adds none.
CompletionSuggestion completion(const QString& text, const QString& type = "keyword", double confidence = 0.5) {
  CompletionSuggestion s;
  s.text = text;
  s.type = type;
  s.confidence = confidence;
  return s;
}

// The number runs through id, title, description and code, so a test can tell which source record
// a suggestion came from and where it landed after sorting.
RefactoringSuggestion refactoring(int n) {
  RefactoringSuggestion r;
  r.suggestion_id = QStringLiteral("r%1").arg(n);
  r.title = QStringLiteral("Refactor %1").arg(n);
  r.description = QStringLiteral("does %1").arg(n);
  r.after_code = QStringLiteral("after %1").arg(n);
  r.confidence = 0.9;
  return r;
}

// An engine over fixed answers that records what it was asked.
struct Fixture {
  // The lambdas below read project, completions and refactorings when they are called, not when
  // they are built, so a test may fill these fields after construction. A change to project after
  // the first run shows up only once its cache entry has expired or been cleared.
  ProjectContext project = context_of("unknown");
  std::vector<CompletionSuggestion> completions;
  std::vector<RefactoringSuggestion> refactorings;
  int analyses = 0;
  QString asked_code;
  // -1 is no valid offset, so a completion source that was not called cannot pass for one asked at
  // position 0.
  int64_t asked_position = -1;
  zelo::test::FakeClock clock;
  // Declared last because it takes the clock's address and lambdas that hold this: the fields it
  // uses are built before it and destroyed after it. A copied Fixture would have an engine that
  // still points into the old object.
  IntelligentSuggestionEngine engine{
      SuggestionSources{[this](const QString&) {
                          ++analyses;
                          return project;
                        },
                        [this](const QString& code, int64_t position, const QString&) {
                          asked_code = code;
                          asked_position = position;
                          return completions;
                        },
                        [this](const QString&, const QString&) { return refactorings; }},
      &clock};

  // The project path is fixed at /p, so repeated runs on one Fixture share a cache entry. A test
  // that needs a second entry calls the engine itself.
  std::vector<IntelligentSuggestion> run(const QString& code, int64_t cursor, const QString& file = "m.py") {
    return engine.generate_intelligent_suggestions("/p", file, code, cursor);
  }
};

// Returns the first match as a pointer into the vector passed in, so the caller has to keep that
// vector alive while using it. Null means that no suggestion has the title.
const IntelligentSuggestion* by_title(const std::vector<IntelligentSuggestion>& all, const QString& title) {
  for (const auto& s : all)
    if (s.title == title) return &s;
  return nullptr;
}

}  // namespace

TEST(SuggestionCursorContext, PrefixLinesAndSurroundings) {
  const QString code = "l0\nl1\nabcdefgh\nl3\nl4\nl5\nl6\n";
  // Column 4 of the third line.
  const auto c = IntelligentSuggestionEngine::cursor_context("m.py", code, 3 + 3 + 4);
  // The offset is 10: six characters for the two short lines with their breaks, then four columns.
  // Lines count from 0, so the third one is number 2.
  EXPECT_EQ(c.line_number, 2);
  EXPECT_EQ(c.current_line, "abcdefgh");
  EXPECT_EQ(c.current_prefix, "abcd");
  // Three lines after the cursor line are included and l6 falls outside. Before it there are just
  // two lines to take, so the window starts at the top of the text.
  EXPECT_EQ(c.surrounding_code, "l0\nl1\nabcdefgh\nl3\nl4\nl5");
  // Offsets count code points: an emoji before the cursor is one.
  const auto wide = IntelligentSuggestionEngine::cursor_context("m.py", QString::fromUtf8("x\xF0\x9F\x98\x80yz"), 3);
  // QString stores this emoji as two UTF-16 units. Counted that way, offset 3 would stop right
  // after the emoji and the y would be missing from the prefix.
  EXPECT_EQ(wide.current_prefix, QString::fromUtf8("x\xF0\x9F\x98\x80y"));
  // The prefix ends exactly at the cursor on every line, at the start of
  // the text too.
  const struct {
    int64_t offset;
    int line;
    const char* prefix;
  } columns[] = {{0, 0, ""}, {1, 0, "l"}, {2, 0, "l0"}, {3, 1, ""}, {6, 2, ""}, {14, 2, "abcdefgh"}, {15, 3, ""}};
  for (const auto& col : columns) {
    const auto at = IntelligentSuggestionEngine::cursor_context("m.py", code, col.offset);
    EXPECT_EQ(at.line_number, col.line) << col.offset;
    EXPECT_EQ(at.current_prefix, col.prefix) << col.offset;
  }
  EXPECT_EQ(IntelligentSuggestionEngine::cursor_context("m.py", "abc", 0).current_prefix, "");
  // At the very end, after the last line break: an empty line.
  const auto end = IntelligentSuggestionEngine::cursor_context("m.py", "a\n", 99);
  // Offset 99 lies past the two characters of the text and is treated as its end instead of being
  // rejected.
  EXPECT_EQ(end.line_number, 1);
  EXPECT_EQ(end.current_line, "");
  EXPECT_EQ(end.current_prefix, "");
}

TEST(SuggestionCursorContext, LanguageImportsAndVariables) {
  struct Case {
    const char* file;
    const char* language;
  } languages[] = {{"a.PY", "python"}, {"a.jsx", "react"}, {"a.tsx", "react_typescript"},
                   {"a.scss", "scss"}, {"Makefile", "unknown"}, {"a.rb", "unknown"}};
  // The extension is matched without regard to case. A name without an extension and an extension
  // that is not listed both end as "unknown".
  for (const auto& l : languages)
    EXPECT_EQ(IntelligentSuggestionEngine::cursor_context(l.file, "", 0).language, l.language) << l.file;

  const QString py = "import os, sys\nfrom a.b import c\n  import json\nx = 1\nif x == 2:\n    f(k=3)\n";
  // The list "os, sys" is split at the comma, a from-import gives the module and not the imported
  // name, and indentation does not hide json. The variable x matches twice, in "x = 1" and "x ==
  // 2", yet is listed once.
  const auto p = IntelligentSuggestionEngine::cursor_context("m.py", py, py.size());
  EXPECT_THAT(p.imports, ElementsAre("os", "sys", "a.b", "json"));
  // Equality tests and keyword arguments count as assignments.
  EXPECT_THAT(p.variables, ElementsAre("x", "k"));

  const QString js = "import React from 'react';\nimport {a} from \"lib\";\nconst n = 1;\nlet m=2;\nvar q;\n";
  const auto j = IntelligentSuggestionEngine::cursor_context("m.js", js, js.size());
  EXPECT_THAT(j.imports, ElementsAre("react", "lib"));
  // A declaration without a value does not count, so q is missing, and m=2 shows that blanks
  // around the equals sign are optional.
  EXPECT_THAT(j.variables, ElementsAre("n", "m"));

  // The same Python text yields nothing under a .txt name: the extension picks the import rules,
  // not the content.
  EXPECT_THAT(IntelligentSuggestionEngine::cursor_context("m.txt", py, py.size()).imports, IsEmpty());
}

// The cursor stands at the end of each text and the nearest function line above it wins, so inner
// is found rather than run. The search goes by the wording of the lines and not by indentation:
// the unindented "y = 1" lines after def top still count as inside top.
TEST(SuggestionCursorContext, EnclosingFunctionAndClass) {
  struct Case {
    const char* file;
    QString code;
    std::optional<QString> function;
    std::optional<QString> klass;
  } cases[] = {
      {"m.py", "class A:\n    def m(self):\n        x", QString("m"), QString("A")},
      // A class line ends the function search in Python.
      {"m.py", "def outer():\n    pass\nclass B:\n    x", std::nullopt, QString("B")},
      {"m.js", "class C {\n  run() {\n    function inner(a) {\n      x", QString("inner"), QString("C")},
      {"m.js", "const go = (a) => {\n  x", QString("go"), std::nullopt},
      // Beyond 50 lines a def ends the class search.
      {"m.py", "class Far:\ndef top():\n" + QString("y = 1\n").repeated(55) + "x", QString("top"), std::nullopt},
      {"m.py", "class Near:\n" + QString("y = 1\n").repeated(55) + "x", std::nullopt, QString("Near")},
      {"m.txt", "def f():\n  x", std::nullopt, std::nullopt},
  };
  // The 55 filler lines put the cursor more than 50 lines below the headings. In the Far case the
  // def met on the way up then stops the class search, while Near has no def in between and is
  // still found. In the first case the def is close, so the search goes past it to class A.
  for (const auto& c : cases) {
    const auto ctx = IntelligentSuggestionEngine::cursor_context(c.file, c.code, c.code.size());
    EXPECT_EQ(ctx.current_function, c.function) << c.code.left(30).toStdString();
    EXPECT_EQ(ctx.current_class, c.klass) << c.code.left(30).toStdString();
  }
}

TEST(IntelligentSuggestions, CompletionsScoredForCursorAndProject) {
  Fixture f;
  f.project = context_of("unknown", {"django", "react"}, {"Common imports: os, json"});
  // Three of these aim at different points: os at the import, render_django at the stack and JSON
  // at the pattern text. zzz matches none of them and gets its reason from its type alone.
  f.completions = {completion("os"), completion("render_django", "function"), completion("zzz", "method", 0.2),
                   completion("JSON")};
  const QString code = "import os\ndef render_view():\n";
  const auto all = f.run(code, code.size());

  const auto* os = by_title(all, "Complete: os");
  ASSERT_NE(os, nullptr);
  // Empty prefix 0.4 + import 0.3. The pattern's word is "os," (with its comma), which "os" does not hold.
  EXPECT_NEAR(os->context_relevance, 0.7, 1e-9);
  EXPECT_EQ(os->reasoning, "Matches imported module");
  EXPECT_EQ(os->suggestion_type, "completion");
  EXPECT_EQ(os->description, "Project-aware completion for os");
  EXPECT_EQ(os->suggested_code, "os");
  EXPECT_TRUE(os->suggestion_id.startsWith("completion_os_"));
  // The id is type, text and a number below 10000, joined by underscores. Section 2 is the number
  // here because "os" has no underscore of its own; render_django would shift it.
  EXPECT_LT(os->suggestion_id.section('_', 2).toInt(), 10000);

  const auto* render = by_title(all, "Complete: render_django");
  ASSERT_NE(render, nullptr);
  // Stack 0.3; current function "render_view" is not in the text.
  EXPECT_NEAR(render->project_awareness, 0.3, 1e-9);
  EXPECT_NEAR(render->context_relevance, 0.4, 1e-9);
  EXPECT_EQ(render->reasoning, "Part of project's django stack; Function/method completion");
  EXPECT_EQ(render->priority, "low");

  const auto* json = by_title(all, "Complete: JSON");
  ASSERT_NE(json, nullptr);
  // "json" of the pattern occurs in the lower-cased text.
  EXPECT_NEAR(json->project_awareness, 0.2, 1e-9);
  // The pattern match raises project_awareness but adds no reason, and a keyword that is not
  // imported brings none either, so the general sentence is used.
  EXPECT_EQ(json->reasoning, "Contextually relevant completion");
  EXPECT_EQ(by_title(all, "Complete: zzz")->reasoning, "Function/method completion");

  // The completion engine sees the surrounding lines, at the cursor line's start.
  EXPECT_EQ(f.asked_code, code);
  // The text ends in a break, so the cursor line is the empty third one and its start equals the
  // full length, 29.
  EXPECT_EQ(f.asked_position, QString("import os\ndef render_view():\n").size());
}

TEST(IntelligentSuggestions, PrefixAndDefinitionsDriveRelevanceAndAwareness) {
  Fixture f;
  ProjectFile a;
  a.functions = QStringList{"fetch"};
  f.project.project_structure.files = std::vector<ProjectFile>(5, a);
  f.completions = {completion("fetch"), completion("other")};
  const QString code = "def fetch_all():\nfe";
  const auto all = f.run(code, code.size());
  const auto* fetch = by_title(all, "Complete: fetch");
  // Five files define it: capped at 0.3. The prefix "fe" matches; "fetch_all" is not in "fetch".
  // (The prefix keeps the line's indentation, so an indented cursor matches nothing.)
  EXPECT_NEAR(fetch->project_awareness, 0.3, 1e-9);
  EXPECT_NEAR(fetch->context_relevance, 0.4, 1e-9);
  // With "fe" typed, the 0.4 for an empty prefix no longer applies. The word "other" does not
  // match the prefix, and the text imports nothing, so no points are added.
  EXPECT_NEAR(by_title(all, "Complete: other")->context_relevance, 0.0, 1e-9);
}

TEST(IntelligentSuggestions, PatternHintsOnlyForLibraryStyles) {
  Fixture mvc;
  // No completions or refactorings are set, so the result holds pattern hints alone. Three stack
  // entries are given because the reasoning text names just the first two.
  mvc.project = context_of("mvc", {"django", "react", "python"});
  const auto hints = mvc.run("", 0);
  ASSERT_EQ(hints.size(), 3u);
  for (const auto& h : hints) {
    EXPECT_NEAR(h.score(), 0.57, 1e-9);
    EXPECT_EQ(h.suggestion_type, "pattern_suggestion");
    EXPECT_EQ(h.reasoning, "This pattern is commonly used in mvc projects with django, react");
  }
  EXPECT_EQ(hints[0].title, "Apply controller_method pattern");
  EXPECT_EQ(hints[0].description, "Suggested controller_method pattern for mvc architecture");
  EXPECT_EQ(hints[0].suggested_code, "# controller_method pattern implementation");

  // The context names "microservices"; the library's key is "microservice".
  Fixture micro;
  micro.project = context_of("microservices");
  EXPECT_THAT(micro.run("", 0), IsEmpty());
}

TEST(IntelligentSuggestions, CapsAndOrder) {
  Fixture f;
  f.project = context_of("mvc");
  for (int i = 0; i < 12; ++i) f.completions.push_back(completion(QStringLiteral("c%1").arg(i)));
  for (int i = 0; i < 9; ++i) f.refactorings.push_back(refactoring(i));
  const auto all = f.run("", 0);
  // Fifteen is the overall limit. The three patterns and eight of the nine refactorings rank first
  // and take eleven places, which leaves four for the twelve completions.
  ASSERT_EQ(all.size(), 15u);
  int completions = 0, refactorings = 0, patterns = 0;
  for (const auto& s : all) {
    completions += s.suggestion_type == "completion";
    refactorings += s.suggestion_type == "refactoring";
    patterns += s.suggestion_type == "pattern_suggestion";
  }
  // Refactorings 0.7/0.7/0.9 score 0.52; patterns 0.57; completions 0.12 + 0.075.
  EXPECT_EQ(patterns, 3);
  EXPECT_EQ(refactorings, 8);
  EXPECT_EQ(completions, 4);
  EXPECT_EQ(all[0].suggestion_type, "pattern_suggestion");
  EXPECT_EQ(all[3].title, "Refactor 0");
  EXPECT_EQ(all[3].description, "Context-aware refactoring: does 0");
  EXPECT_EQ(all[3].suggested_code, "after 0");
  EXPECT_EQ(all[3].reasoning, "Improves code quality in mvc architecture");
  EXPECT_EQ(all[3].impact_assessment, "Medium impact on code maintainability");
  EXPECT_EQ(all[3].priority, "medium");
  EXPECT_TRUE(all[3].suggestion_id.startsWith("refactoring_r0_"));
  // Equal scores keep the order they were collected in.
  EXPECT_EQ(all[11].title, "Complete: c0");
  // Places 11 to 14 hold c0 to c3. The completions all score 0.195, so a sort that is not stable
  // could put others here.
  EXPECT_EQ(all[14].title, "Complete: c3");
}

TEST(IntelligentSuggestions, TheProjectContextIsKeptFor300Seconds) {
  Fixture f;
  f.run("", 0);
  f.clock.advance(299s);
  f.run("", 0);
  EXPECT_EQ(f.analyses, 1);
  f.clock.advance(2s);
  f.run("", 0);
  // The entry is now 301 seconds old. Its use at 299 seconds did not renew it; otherwise two more
  // seconds would not have caused a second analysis.
  EXPECT_EQ(f.analyses, 2);
  // Another folder has its own entry.
  f.engine.generate_intelligent_suggestions("/q", "m.py", "", 0);
  EXPECT_EQ(f.analyses, 3);
  // A settings change clears every engine's cache.
  IntelligentSuggestionEngine::clear_all_context_caches();
  // The clock has not moved since /p was last analysed, so the fourth analysis comes from the
  // clearing and not from age.
  f.run("", 0);
  EXPECT_EQ(f.analyses, 4);
}

TEST(IntelligentSuggestions, AFailingAnalysisReachesTheCallerAndIsNotCached) {
  zelo::test::FakeClock clock;
  int calls = 0;
  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // returning void and would not fit a source that returns a ProjectContext.
  IntelligentSuggestionEngine engine(SuggestionSources{[&](const QString& path) -> ProjectContext {
                                                         ++calls;
                                                         throw std::runtime_error(
                                                             ("Project path does not exist: " + path).toStdString());
                                                       },
                                                       [](const QString&, int64_t, const QString&) {
                                                         return std::vector<CompletionSuggestion>{};
                                                       },
                                                       [](const QString&, const QString&) {
                                                         return std::vector<RefactoringSuggestion>{};
                                                       }},
                                     &clock);
  EXPECT_THROW(engine.generate_intelligent_suggestions("/gone", "m.py", "", 0), std::runtime_error);
  EXPECT_THROW(engine.generate_intelligent_suggestions("/gone", "m.py", "", 0), std::runtime_error);
  // The clock stands still between the two calls, so a remembered failure, or an empty context
  // stored in its place, would have left the count at 1.
  EXPECT_EQ(calls, 2);
}

TEST(IntelligentSuggestions, RecordFormForTheChatEngine) {
  IntelligentSuggestion s;
  s.suggestion_id = "x";
  s.related_files = QStringList{"a.py"};
  const auto json = s.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  // Two fields were set, yet all twelve keys appear. ElementsAre also fixes their order, so moving
  // a field in to_json breaks this test just as removing one does.
  EXPECT_THAT(keys, ElementsAre("suggestion_id", "suggestion_type", "title", "description", "context_relevance",
                                "project_awareness", "confidence", "priority", "reasoning", "related_files",
                                "suggested_code", "impact_assessment"));
  EXPECT_EQ(json["related_files"][0], "a.py");
}
