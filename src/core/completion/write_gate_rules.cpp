/*
 * Decides from text alone whether a web page source looks cut off and which PHP helper calls have
 * no known definition. The cut-off test runs on the raw content and returns the first refusal that
 * applies. The PHP checks first gather the code blocks; definitions are read from them as they
 * are, while calls are read only after comments and literals have been blanked. Function names are
 * compared in lower case, but calls keep their spelling because the helper test depends on it. The
 * only shared state is constant tables and compiled patterns, built on first use.
 */
#include "core/completion/write_gate_rules.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::completion {

namespace {

// ASCII letters, underscore and hyphen only. Digits do not count, so a text ending in "h1:" is not
// taken for an open declaration.
bool is_rule_word_char(QChar c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'-';
}

bool ends_with_open_declaration(const QString& text) {
  // "[A-Za-z_-]+\s*:\s*$" on text without trailing white space.
  if (!text.endsWith(u':')) return false;
  // Starts just before the colon and steps back over white space. For "color :" it goes from index
  // 5 to the "r" at 4 and answers true; for a lone ":" it starts at -1 and answers false.
  qsizetype i = text.size() - 2;
  while (i >= 0 && text.at(i).isSpace()) --i;
  return i >= 0 && is_rule_word_char(text.at(i));
}

bool ends_with_open_tag(const QString& text) {
  // A "<" followed, up to the end, by at most 200 characters none of which
  // is ">" or a line break.
  const qsizetype stop = std::max<qsizetype>(0, text.size() - 201);
  // The window is 201 long because it includes the "<" itself. With 300 characters, stop is 99,
  // and a "<" there has exactly 200 after it. The bound also keeps the scan short on a huge last
  // line.
  for (qsizetype i = text.size() - 1; i >= stop; --i) {
    const QChar c = text.at(i);
    if (c == u'<') return true;
    if (c == u'>' || c == u'\n') return false;
  }
  return false;
}

// Blanks to one space every span that starts with `opener` and ends where
// `span_end` says (the index after the span), or stops at the first opener
// whose span has no end (-1).
template <class SpanEnd>
QString blank_spans(const QString& text, QLatin1String opener, SpanEnd span_end) {
  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  for (;;) {
    const qsizetype open = text.indexOf(opener, pos);
    if (open < 0) break;
    const qsizetype end = span_end(open);
    // Leaving here keeps the opener and all that follows, since the append after the loop copies
    // from pos.
    if (end < 0) break;
    out.append(QStringView(text).mid(pos, open - pos));
    out.append(u' ');
    pos = end;
  }
  out.append(QStringView(text).mid(pos));
  return out;
}

// Every closed "/*...*/". An unclosed opener has no closer after it, so no
// later opener has one either.
QString strip_block_comments(const QString& text) {
  return blank_spans(text, QLatin1String("/*"), [&](qsizetype open) {
    const qsizetype close = text.indexOf(QLatin1String("*/"), open + 2);
    return close < 0 ? close : close + 2;
  });
}

// Every `marker` and the rest of its line.
QString strip_line_comments(const QString& text, QLatin1String marker) {
  return blank_spans(text, marker, [&](qsizetype open) {
    const qsizetype end = text.indexOf(u'\n', open);
    // The span stops before the line break, so the break stays in the text and lines do not run
    // together.
    return end < 0 ? text.size() : end;
  });
}

// Empties every literal quoted with `quote` (backslash escapes inside, an
// escape never taking a line break). A literal that does not close leaves
// its quote as it is; every quote it passed over was escaped and would not
// close either, so the scan goes on after the point where it failed.
QString strip_literals(const QString& text, QChar quote) {
  QString out;
  out.reserve(text.size());
  qsizetype pos = 0;
  // End of the input already dealt with in the output. It lags behind pos after an unclosed
  // literal, so the text passed over is still copied by a later append.
  qsizetype copied = 0;
  const qsizetype n = text.size();
  while (pos < n) {
    const qsizetype open = text.indexOf(quote, pos);
    if (open < 0) break;
    qsizetype i = open + 1;
    bool closed = false;
    while (i < n) {
      const QChar c = text.at(i);
      if (c == quote) {
        closed = true;
        break;
      }
      if (c == u'\\') {
        // Skips the escaped character, so an escaped quote does not close the literal. A backslash
        // before a line break or at the end of the text leaves the literal unclosed.
        if (i + 1 < n && text.at(i + 1) != u'\n') {
          i += 2;
          continue;
        }
        break;
      }
      ++i;
    }
    if (closed) {
      // For a"b\"c"d the opener is at 1 and the closer at 6: "a" and two quotes are written, then
      // copying resumes at "d", giving a""d.
      out.append(QStringView(text).mid(copied, open - copied));
      out.append(quote);
      out.append(quote);
      copied = i + 1;
      pos = i + 1;
    } else {
      pos = std::max(open + 1, i + 1);
    }
  }
  out.append(QStringView(text).mid(copied));
  return out;
}

// The line break between blocks ends a line comment left open at the end of one block, which would
// otherwise blank the start of the next.
QString php_text(const QString& content) { return _extract_php_code_blocks(content).join(u'\n'); }

// Words that can stand before a parenthesis, as in "if (", and so match the call pattern without
// being project functions. Look them up in lower case.
const std::set<QString>& php_language_words() {
  static const std::set<QString> words = {
      "fn",     "if",     "die",     "for",     "new",      "case",    "echo",         "else",        "exit",
      "list",   "array",  "clone",   "empty",   "isset",    "match",   "print",        "unset",       "while",
      "elseif", "return", "switch",  "foreach", "include",  "require", "function",     "include_once", "require_once"};
  return words;
}

}  // namespace

const QStringList& web_page_extensions() {
  static const QStringList extensions = {".html", ".htm", ".php", ".jsp",   ".asp",
                                         ".aspx", ".jsx", ".tsx", ".vue", ".svelte"};
  return extensions;
}

// The caller must pass the path already lower-cased; "INDEX.HTML" would not match.
bool has_web_page_extension(const QString& lowered_path) {
  return std::any_of(web_page_extensions().begin(), web_page_extensions().end(),
                     [&](const QString& ext) { return lowered_path.endsWith(ext); });
}

QString _should_block_partial_web_recovery(const QString& file_path, const QString& content) {
  const QString path = common::py_lower(common::py_strip(file_path));
  if (path.isEmpty() || common::py_strip(content).isEmpty()) return {};
  if (!has_web_page_extension(path)) return {};
  const QString lowered = content.toLower();
  // Tests presence, not balance: one closing tag anywhere satisfies the check. The opener has no
  // ">" so that tags with attributes match too.
  if (lowered.contains(QLatin1String("<style")) && !lowered.contains(QLatin1String("</style>"))) {
    return QStringLiteral("Partial web recovery blocked: <style> block is incomplete");
  }
  if (lowered.contains(QLatin1String("<script")) && !lowered.contains(QLatin1String("</script>"))) {
    return QStringLiteral("Partial web recovery blocked: <script> block is incomplete");
  }
  // Asked only of .html and .htm, as other sources may hold just part of a document. Either
  // closing tag is enough to pass.
  if ((path.endsWith(QLatin1String(".html")) || path.endsWith(QLatin1String(".htm"))) &&
      lowered.contains(QLatin1String("<html")) && !lowered.contains(QLatin1String("</html>")) &&
      !lowered.contains(QLatin1String("</body>"))) {
    return QStringLiteral("Partial web recovery blocked: HTML document shell is incomplete");
  }
  // Both tail tests look at the very last characters, so trailing white space has to go first.
  const QString tail = common::py_rstrip(content);
  if (ends_with_open_declaration(tail)) {
    return QStringLiteral("Partial web recovery blocked: content ends mid-rule or mid-declaration");
  }
  if (ends_with_open_tag(tail)) return QStringLiteral("Partial web recovery blocked: content ends with an open tag");
  return {};
}

QStringList _extract_php_code_blocks(const QString& content) {
  QStringList blocks;
  qsizetype pos = 0;
  for (;;) {
    const qsizetype open = content.indexOf(QLatin1String("<?php"), pos, Qt::CaseInsensitive);
    if (open < 0) break;
    // Skips the five characters of "<?php", so the tag is not part of the block.
    const qsizetype start = open + 5;
    const qsizetype close = content.indexOf(QLatin1String("?>"), start);
    if (close >= 0) {
      blocks << content.mid(start, close - start);
      pos = close + 2;
      continue;
    }
    // Up to the end; a final line break is not part of the block.
    qsizetype end = content.size();
    // Drops one line break at most: "<?php\nfoo();\n" yields "\nfoo();".
    if (end > start && content.at(end - 1) == u'\n') --end;
    blocks << content.mid(start, end - start);
    break;
  }
  // Reached with no blocks only when "<?php" does not occur; the block is then the whole content,
  // markup included.
  if (blocks.isEmpty() && content.contains(QLatin1String("<?="))) blocks << content;
  return blocks;
}

std::set<QString> _extract_php_function_names(const QString& content) {
  std::set<QString> names;
  static const QRegularExpression re =
      common::make_regex(QStringLiteral(R"(\bfunction\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()"), common::RegexFlag::IgnoreCase);
  const QString text = php_text(content);
  const common::RegexMatches found = common::re_find_all(re, text, u"PHP function definitions");
  // PHP function names ignore case, so lower-casing makes GetUser and getuser one name.
  for (const auto& m : found.matches) names.insert(common::py_lower(m.captured(1)));
  return names;
}

QStringList _get_duplicate_php_function_names(const QString& content) {
  const QString text = php_text(content);
  if (common::py_strip(text).isEmpty()) return {};
  static const QRegularExpression re =
      common::make_regex(QStringLiteral(R"(\bfunction\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()"), common::RegexFlag::IgnoreCase);
  // Counts by lower-cased name, so definitions that differ only in case are duplicates. The
  // pattern above matches the one in _extract_php_function_names; change both together.
  std::map<QString, int> counts;
  for (const auto& m : common::re_find_all(re, text, u"PHP function definitions").matches) {
    ++counts[common::py_lower(m.captured(1))];
  }
  QStringList duplicates;
  for (const auto& [name, count] : counts) {
    if (count > 1) duplicates << name;
  }
  return duplicates;  // std::map order: ascending
}

QString _strip_php_comments_and_strings(const QString& content) {
  // Comments go before literals so that the apostrophe of a "don't" in a comment cannot open a
  // literal and swallow the code after it.
  QString text = strip_block_comments(content);
  text = strip_line_comments(text, QLatin1String("//"));
  text = strip_line_comments(text, QLatin1String("#"));
  // Double quotes go first: "it's" is emptied before the single-quote scan could start at its
  // apostrophe.
  text = strip_literals(text, u'"');
  return strip_literals(text, u'\'');
}

bool _is_likely_project_php_helper(const QString& name) {
  if (name.isEmpty()) return false;
  static const QStringList prefixes = {"get",    "find",  "create",   "update", "add",      "show",
                                       "read",   "write", "login",    "logout", "register", "init",
                                       "increment", "format", "redirect", "authenticate"};
  const QString lowered = common::py_lower(name);
  for (const QString& prefix : prefixes) {
    if (lowered == prefix) return false;
    // Reads the lowered name, so Get_user passes, while the camel-case test below reads the name
    // as written. "getaway" fails both, because the letter after "get" is not upper-case.
    if (lowered.startsWith(prefix + u'_')) return true;
    if (name.startsWith(prefix) && name.size() > prefix.size() && name.at(prefix.size()).isUpper()) return true;
  }
  return false;
}

std::set<QString> _extract_php_called_functions(const QString& content) {
  const QString text = php_text(content);
  if (common::py_strip(text).isEmpty()) return {};
  // The lookbehinds reject definitions, method calls and static calls. The word boundary keeps a
  // rejected name from matching further in: for "->get_user(" the search cannot restart at
  // "et_user".
  static const QRegularExpression re = common::make_regex(
      QStringLiteral(R"((?<!function\s)(?<!->)(?<!::)\b([A-Za-z_][A-Za-z0-9_]*)\s*\()"), common::RegexFlag::IgnoreCase);
  std::set<QString> names;
  const QString stripped = _strip_php_comments_and_strings(text);
  for (const auto& m : common::re_find_all(re, stripped, u"PHP function calls").matches) {
    const QString name = m.captured(1);
    // Compared in lower case but stored as written, since _is_likely_project_php_helper needs the
    // capitals.
    if (!php_language_words().count(common::py_lower(name))) names.insert(name);
  }
  return names;
}

QStringList unknown_php_helper_calls(const QString& content, const std::set<QString>& known_lowered) {
  std::set<QString> known = _extract_php_function_names(content);
  // These names are added unchanged and looked up by lower-cased call, so an entry with a capital
  // would never match.
  known.insert(known_lowered.begin(), known_lowered.end());
  std::vector<std::pair<QString, QString>> calls;  // (lowered, as written)
  for (const QString& name : _extract_php_called_functions(content)) calls.emplace_back(common::py_lower(name), name);
  // Spellings that differ only in case have equal keys; the stable sort keeps them in the order of
  // the set, and each is reported.
  std::stable_sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList unknown;
  for (const auto& [lowered, name] : calls) {
    if (_is_likely_project_php_helper(name) && !known.count(lowered)) unknown << name;
  }
  return unknown;
}

}  // namespace zelo::completion
