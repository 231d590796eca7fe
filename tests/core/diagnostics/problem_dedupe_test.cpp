// One row per fault: the syntax-error and undefined-name slots of the
// de-duplication, and the syntax-like messages that stop the checkers.
#include "core/diagnostics/problem_dedupe.h"

#include <gtest/gtest.h>

namespace zelo::diagnostics {
namespace {

ProblemEntry row(QString source, QString message, int line = 3, QString severity = QStringLiteral("ERROR"),
                 QString file = QStringLiteral("/p/a.py")) {
  return {std::move(severity), std::move(message), std::move(file), line, std::move(source)};
}

// Leaves out severity and file. The message is filled in last, so a percent sign in it cannot be
// taken for a placeholder.
QStringList describe(const ProblemList& rows) {
  QStringList out;
  for (const ProblemEntry& r : rows) out << QStringLiteral("%1@%2 %3").arg(r.source).arg(r.line).arg(r.message);
  return out;
}

TEST(DedupeProblemEntries, Table) {
  struct Case {
    const char* why;
    ProblemList in;
    QStringList out;
  };
  const Case cases[] = {
      {"an exact repeat after trimming and case rules is one row",
       {row("ruff", "F401: `os` imported but unused", 1, "WARNING"),
        row(" RUFF ", " F401: `os` imported but unused ", 1, "warning ")},
       {"ruff@1 F401: `os` imported but unused"}},
      {"compile check and pyright both syntax-like on one line: the compile row",
       {row("diagnostics", "'(' was never closed"), row("pyright", "\"(\" was not closed; expected expression")},
       {"diagnostics@3 '(' was never closed"}},
      {"ruff and pyright both syntax-like on one line: the ruff row, even when pyright comes first",
       {row("pyright", "Expected expression"), row("ruff", "SyntaxError: Expected an expression")},
       {"ruff@3 SyntaxError: Expected an expression"}},
      {"the same undefined name from ruff and pyright: the ruff row in pyright's place",
       {row("pyright", "\"helper\" is not defined"), row("diagnostics", "other"),
        row("ruff", "F821: Undefined name `helper`")},
       {"ruff@3 F821: Undefined name `helper`", "diagnostics@3 other"}},
      {"names compare by Unicode case folding (Straße, STRASSE)",
       {row("ruff", "F821: Undefined name `Straße`"), row("pyright", "\"STRASSE\" is not defined")},
       {"ruff@3 F821: Undefined name `Straße`"}},
      {"different names on one line are both kept",
       {row("ruff", "F821: Undefined name `a`"), row("pyright", "\"b\" is not defined")},
       {"ruff@3 F821: Undefined name `a`", "pyright@3 \"b\" is not defined"}},
      {"different lines are both kept",
       {row("ruff", "F821: Undefined name `a`", 3), row("pyright", "\"a\" is not defined", 4)},
       {"ruff@3 F821: Undefined name `a`", "pyright@4 \"a\" is not defined"}},
      {"a lower-ranked later row leaves the slot to the first",
       {row("ruff", "F821: Undefined name `a`"), row("pyright", "\"a\" is not defined")},
       {"ruff@3 F821: Undefined name `a`"}},
      {"rows without a line are never folded into a slot",
       {row("ruff", "F821: Undefined name `a`", 0), row("pyright", "\"a\" is not defined", 0)},
       {"ruff@0 F821: Undefined name `a`", "pyright@0 \"a\" is not defined"}},
      {"a spelling row with a syntax-like word loses its place to the compile row",
       {row("spelling", "unterminated", 3, "INFO"), row("diagnostics", "unterminated string literal")},
       {"diagnostics@3 unterminated string literal"}},
      {"a checker notice (no file) passes",
       {row("ruff", "Ruff is enabled but not installed. Install with: pip install ruff", 0, "INFO", "")},
       {"ruff@0 Ruff is enabled but not installed. Install with: pip install ruff"}},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(dedupe_problem_entries(c.in)), c.out) << c.why;
}

TEST(DedupeProblemEntries, ARowsEntriesPassUnchanged) {
  // Trimming and case rules serve only the comparison of rows; the row that is kept comes out with
  // its blanks and lower-case severity. The whole entry is compared because describe would not
  // show a changed severity.
  const ProblemEntry kept = row("  Ruff ", "  F401: x  ", 2, "warning");
  const ProblemList out = dedupe_problem_entries({kept});
  // An ASSERT, since out[0] must not be read from an empty list.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], kept);
}

TEST(SyntaxishMessages, MarkersAndTheBlockingTest) {
  // The markers are found anywhere in the message and in any case: "Expected an expression" and
  // "expected expression" both count.
  for (const char* message :
       {"'(' was never closed", "invalid syntax", "unexpected indentation", "unindent does not match",
        "Expected an expression", "expected expression", "Expected a statement", "Statements must be separated",
        "Simple statements must be separated by newlines", "unterminated string literal",
        "EOL while scanning string literal", "IndentationError: expected", "SyntaxError: bad", "unmatched ')'"})
    EXPECT_TRUE(is_syntaxish_diagnostic_message(message)) << message;
  // The compiler's message for a missing colon carries none of the markers.
  EXPECT_FALSE(is_syntaxish_diagnostic_message("expected ':'"));
  EXPECT_FALSE(is_syntaxish_diagnostic_message("F821: Undefined name `x`"));

  // Both rows look like syntax errors and name /p/a.py by default, but only the first comes from
  // the compile check.
  const ProblemList base = {row("diagnostics", "'(' was never closed"), row("spelling", "unterminated")};
  EXPECT_TRUE(has_blocking_base_syntax_diagnostics(base, "/p/a.py"));
  // A syntax error in one file does not hold back the checkers for another.
  EXPECT_FALSE(has_blocking_base_syntax_diagnostics(base, "/p/b.py"));
  // The source alone is not enough: without a marker in the message the row does not block.
  EXPECT_FALSE(has_blocking_base_syntax_diagnostics({row("diagnostics", "expected ':'")}, "/p/a.py"));
  // Nor is the message alone: a misspelt word that happens to be a marker must not switch the
  // checkers off.
  EXPECT_FALSE(has_blocking_base_syntax_diagnostics({row("spelling", "unterminated")}, "/p/a.py"));
}

}  // namespace
}  // namespace zelo::diagnostics
