#include "core/common/regex_factory.h"

#include <spdlog/spdlog.h>

#include "core/common/text_utils.h"

namespace zelo::common {

QString translate_python_pattern(const QString& pattern) {
  QString out;
  out.reserve(pattern.size());
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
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

QRegularExpressionMatch re_search(const QRegularExpression& re, const QString& text, qsizetype offset) {
  return re.match(text, static_cast<int>(offset));
}

QRegularExpressionMatch re_match(const QRegularExpression& re, const QString& text, qsizetype offset) {
  return re.match(text, static_cast<int>(offset), QRegularExpression::NormalMatch,
                  QRegularExpression::AnchoredMatchOption);
}

bool re_fullmatch(const QRegularExpression& re, const QString& text) {
  const QRegularExpression anchored(QRegularExpression::anchoredPattern(re.pattern()), re.patternOptions());
  return anchored.match(text).hasMatch();
}

QString re_sub_literal(const QRegularExpression& re, const QString& text, const QString& replacement) {
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    out.append(text.mid(last, m.capturedStart() - last));
    out.append(replacement);
    last = m.capturedEnd();
  }
  out.append(text.mid(last));
  return out;
}

QStringList re_findall(const QRegularExpression& re, const QString& text) {
  QStringList out;
  auto it = re.globalMatch(text);
  while (it.hasNext()) out.append(it.next().captured(0));
  return out;
}

}  // namespace zelo::common
