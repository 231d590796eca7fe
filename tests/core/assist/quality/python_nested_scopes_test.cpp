// Where a Python text runs code in a scope of its own: the spans of
// lambdas and comprehensions the list-building rewrite looks into, through
// the strings, comments and line breaks that could mislead a reading.
#include "core/assist/quality/python_nested_scopes.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace zelo::assist::quality {
namespace {

// Spans are offsets into the text with the end left out, so to - from is the length. They are
// turned into text so that a failed row shows the code it is about.
QStringList spans_of(const QString& code) {
  QStringList out;
  for (const auto& [from, to] : python_nested_scope_spans(code, 0, static_cast<int>(code.size())))
    out << code.mid(from, to - from);
  return out;
}

// Python evaluates the first iterable of a comprehension in the surrounding scope, so the span is
// cut around it: in the pairs row xs falls between the two spans, while ys, from the second loop,
// stays inside. Scopes within scopes give overlapping spans, and a formatted string that holds one
// is reported as a whole.
TEST(PythonNestedScopes, LambdasAndComprehensionsButNotTheFirstIterable) {
  struct Case {
    const char* why;
    QString code;
    QStringList spans;
  };
  const Case cases[] = {
      {"no nested scope", "out = [f(x), g[1]]\nprint(out)\n", {}},
      {"a generator's first iterable is read where it stands", "total = sum(v * 2 for v in out)\n",
       {"v * 2 for v in"}},
      {"its conditions and later loops run inside",
       "pairs = [(a, b) for a in xs if a > limit for b in ys]\n", {"(a, b) for a in", "if a > limit for b in ys"}},
      {"a dict comprehension", "d = {k: v for k, v in items}\n", {"k: v for k, v in"}},
      {"a lambda's body ends at its own comma; its parameters are its own",
       "sorted(out, key=lambda a, b=2: a * b, reverse=True)\n", {"lambda a, b=2: a * b"}},
      {"a lambda at statement level runs to the end of its line", "f = lambda: len(out)\nprint(out)\n",
       {"lambda: len(out)"}},
      {"a lambda continued in brackets", "f = (lambda:\n     len(out))\nprint(out)\n", {"lambda:\n     len(out)"}},
      {"a lambda continued by a backslash", "f = lambda: \\\n    len(out)\nprint(out)\n", {"lambda: \\\n    len(out)"}},
      {"a lambda in a comprehension ends at its for",
       "fs = [lambda: i for i in range(3)]\n", {"lambda: i ", "lambda: i for i in"}},
      {"a lambda as a default of a lambda", "f = lambda g=lambda: 1: g()\n", {"lambda g=lambda: 1: g()", "lambda: 1"}},
      {"a walrus is no lambda's colon", "f = lambda: (n := out)\n", {"lambda: (n := out)"}},
      {"keywords in strings and comments are text",
       "s = 'lambda: x for y in z'  # (lambda: out for out in out)\nt = \"\"\"[a for a in b]\"\"\"\n", {}},
      {"a formatted string whose fields may hold a scope", "s = f\"{[c for c in out]}\"\nt = f'{out}'\n",
       {"f\"{[c for c in out]}\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(spans_of(c.code), c.spans);
  }
}

TEST(PythonNestedScopes, OnlyWithinTheGivenRange) {
  const QString code = "f = lambda: a\ndef g():\n    h = lambda: b\n    return h\n";
  // The range starts at def, so the lambda on the first line is left out although it has the same
  // form.
  const int from = static_cast<int>(code.indexOf("def"));
  const auto spans = python_nested_scope_spans(code, from, static_cast<int>(code.size()));
  ASSERT_EQ(spans.size(), 1u);
  // The offsets returned count from the start of the whole text, not of the range, so they can be
  // used on code directly.
  EXPECT_EQ(code.mid(spans[0].first, spans[0].second - spans[0].first), "lambda: b");
  // A start behind the end gives no spans.
  EXPECT_TRUE(python_nested_scope_spans(code, 5, 2).empty()) << "an empty range";
}

}  // namespace
}  // namespace zelo::assist::quality
