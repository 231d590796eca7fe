// The smart completion engine on small texts: which words a cursor gets
// and in which order, how choices are learned (in the exact double
// arithmetic the 0.8 filter depends on), the context the analyser reads,
// the built-in database, and texts a confused editor could hold.
#include <gtest/gtest.h>

#include "core/assist/autocomplete/completion_database.h"
#include "core/assist/autocomplete/context_analyzer.h"
#include "core/assist/autocomplete/smart_completion_engine.h"
#include "core/common/text_utils.h"

namespace zelo::test {
namespace {

using assist::autocomplete::CodeContext;
using assist::autocomplete::CompletionDatabase;
using assist::autocomplete::CompletionSuggestion;
using assist::autocomplete::ContextAnalyzer;
using assist::autocomplete::SmartCompletionEngine;

// "|" marks the cursor; the text gets the editor's closing line break.
std::vector<CompletionSuggestion> complete(const SmartCompletionEngine& engine, const QString& marked,
                                           const QString& path) {
  const qsizetype bar = marked.indexOf('|');
  const QString text = QString(marked).remove(bar, 1) + "\n";
  return engine.generate_completions(text, common::utf16_index_to_cp(text, bar), path);
}

// "text:type" for each suggestion, in order.
QStringList labels(const std::vector<CompletionSuggestion>& suggestions) {
  QStringList out;
  for (const auto& s : suggestions) out << s.text + ":" + s.type;
  return out;
}

const CompletionSuggestion* find(const std::vector<CompletionSuggestion>& suggestions, const QString& text,
                                 const QString& type) {
  for (const auto& s : suggestions) {
    if (s.text == text && s.type == type) return &s;
  }
  return nullptr;
}

TEST(SmartCompletionEngine, WhatACursorIsOffered) {
  struct Case {
    const char* why;
    const char* marked;
    const char* path;
    QStringList expected_start;  // the first suggestions, in order
    int expected_size;           // -1: not checked
  } cases[] = {
      // The prefix is empty at a line's start: every suggestion passes, and
      // an assigned name (relevance 0.9) leads.
      {"empty prefix", "total = 1\n|", "a.py", {"total:variable", "def:keyword"}, 20},
      // After indentation only confidence above 0.8 passes: the imported
      // module's database item (0.9) does; its "Imported module" suggestion
      // (0.7) and the assigned name (0.8) do not.
      {"indented line", "import os\nx = 1\ndef f():\n    |", "a.py", {"os:module"}, 1},
      // "return" (and "re") occur in the line: 0.5 + 0.3 = 0.8 is not above
      // 0.8.
      {"indented, only the line bonus", "x = (\n    return|", "a.py", {}, 0},
      // An imported database module passes at any prefix.
      {"imported module, other prefix", "import json\nzz|", "a.py", {"json:module"}, 1},
      // With a matching prefix both the module suggestion (relevance 0.8)
      // and the database item (0.4) appear.
      {"imported module, its prefix", "import json\njs|", "a.py", {"json:module", "json:module"}, 2},
      {"prefix is case-blind", "PRI|", "a.py", {"print:function"}, 1},
      {"untitled text", "just words|", "untitled.txt", {}, 0},
      {"css by content", "a { b: c }\ncol|", "untitled.txt", {"color:property"}, 1},
      {"javascript by extension", "con|", "app.tsx", {"const:keyword", "continue:keyword", "console:object"}, 3},
  };
  for (const Case& c : cases) {
    const SmartCompletionEngine engine;
    const auto got = labels(complete(engine, c.marked, c.path));
    EXPECT_EQ(got.mid(0, c.expected_start.size()), c.expected_start) << c.why << ": " << got.join(", ").toStdString();
    if (c.expected_size >= 0) {
      EXPECT_EQ(got.size(), c.expected_size) << c.why << ": " << got.join(", ").toStdString();
    }
  }
}

TEST(SmartCompletionEngine, ScoresAndRanking) {
  const SmartCompletionEngine engine;
  // In a function, functions and methods gain 0.2.
  const auto in_function = complete(engine, "def f(x):\n    y = len(x)\n|", "a.py");
  const CompletionSuggestion* len = find(in_function, "len", "function");
  ASSERT_NE(len, nullptr);
  EXPECT_DOUBLE_EQ(len->context_relevance, 0.2);
  EXPECT_DOUBLE_EQ(len->confidence, 0.7);
  // Relevance is capped at 0.8 however many hints name a type.
  const auto hinted = complete(engine, "import os\na: os\nb: os\nc: os\nos|", "a.py");
  const CompletionSuggestion* os = find(hinted, "os", "module");
  ASSERT_NE(os, nullptr);
  EXPECT_DOUBLE_EQ(os->context_relevance, 0.8);
  EXPECT_EQ(os->confidence, 1.0);
  EXPECT_EQ(os->priority, 100);
  // Never more than 20, sorted by relevance, then confidence.
  const auto many = complete(engine, "a = b = c = 1\n|", "a.py");
  EXPECT_EQ(many.size(), 20u);
  for (size_t i = 1; i < many.size(); ++i) {
    EXPECT_TRUE(many[i - 1].context_relevance > many[i].context_relevance ||
                (many[i - 1].context_relevance == many[i].context_relevance &&
                 many[i - 1].confidence >= many[i].confidence))
        << i;
  }
  // Equal pairs keep database order.
  EXPECT_EQ(labels(many).mid(3, 3), (QStringList{"def:keyword", "class:keyword", "import:keyword"}));
}

TEST(SmartCompletionEngine, LearningCrossesTheFilterAtTheThirdChoice) {
  SmartCompletionEngine engine;
  const std::vector<CompletionSuggestion> offered{{"print", "function", 0.5, 50, "", "print", "", 0.0}};
  const double expected[] = {0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6, 0.7, 0.7999999999999999,
                             0.8999999999999999, 0.9999999999999999, 1.0, 1.0};
  for (size_t i = 0; i < std::size(expected); ++i) {
    engine.learn_from_selection("print", offered);
    const size_t choices = i + 1;
    EXPECT_EQ(engine.preference_of("print"), expected[i]) << "after choice " << choices;
    // Above 0.3 the text is a "preference" suggestion (relevance 0.6);
    // before, the recent choice (0.5) leads, then the database item, whose
    // confidence is above the other items' 0.5.
    const auto at_line_start = labels(complete(engine, "|", "a.py"));
    const QStringList expected_start = choices < 3 ? QStringList{"print:recent", "print:function"}
                                                   : QStringList{"print:preference", "print:recent"};
    EXPECT_EQ(at_line_start.mid(0, 2), expected_start) << choices;
    // After indentation the database item needs more than 0.8: at two
    // choices it has 0.5 + 0.2 + 0.1 = 0.7999999999999999. The preference
    // suggestion itself passes only above 0.8.
    const auto indented = labels(complete(engine, "x = (\n    |", "a.py"));
    const QStringList expected_indented = choices < 3   ? QStringList{}
                                          : choices < 9 ? QStringList{"print:function"}
                                                        : QStringList{"print:preference", "print:function"};
    EXPECT_EQ(indented, expected_indented) << choices << ": " << indented.join(", ").toStdString();
  }
  EXPECT_EQ(engine.recent_completions(), QStringList{"print"});
}

TEST(SmartCompletionEngine, LearningKeepsTheRecentListDistinctAndBounded) {
  SmartCompletionEngine engine;
  std::vector<CompletionSuggestion> offered;
  for (int i = 0; i < 101; ++i) offered.push_back({QString("w%1").arg(i), "keyword", 0.5, 50, "", "", "", 0.0});
  // Not offered: nothing learned.
  engine.learn_from_selection("elsewhere", offered);
  EXPECT_EQ(engine.get_completion_metrics().total_completions, 0);
  for (int i = 0; i < 101; ++i) engine.learn_from_selection(QString("w%1").arg(i), offered);
  // The first has left the recent list and keeps its preference.
  QStringList recent = engine.recent_completions();
  EXPECT_EQ(recent.size(), 100);
  EXPECT_EQ(recent.front(), "w1");
  EXPECT_DOUBLE_EQ(engine.preference_of("w0"), 0.1);
  // A text already there rises without moving.
  engine.learn_from_selection("w5", offered);
  EXPECT_EQ(engine.recent_completions(), recent);
  EXPECT_DOUBLE_EQ(engine.preference_of("w5"), 0.2);

  const auto metrics = engine.get_completion_metrics();
  EXPECT_EQ(metrics.total_completions, 101);
  EXPECT_EQ(metrics.recent_completions, 100);
  EXPECT_NEAR(metrics.average_preference, (100 * 0.1 + 0.2) / 101, 1e-12);
  EXPECT_EQ(metrics.language_support, (QStringList{"python", "javascript", "html", "css"}));
  EXPECT_EQ(metrics.learning_rate, 0.1);
  EXPECT_EQ(SmartCompletionEngine().get_completion_metrics().average_preference, 0.0);
}

TEST(SmartCompletionEngine, ChoicesAreOfferedInEveryLanguage) {
  SmartCompletionEngine engine;
  const std::vector<CompletionSuggestion> offered{{"alpha", "x", 0, 0, "", "", "", 0}, {"beta", "x", 0, 0, "", "", "", 0}};
  for (int i = 0; i < 4; ++i) engine.learn_from_selection("beta", offered);
  for (int i = 0; i < 4; ++i) engine.learn_from_selection("alpha", offered);
  // Equal preferences keep the order first learned; the recent list follows
  // (confidence 0.4, so only on a prefix match).
  EXPECT_EQ(labels(complete(engine, "|", "notes.txt")),
            (QStringList{"beta:preference", "alpha:preference", "beta:recent", "alpha:recent"}));
  EXPECT_EQ(labels(complete(engine, "b|", "notes.txt")), (QStringList{"beta:preference", "beta:recent"}));
}

TEST(ContextAnalyzer, ReadsTheCursorsSurroundings) {
  const ContextAnalyzer analyzer;
  struct Case {
    const char* why;
    const char* text;
    int64_t position;
    const char* path;
    int64_t line, column;
    const char* current_line;
    const char* function_scope;  // null: none
    const char* class_scope;
    QStringList variables;
  } cases[] = {
      {"start", "a = 1\nb = 2\n", 0, "a.py", 0, 0, "a = 1", nullptr, nullptr, {}},
      // The cursor's own line is not read for names.
      {"names above only", "a = 1\nb = 2\n", 8, "a.py", 1, 2, "b = 2", nullptr, nullptr, {"a"}},
      // Past the end: every line break counts, the column passes the line.
      {"beyond the end", "a = 1\nb", 40, "a.py", 1, 34, "b", nullptr, nullptr, {"a"}},
      {"emoji counts once", "😀 = 1\nx", 7, "a.py", 1, 1, "x", nullptr, nullptr, {}},
      {"function above a class", "class A:\n    def f(self):\n        x", 35, "a.py", 2, 9, "        x", "f", nullptr, {}},
      {"class between", "def f():\n    pass\nclass B:\n    y", 32, "a.py", 3, 5, "    y", "f", "B", {}},
      {"class farthest up", "class A:\nclass B:\n  z", 21, "a.py", 2, 3, "  z", nullptr, "A", {}},
      {"javascript arrow stops the scan", "class K {\nconst h = (e) => {\n  z", 32, "a.js", 2, 3, "  z", nullptr, nullptr,
       {"const", "h"}},
      {"javascript declaration words are names", "const total = 5;\nlet n = 1\n", 27, "a.js", 2, 0, "", nullptr, nullptr,
       {"const", "total", "let", "n"}},
      {"repeats dropped", "x = 1\nx = 2\ny=3\n", 16, "a.py", 3, 0, "", nullptr, nullptr, {"x", "y"}},
      {"no patterns in html", "<a>x = 1</a>\n", 13, "a.html", 1, 0, "", nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    const CodeContext ctx = analyzer.analyze_context(QString::fromUtf8(c.text), c.position, c.path);
    EXPECT_EQ(ctx.line_number, c.line) << c.why;
    EXPECT_EQ(ctx.column_number, c.column) << c.why;
    EXPECT_EQ(ctx.current_line, QString::fromUtf8(c.current_line)) << c.why;
    EXPECT_EQ(ctx.function_scope, c.function_scope ? std::optional<QString>(c.function_scope) : std::nullopt) << c.why;
    EXPECT_EQ(ctx.class_scope, c.class_scope ? std::optional<QString>(c.class_scope) : std::nullopt) << c.why;
    EXPECT_EQ(ctx.variable_scope, c.variables) << c.why;
  }
}

TEST(ContextAnalyzer, ImportsHintsAndSurroundingLines) {
  const ContextAnalyzer analyzer;
  const QString py = "import os\nfrom json import dumps\nimport os\nx: int = 1\nx: str\nelse:\nreturn\n";
  const CodeContext ctx = analyzer.analyze_context(py, 0, "m.py");
  EXPECT_EQ(ctx.import_statements, (QStringList{"os", "json"}));
  // A later hint replaces the type; a line ending in ":" and a line that
  // starts with a word form a hint across the line break.
  const std::vector<std::pair<QString, QString>> hints{{"x", "str"}, {"else", "return"}};
  EXPECT_EQ(ctx.type_hints, hints);
  EXPECT_EQ(ctx.surrounding_lines, (QStringList{"import os", "from json import dumps", "import os", "x: int = 1"}));

  const CodeContext js = analyzer.analyze_context("import React from 'react';\nimport { a } from \"lib\";\n", 0, "a.js");
  EXPECT_EQ(js.import_statements, (QStringList{"react", "lib"}));
  EXPECT_TRUE(js.type_hints.empty());

  // The "return" keyword gains the hint's 0.2.
  const auto suggestions = SmartCompletionEngine().generate_completions("else:\nreturn\n\n", 13, "a.py");
  const CompletionSuggestion* ret = find(suggestions, "return", "keyword");
  ASSERT_NE(ret, nullptr);
  EXPECT_DOUBLE_EQ(ret->context_relevance, 0.2);
}

TEST(ContextAnalyzer, LanguageByExtensionThenContent) {
  struct Case {
    const char* path;
    const char* text;
    const char* language;
  } cases[] = {
      {"a.PY", "", "python"},          {"x.jsx", "", "javascript"},     {"x.ts", "", "javascript"},
      {"p.html", "", "html"},          {"s.css", "", "css"},            {"t.txt", "def f():\n import x", "python"},
      {"t.txt", "const a", "javascript"}, {"t", "<HTML></HTML>", "html"}, {"t", "<b></b>", "text"},
      {"t", "a { b: c }", "css"},      {"t", "plain", "text"},          {"dir.py/file", "plain", "text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContextAnalyzer::detect_language(c.path, c.text), c.language) << c.path << " " << c.text;
  }
}

TEST(CompletionDatabase, HoldsTheFixedItemsInOrder) {
  const CompletionDatabase& db = CompletionDatabase::instance();
  const std::pair<const char*, size_t> sizes[] = {{"python", 57}, {"javascript", 53}, {"html", 56}, {"css", 74}};
  size_t total = 0;
  for (const auto& [language, size] : sizes) {
    EXPECT_EQ(db.items_of(language).size(), size) << language;
    total += db.items_of(language).size();
  }
  EXPECT_EQ(total, 240u);
  EXPECT_TRUE(db.items_of("text").empty());
  const auto& js = db.items_of("javascript");
  EXPECT_EQ(js.front().text, "function");
  EXPECT_EQ(js[28].text, "console");
  EXPECT_EQ(js[28].type, "object");
  EXPECT_EQ(js[36].type, "class");  // Array
  EXPECT_EQ(db.items_of("css").back().type, "function");  // hsla
  EXPECT_EQ(db.items_of("html")[9].description, "Anchor/link");
}

// What a confused editor could hold: NUL bytes, lone surrogates, a line of
// a megabyte, the cursor at either end or beyond. Each answers, and the
// long line is not searched (its search would grow with the square of its
// length).
TEST(SmartCompletionEngine, OddTextsAnswer) {
  const SmartCompletionEngine engine;
  const QChar lone(0xD800);
  const QString megabyte_line = QString(1 << 20, QLatin1Char('a')) + " =:x \n";
  const QString texts[] = {
      QString::fromLatin1("x = 1\0y = 2\n", 12),
      QString("ab") + lone + "cd = 1\n" + QChar(0xDC00) + "\n",
      megabyte_line,
      "import os\n" + megabyte_line + "o",
      QString(),
  };
  for (const QString& text : texts) {
    const int64_t length = common::cp_length(text);
    for (int64_t position : {int64_t{0}, length, length + 5, int64_t{-3}}) {
      const auto got = engine.generate_completions(text, position, "a.py");
      EXPECT_LE(got.size(), 20u);
    }
  }
  // The lone surrogate does not hide the names around it.
  const auto ctx = ContextAnalyzer().analyze_context(QString("ab") + lone + "cd = 1\nz", 10, "a.py");
  EXPECT_EQ(ctx.variable_scope, QStringList{"cd"});
  // A long line gives no names; the lines around it still do.
  const auto around =
      ContextAnalyzer().analyze_context("a = 1\n" + QString(20'000, 'b') + " = 2\nc = 3\nz", 20'018, "a.py");
  EXPECT_EQ(around.variable_scope, (QStringList{"a", "c"}));
}

}  // namespace
}  // namespace zelo::test
