#pragma once
// The one place where regular expressions are compiled.
//
// Patterns are written as for Python's `re` and compiled so they behave the
// same way: Unicode-aware \w, \b, \d and \s (so Turkish letters are word
// characters), (?P<name>...) groups, and \Z meaning "end of text". Compile
// each pattern once, into a function-local static:
//
//   static const QRegularExpression re = make_regex(R"(\bçay\b)", RegexFlag::IgnoreCase);
//
// Searches go through the helpers below, never through match() or
// globalMatch() directly: the engine can give up on a large or unlucky text
// (its match and stack limits, text that is not valid UTF-16) and then
// answers as if nothing matched. The helpers tell that apart: such a failure
// is logged (one line per failed search), shown to the user through the
// installed notice, and reported to the caller, which takes its "no value"
// road instead of silently dropping what it was looking for.
#include <QFlags>
#include <QRegularExpression>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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

// `what` names the searched text in the log and the notice ("the reply",
// "page index.html"); empty means "a text".

// re.search: first match anywhere at or after `offset` (UTF-16 offset). A
// failed search gives an invalid match (no match), reported.
QRegularExpressionMatch re_search(const QRegularExpression& re, const QString& text, qsizetype offset = 0,
                                  QStringView what = {});
// re.search that tells a failed search apart: nothing when the engine gave
// up (reported), else the match (which may be no match).
std::optional<QRegularExpressionMatch> re_search_checked(const QRegularExpression& re, const QString& text,
                                                         QStringView what, qsizetype offset = 0);
// re.match: a match that starts exactly at `offset`.
QRegularExpressionMatch re_match(const QRegularExpression& re, const QString& text, qsizetype offset = 0,
                                 QStringView what = {});
// re.fullmatch: a match covering the whole text.
bool re_fullmatch(const QRegularExpression& re, const QString& text, QStringView what = {});

// Every match of one search, in order (re.finditer), and whether the engine
// finished: when it gave up, `matches` holds what came before the failure
// and `failed` is set (the failure is already reported).
struct RegexMatches {
  std::vector<QRegularExpressionMatch> matches;
  bool failed = false;
};
// The one loop over global matches: every other reader of several matches
// uses it.
RegexMatches re_find_all(const QRegularExpression& re, const QString& text, QStringView what = {},
                         qsizetype offset = 0);

// re.sub with a plain replacement text (no group references); nothing when
// the engine gave up (reported).
std::optional<QString> re_sub_checked(const QRegularExpression& re, const QString& text, const QString& replacement,
                                      QStringView what = {});
// re.sub as above; the text unchanged when the engine gave up (reported).
QString re_sub_literal(const QRegularExpression& re, const QString& text, const QString& replacement,
                       QStringView what = {});
// re.findall for patterns without groups: the matched texts in order; empty
// when the engine gave up (reported).
QStringList re_findall(const QRegularExpression& re, const QString& text, QStringView what = {});

// The number of searches the engine gave up on so far on the calling thread.
// A reader that runs many searches over one text compares it before and
// after, and drops a result that a failed search took part in.
std::uint64_t regex_failures_on_this_thread();

// Reports a search the engine gave up on: one warning in the log and one
// notice. The helpers above call it.
void report_regex_failure(const QRegularExpression& re, qsizetype text_size, QStringView what);

// Where notices of searches that could not finish go besides the log: the
// application shows them in the chat, tests record them. None by default;
// installing an empty function removes it.
using RegexFailureNotice = std::function<void(const QString& notice)>;
void install_regex_failure_notice(RegexFailureNotice notice);

// Translates Python-only syntax into the engine's: \Z -> \z.
QString translate_python_pattern(const QString& pattern);

}  // namespace zelo::common
