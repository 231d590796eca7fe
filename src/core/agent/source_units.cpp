/*
 * Scans text by index to find the ranges an edit replaces, and holds the small text rules used
 * around that. brace_block_end leans on skip_comment_or_string to step over braces that are not
 * structure, and element_range builds its nesting count on next_named_tag. replace_range then
 * splices the new text in. No state is kept between calls, so an offset is meaningful only for the
 * text it was computed on.
 */
#include "core/agent/source_units.h"

#include "core/common/text_utils.h"

namespace zelo::agent {

namespace {

bool is_ascii_letter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_ascii_digit(QChar c) { return c >= u'0' && c <= u'9'; }

// A word character as the regular expressions of this code see one (\w with
// Unicode properties), for the boundary after a tag name.
bool is_word_char(QChar c) { return c == u'_' || c.isLetterOrNumber() || c.isMark(); }

}  // namespace

QString lower_suffix(const QString& filename) { return common::py_lower(common::py_path_suffix(filename)); }

bool is_space(QChar c) { return common::py_isspace(c.unicode()); }

// Empty text counts as blank, because the loop finds nothing to object to.
bool is_blank(const QString& text) {
  for (QChar c : text) {
    if (!is_space(c)) return false;
  }
  return true;
}

QString with_final_newline(QString text) {
  if (!text.endsWith(u'\n')) text += u'\n';
  return text;
}

// The range must lie inside the text. "abcdef" with [2, 4) and "X" gives "abXef"; a range with
// equal ends inserts without removing.
QString replace_range(const QString& text, TextRange range, const QString& replacement) {
  QString out;
  out.reserve(text.size() - (range.end - range.begin) + replacement.size());
  out += QStringView(text).left(range.begin);
  out += replacement;
  out += QStringView(text).mid(range.end);
  return out;
}

QString collapse_whitespace(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool in_space = false;
  for (QChar c : text) {
    if (is_space(c)) {
      if (!in_space) out += u' ';
      in_space = true;
    } else {
      out += c;
      in_space = false;
    }
  }
  return out;
}

// `at` must be a valid index, since text[at] is read unchecked.
std::optional<int> skip_comment_or_string(const QString& text, int at, BraceSyntax syntax) {
  const QChar c = text[at];
  const QChar next = at + 1 < text.size() ? text[at + 1] : QChar();
  if (c == u'/' && next == u'*') {
    const int close = text.indexOf(u"*/", at + 2);
    return close < 0 ? text.size() : close + 2;
  }
  if (syntax == BraceSyntax::Script && c == u'/' && next == u'/') {
    const int nl = text.indexOf(u'\n', at);
    return nl < 0 ? text.size() : nl;
  }
  const bool multiline = syntax == BraceSyntax::Script && c == u'`';
  if (c != u'"' && c != u'\'' && !multiline) return std::nullopt;
  for (int i = at + 1; i < text.size(); ++i) {
    // The character after a backslash is jumped over, so an escaped quote does not close the text
    // and an escaped line feed does not end the search.
    if (text[i] == u'\\') {
      ++i;
    } else if (text[i] == c) {
      return i + 1;
    } else if (text[i] == u'\n' && !multiline) {
      break;
    }
  }
  return std::nullopt;  // never closed: an ordinary character
}

// For "{a{}b}" with open 0 the depth goes 1, 2, 1, 0 and the answer is 6.
std::optional<int> brace_block_end(const QString& text, int open, BraceSyntax syntax) {
  if (open < 0 || open >= text.size() || text[open] != u'{') return std::nullopt;
  int depth = 0;
  for (int i = open; i < text.size(); ++i) {
    if (const auto skipped = skip_comment_or_string(text, i, syntax)) {
      // One less than the end, because the loop's ++i adds it back.
      i = *skipped - 1;
      continue;
    }
    const QChar c = text[i];
    if (c == u'{') {
      ++depth;
    } else if (c == u'}') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// The walk runs backwards, so the last break recorded is the earliest one. In "a;\n\n  b" with
// word 6 it stops at index 2 and answers 3, which takes in the blank line and the indentation.
// With other text before it on the same line, the unit starts at `word` itself.
int unit_start_before(const QString& text, int word) {
  int first_break = -1;
  int i = word;
  while (i > 0 && is_space(text[i - 1])) {
    --i;
    if (text[i] == u'\n') first_break = i;
  }
  if (i == 0) return 0;
  return first_break < 0 ? word : first_break + 1;
}

bool starts_line(const QString& text, int index) {
  for (int i = index; i > 0; --i) {
    const QChar c = text[i - 1];
    if (c == u'\n') return true;
    if (c != u' ' && c != u'\t') return false;
  }
  return true;
}

// A closing tag gives an empty name, as "/" is not a letter.
QString tag_name_at(const QString& text, int lt) {
  int i = lt + 1;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i >= text.size() || !is_ascii_letter(text[i])) return {};
  const int begin = i;
  while (i < text.size() &&
         (is_ascii_letter(text[i]) || is_ascii_digit(text[i]) || text[i] == u':' || text[i] == u'-')) {
    ++i;
  }
  return text.mid(begin, i - begin);
}

std::optional<TagHit> next_named_tag(const QString& text, int from, QStringView name) {
  if (name.isEmpty()) return std::nullopt;
  for (int lt = text.indexOf(u'<', from); lt >= 0; lt = text.indexOf(u'<', lt + 1)) {
    int i = lt + 1;
    const bool closing = i < text.size() && text[i] == u'/';
    if (closing) ++i;
    // A later "<" would leave even less room for the name, so the search can end here.
    if (i + name.size() > text.size()) return std::nullopt;
    if (QStringView(text).mid(i, name.size()).compare(name, Qt::CaseInsensitive) != 0) continue;
    const int after = i + name.size();
    if (after < text.size() && is_word_char(text[after])) continue;
    const int gt = text.indexOf(u'>', after);
    if (gt < 0) return std::nullopt;  // no tag closes from here on
    return TagHit{{lt, gt + 1}, closing};
  }
  return std::nullopt;
}

std::optional<TextRange> element_range(const QString& text, int from, QStringView name) {
  int begin = -1;
  int depth = 0;
  for (auto hit = next_named_tag(text, from, name); hit; hit = next_named_tag(text, hit->range.end, name)) {
    if (!hit->closing) {
      if (begin < 0) begin = hit->range.begin;
      // Closing tags before the first opening one are ignored. In "</p><p><p></p></p>" the range
      // starts at 4, the depth goes 1, 2, 1, 0, and the end is 18.
      ++depth;
    } else if (begin >= 0) {
      if (--depth == 0) return TextRange{begin, hit->range.end};
    }
  }
  return std::nullopt;
}

}  // namespace zelo::agent
