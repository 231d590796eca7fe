/*
 * Compiles Python-style patterns and runs searches that tell "no match" from "the engine gave up".
 * Each search helper tests the match or iterator it gets back and, on a failure, calls one
 * reporter, which raises a per-thread counter, logs a warning and calls the installed notice. The
 * replacing and listing helpers are built on the global search, so they share its failure flag and
 * discard partial results. The notice is shared by all threads and guarded by a mutex.
 */
#include "core/common/regex_factory.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <utility>

#include "core/common/masked_cut.h"
#include "core/common/text_utils.h"

namespace zelo::common {

QString translate_python_pattern(const QString& pattern) {
  QString out;
  out.reserve(pattern.size());
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    // A backslash and the character after it are copied as a pair, so an escaped backslash
    // followed by a plain Z stays as it is: the second backslash is already consumed and cannot
    // start a \Z. A lone backslash at the end is copied by the line below the branch.
    if (c == u'\\' && i + 1 < pattern.size()) {
      const QChar next = pattern.at(i + 1);
      out.append(c);
      // Python's \Z is an absolute end of text; PCRE's \Z also accepts a
      // final newline, its \z is the absolute end.
      out.append(next == u'Z' ? QChar(u'z') : next);
      ++i;
      continue;
    }
    out.append(c);
  }
  return out;
}

QRegularExpression make_regex(const QString& pattern, RegexFlags flags) {
  QRegularExpression::PatternOptions opts = QRegularExpression::UseUnicodePropertiesOption;
  if (flags.testFlag(RegexFlag::IgnoreCase)) opts |= QRegularExpression::CaseInsensitiveOption;
  if (flags.testFlag(RegexFlag::DotAll)) opts |= QRegularExpression::DotMatchesEverythingOption;
  if (flags.testFlag(RegexFlag::Multiline)) opts |= QRegularExpression::MultilineOption;
  if (flags.testFlag(RegexFlag::Verbose)) opts |= QRegularExpression::ExtendedPatternSyntaxOption;
  QRegularExpression re(translate_python_pattern(pattern), opts);
  if (!re.isValid()) {
    spdlog::error("invalid regular expression {}: {}", to_utf8(pattern), to_utf8(re.errorString()));
  } else {
    re.optimize();
  }
  return re;
}

namespace {

std::mutex g_failure_mutex;
RegexFailureNotice g_failure_notice;
// One counter per thread needs no lock, and a reader comparing it before and after its own
// searches is not disturbed by failures on other threads.
thread_local std::uint64_t t_failures = 0;

// True when the engine answered (match or no match), false when it gave up.
bool engine_answered(const QRegularExpressionMatch& m, const QRegularExpression& re) {
  // An invalid expression also gives an invalid match, but that is no engine failure: make_regex
  // logged it once when compiling, so it counts as answered here and is not reported again at
  // every search.
  return m.isValid() || !re.isValid();
}

}  // namespace

void install_regex_failure_notice(RegexFailureNotice notice) {
  std::lock_guard lock(g_failure_mutex);
  g_failure_notice = std::move(notice);
}

std::uint64_t regex_failures_on_this_thread() { return t_failures; }

void report_regex_failure(const QRegularExpression& re, qsizetype text_size, QStringView what) {
  ++t_failures;
  const QString described = what.isEmpty() ? QStringLiteral("a text") : what.toString();
  RegexFailureNotice notice;
  {
    // The notice is copied under the lock and called after it is released, so a slow notice holds
    // up no other thread and one that installs another notice does not deadlock on this mutex.
    std::lock_guard lock(g_failure_mutex);
    notice = g_failure_notice;
  }
  spdlog::warn("[regex] The search in {} ({} characters) could not finish; treated as no result. Pattern: {}",
               to_utf8(described), text_size, to_utf8(masked_left(re.pattern(), 200)));
  if (notice) {
    notice(QStringLiteral("⚠️ Could not finish searching %1 (%2 characters): the text is too large or too "
                          "complex for the check, so its result was left out. Details are in the log.")
               .arg(described)
               .arg(text_size));
  }
}

QRegularExpressionMatch re_search(const QRegularExpression& re, const QString& text, qsizetype offset,
                                  QStringView what) {
  auto m = re.match(text, static_cast<int>(offset));
  if (!engine_answered(m, re)) report_regex_failure(re, text.size(), what);
  return m;
}

std::optional<QRegularExpressionMatch> re_search_checked(const QRegularExpression& re, const QString& text,
                                                         QStringView what, qsizetype offset) {
  auto m = re.match(text, static_cast<int>(offset));
  if (engine_answered(m, re)) return m;
  report_regex_failure(re, text.size(), what);
  return std::nullopt;
}

QRegularExpressionMatch re_match(const QRegularExpression& re, const QString& text, qsizetype offset,
                                 QStringView what) {
  auto m = re.match(text, static_cast<int>(offset), QRegularExpression::NormalMatch,
                    QRegularExpression::AnchoredMatchOption);
  if (!engine_answered(m, re)) report_regex_failure(re, text.size(), what);
  return m;
}

bool re_fullmatch(const QRegularExpression& re, const QString& text, QStringView what) {
  // The anchors are part of the pattern, so the engine tries further alternatives until one covers
  // the text: a|ab fully matches "ab", where a plain search would stop at "a". This compiles a new
  // expression on every call. A failure is reported with `re`, so the log shows the pattern
  // without the added anchors.
  const QRegularExpression anchored(QRegularExpression::anchoredPattern(re.pattern()), re.patternOptions());
  const auto m = anchored.match(text);
  if (!engine_answered(m, anchored)) report_regex_failure(re, text.size(), what);
  return m.hasMatch();
}

RegexMatches re_find_all(const QRegularExpression& re, const QString& text, QStringView what, qsizetype offset) {
  RegexMatches out;
  auto it = re.globalMatch(text, static_cast<int>(offset));
  while (it.hasNext()) out.matches.push_back(it.next());
  // The iterator stops at a failed attempt as it does at the end.
  if (!it.isValid() && re.isValid()) {
    out.failed = true;
    report_regex_failure(re, text.size(), what);
  }
  return out;
}

std::optional<QString> re_sub_checked(const QRegularExpression& re, const QString& text, const QString& replacement,
                                      QStringView what) {
  const RegexMatches found = re_find_all(re, text, what);
  // The matches found before a failure are not used: replacing only those would give a
  // half-changed text that looks finished.
  if (found.failed) return std::nullopt;
  if (found.matches.empty()) return text;
  QString out;
  out.reserve(text.size());
  qsizetype last = 0;
  for (const auto& m : found.matches) {
    // Copies the text between the previous match and this one. With \d+ and "#", "a1b22c" gives
    // "a", "#", "b", "#", and the tail after the loop adds "c". An empty match copies up to its
    // position and inserts the replacement there, removing nothing.
    out.append(QStringView(text).mid(last, m.capturedStart() - last));
    out.append(replacement);
    last = m.capturedEnd();
  }
  out.append(QStringView(text).mid(last));
  return out;
}

QString re_sub_literal(const QRegularExpression& re, const QString& text, const QString& replacement,
                       QStringView what) {
  // A caller cannot tell a failure from a text without matches by this result; re_sub_checked
  // keeps the two apart.
  return re_sub_checked(re, text, replacement, what).value_or(text);
}

QStringList re_findall(const QRegularExpression& re, const QString& text, QStringView what) {
  const RegexMatches found = re_find_all(re, text, what);
  QStringList out;
  if (found.failed) return out;
  for (const auto& m : found.matches) out.append(m.captured(0));
  return out;
}

}  // namespace zelo::common
