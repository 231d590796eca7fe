#pragma once
// The one place where regular expressions are compiled.
//
// Patterns are written as for Python's `re` and compiled so they behave the
// same way: Unicode-aware \w, \b, \d and \s (so Turkish letters are word
// characters), (?P<name>...) groups, and \Z meaning "end of text". Compile
// each pattern once, into a function-local static:
//
//   static const QRegularExpression re = make_regex(R"(\bçay\b)", RegexFlag::IgnoreCase);
#include <QFlags>
#include <QRegularExpression>
#include <QString>

namespace zelo::common {

enum class RegexFlag {
  None = 0,
  IgnoreCase = 1,   // re.IGNORECASE
  DotAll = 2,       // re.DOTALL
  Multiline = 4,    // re.MULTILINE
  Verbose = 8,      // re.VERBOSE
};
Q_DECLARE_FLAGS(RegexFlags, RegexFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(RegexFlags)

// Compiles `pattern` with Python-compatible semantics. An invalid pattern is
// a programming error: it is logged and the returned expression is invalid
// (it matches nothing).
QRegularExpression make_regex(const QString& pattern, RegexFlags flags = RegexFlag::None);

// re.search: first match anywhere at or after `offset` (UTF-16 offset).
QRegularExpressionMatch re_search(const QRegularExpression& re, const QString& text, qsizetype offset = 0);
// re.match: a match that starts exactly at `offset`.
QRegularExpressionMatch re_match(const QRegularExpression& re, const QString& text, qsizetype offset = 0);
// re.fullmatch: a match covering the whole text.
bool re_fullmatch(const QRegularExpression& re, const QString& text);
// re.sub with a plain replacement text (no group references).
QString re_sub_literal(const QRegularExpression& re, const QString& text, const QString& replacement);
// re.findall for patterns without groups: the matched texts in order.
QStringList re_findall(const QRegularExpression& re, const QString& text);

// Translates Python-only syntax into the engine's: \Z -> \z.
QString translate_python_pattern(const QString& pattern);

}  // namespace zelo::common
