#include "core/assist/quality/script_source.h"

#include <QStringList>
#include <algorithm>
#include <vector>

namespace zelo::assist::quality {

namespace {

bool is_name_char(QChar c) { return c == u'_' || c == u'$' || c.isLetterOrNumber(); }

// Whether a "/" after this token starts a regular-expression literal rather
// than a division.
bool regex_may_follow(QChar last, const QString& last_word) {
  static const QStringList keywords{"return", "typeof", "instanceof", "in",   "of",    "new",  "delete",
                                    "void",   "throw",  "case",       "do",   "else",  "yield", "await"};
  if (last.isNull()) return true;
  if (!last_word.isEmpty()) return keywords.contains(last_word);
  return !(last == u')' || last == u']' || last == u'\'' || last == u'"' || last == u'`' || last == u'/');
}

QString blank_literals(const QString& text) {
  QString out = text;
  const int n = text.size();
  // -1: inside a template's text; k >= 0: inside a "${" part with k braces
  // open. Inside a template everything is blanked but its outer quotes.
  std::vector<int> templates;
  QChar last;
  QString last_word;
  auto blank = [&](int i) {
    if (i < n && out[i] != u'\n') out[i] = u' ';
  };
  int i = 0;
  while (i < n) {
    const QChar c = text[i];
    if (!templates.empty() && templates.back() < 0) {
      if (c == u'\\') {
        blank(i);
        blank(i + 1);
        i += 2;
      } else if (c == u'`') {
        templates.pop_back();
        if (!templates.empty()) blank(i);
        last = c;
        last_word.clear();
        ++i;
      } else if (c == u'$' && i + 1 < n && text[i + 1] == u'{') {
        templates.push_back(0);
        blank(i);
        blank(i + 1);
        i += 2;
      } else {
        blank(i);
        ++i;
      }
      continue;
    }
    const bool nested = !templates.empty();
    const QChar next = i + 1 < n ? text[i + 1] : QChar();
    if (c == u'/' && next == u'/') {
      while (i < n && text[i] != u'\n') blank(i++);
      continue;
    }
    if (c == u'/' && next == u'*') {
      const int close = text.indexOf(QLatin1String("*/"), i + 2);
      const int end = close < 0 ? n : close + 2;
      while (i < end) blank(i++);
      continue;
    }
    if (c == u'\'' || c == u'"') {
      int j = i + 1;
      while (j < n && text[j] != c && text[j] != u'\n') j += text[j] == u'\\' ? 2 : 1;
      j = std::min(j, n);
      const bool closed = j < n && text[j] == c;
      if (nested) blank(i);
      for (int k = i + 1; k < j; ++k) blank(k);
      if (closed && nested) blank(j);
      i = closed ? j + 1 : j;
      last = c;
      last_word.clear();
      continue;
    }
    if (c == u'`') {
      if (nested) blank(i);
      templates.push_back(-1);
      ++i;
      continue;
    }
    if (c == u'/' && regex_may_follow(last, last_word)) {
      int j = i + 1;
      bool in_class = false;
      bool closed = false;
      while (j < n && text[j] != u'\n') {
        if (text[j] == u'\\') {
          j += 2;
          continue;
        }
        if (text[j] == u'[') {
          in_class = true;
        } else if (text[j] == u']') {
          in_class = false;
        } else if (text[j] == u'/' && !in_class) {
          closed = true;
          break;
        }
        ++j;
      }
      if (closed) {
        if (nested) {
          blank(i);
          blank(j);
        }
        for (int k = i + 1; k < j; ++k) blank(k);
        i = j + 1;
        while (i < n && is_name_char(text[i])) {  // flags
          if (nested) blank(i);
          ++i;
        }
        last = u'/';
        last_word.clear();
        continue;
      }
    }
    if (nested) {
      if (c == u'{') {
        ++templates.back();
      } else if (c == u'}') {
        if (templates.back() == 0) {
          templates.pop_back();
          blank(i);
          ++i;
          continue;
        }
        --templates.back();
      }
    }
    if (is_name_char(c)) {
      int j = i;
      while (j < n && is_name_char(text[j])) {
        if (nested) blank(j);
        ++j;
      }
      last_word = text.mid(i, j - i);
      last = text[j - 1];
      i = j;
      continue;
    }
    if (!c.isSpace()) {
      last = c;
      last_word.clear();
    }
    if (nested) blank(i);
    ++i;
  }
  return out;
}

}  // namespace

ScriptSource::ScriptSource(const QString& text) : code_(blank_literals(text)) {}

int ScriptSource::previous_significant(int at) const {
  int i = std::min(at, code_.size()) - 1;
  while (i >= 0 && code_[i].isSpace()) --i;
  return i;
}

QString ScriptSource::word_ending_at(int end) const {
  int start = end;
  while (start >= 0 && is_name_char(code_[start])) --start;
  return code_.mid(start + 1, end - start);
}

bool ScriptSource::line_break_between(int from, int to) const {
  return QStringView(code_).mid(from, to - from).contains(u'\n');
}

int ScriptSource::matching_bracket(int at) const {
  static const QString brackets = QStringLiteral("{}()[]");
  const int kind = static_cast<int>(brackets.indexOf(code_[at]));
  if (kind < 0) return -1;
  const QChar self = brackets[kind];
  const QChar other = brackets[kind ^ 1];
  const int step = kind % 2 == 0 ? 1 : -1;
  int depth = 0;
  for (int i = at; i >= 0 && i < code_.size(); i += step) {
    if (code_[i] == self) {
      ++depth;
    } else if (code_[i] == other && --depth == 0) {
      return i;
    }
  }
  return -1;
}

bool ScriptSource::starts_statement(int keyword) const {
  // Words after which `function` begins an expression, a labelled or
  // single-statement body, or a declaration that is not a plain one.
  static const QStringList not_before{"async", "default", "else",  "do",    "return", "typeof", "void",   "delete",
                                      "new",   "in",      "of",    "case",  "yield",  "await",  "throw",  "extends",
                                      "instanceof"};
  int p = previous_significant(keyword);
  int after = keyword;
  if (p >= 0 && is_name_char(code_[p]) && word_ending_at(p) == QLatin1String("export")) {
    after = p - 5;
    p = previous_significant(after);
  }
  if (p < 0) return true;
  const QChar c = code_[p];
  if (c == u';' || c == u'{' || c == u'}') return true;
  if (is_name_char(c)) {
    // A statement that ended on an earlier line without a semicolon.
    return !not_before.contains(word_ending_at(p)) && line_break_between(p, after);
  }
  if (c == u']' || c == u'\'' || c == u'"' || c == u'`') return line_break_between(p, after);
  return false;
}

bool ScriptSource::in_function_scope(int keyword) const {
  int open = -1;
  int depth = 0;
  for (int i = keyword - 1; i >= 0 && open < 0; --i) {
    if (code_[i] == u'}') {
      ++depth;
    } else if (code_[i] == u'{') {
      if (depth == 0) open = i;
      else --depth;
    }
  }
  if (open < 0) return true;  // the top of the file
  const int p = previous_significant(open);
  if (p < 1) return false;
  if (code_[p] == u'>' && code_[p - 1] == u'=') return true;  // an arrow function's body
  if (code_[p] != u')') return false;                         // a block, an object, a class
  const int paren = matching_bracket(p);
  if (paren < 0) return false;
  const int q = previous_significant(paren);
  if (q < 0 || !is_name_char(code_[q])) return false;
  static const QStringList controls{"if", "for", "while", "switch", "catch", "with"};
  return !controls.contains(word_ending_at(q));
}

bool ScriptSource::arrow_rewrite_keeps_meaning(int keyword, const QString& name, int body_open) const {
  const int n = code_.size();
  if (keyword < 0 || keyword + 8 > n || QStringView(code_).mid(keyword, 8) != QLatin1String("function")) return false;
  if (body_open <= keyword || body_open >= n || code_[body_open] != u'{' || name.isEmpty()) return false;
  if (!starts_statement(keyword) || !in_function_scope(keyword)) return false;
  const int body_close = matching_bracket(body_open);
  if (body_close < 0) return false;

  // What an arrow function would take from outside.
  for (int i = body_open; i < body_close;) {
    if (!is_name_char(code_[i])) {
      ++i;
      continue;
    }
    int j = i;
    while (j < body_close && is_name_char(code_[j])) ++j;
    const QStringView word = QStringView(code_).mid(i, j - i);
    const int before = previous_significant(i);
    const bool property = before >= 0 && code_[before] == u'.';
    if (!property && (word == QLatin1String("this") || word == QLatin1String("arguments") ||
                      word == QLatin1String("super"))) {
      return false;
    }
    if (!property && word == QLatin1String("new")) {
      int k = j;
      while (k < body_close && code_[k].isSpace()) ++k;
      if (k < body_close && code_[k] == u'.') return false;  // new.target
    }
    i = j;
  }

  // Every other use of the name.
  const int declared = code_.indexOf(name, keyword + 8);
  for (int at = code_.indexOf(name); at >= 0; at = code_.indexOf(name, at + 1)) {
    const int end = at + name.size();
    if ((at > 0 && is_name_char(code_[at - 1])) || (end < n && is_name_char(code_[end]))) continue;
    if (at == declared) continue;
    const int before = previous_significant(at);
    if (before >= 0 && code_[before] == u'.' && !(before > 0 && code_[before - 1] == u'.')) continue;  // a property
    if (at < keyword) return false;  // used above its declaration
    if (before >= 0 && is_name_char(code_[before]) && word_ending_at(before) == QLatin1String("new")) return false;
    if (before >= 1 && (QStringView(code_).mid(before - 1, 2) == QLatin1String("++") ||
                        QStringView(code_).mid(before - 1, 2) == QLatin1String("--"))) {
      return false;
    }
    int k = end;
    while (k < n && code_[k].isSpace()) ++k;
    const QStringView rest = QStringView(code_).mid(k, 12);
    if (rest.startsWith(QLatin1String("++")) || rest.startsWith(QLatin1String("--"))) return false;
    if (rest.startsWith(u'.')) {
      int m = k + 1;
      while (m < n && code_[m].isSpace()) ++m;
      if (QStringView(code_).mid(m, 9) == QLatin1String("prototype")) return false;
      continue;
    }
    // An assignment: "=", but not "==" or "=>"; or an operator and "=".
    int eq = k;
    while (eq < n && eq - k < 4 && QStringLiteral("+-*/%&|^<>?").contains(code_[eq])) ++eq;
    if (eq < n && code_[eq] == u'=' && !(eq + 1 < n && (code_[eq + 1] == u'=' || code_[eq + 1] == u'>'))) {
      // "<=" and ">=" compare; "<<=" and ">>=" assign.
      const QStringView op = QStringView(code_).mid(k, eq - k);
      if (op != QLatin1String("<") && op != QLatin1String(">") && op != QLatin1String("!")) return false;
    }
  }
  return true;
}

}  // namespace zelo::assist::quality
