#include "core/assist/quality/script_source.h"

#include <QStringList>
#include <algorithm>
#include <optional>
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

// Also gives the spans [start, end) of the code inside template literals'
// "${...}" parts, which the result blanks with the literal around them.
QString blank_literals(const QString& text, std::vector<std::pair<int, int>>& substitutions) {
  QString out = text;
  std::vector<int> substitution_starts;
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
        substitution_starts.push_back(i + 2);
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
          substitutions.emplace_back(substitution_starts.back(), i);
          substitution_starts.pop_back();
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
  // A template left open runs to the end of the text.
  for (const int start : substitution_starts) substitutions.emplace_back(start, n);
  return out;
}

}  // namespace

ScriptSource::ScriptSource(const QString& text)
    : text_(text), code_(blank_literals(text, substitutions_)), enclosing_(static_cast<size_t>(code_.size()), -1) {
  std::vector<int> open;
  for (int i = 0; i < code_.size(); ++i) {
    const QChar c = code_[i];
    if (!open.empty() && ((c == u')' && code_[open.back()] == u'(') || (c == u']' && code_[open.back()] == u'[') ||
                          (c == u'}' && code_[open.back()] == u'{'))) {
      open.pop_back();
    }
    enclosing_[static_cast<size_t>(i)] = open.empty() ? -1 : open.back();
    if (c == u'(' || c == u'[' || c == u'{') open.push_back(i);
  }
  read_global_object_uses();
  read_text_code_uses();
}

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

int ScriptSource::next_significant(int at) const {
  int i = std::max(at, 0);
  while (i < code_.size() && code_[i].isSpace()) ++i;
  return i;
}

namespace {

// Words after which a bracket opens a literal (or a pattern), not a member
// access or a block.
bool is_expression_keyword(const QString& word) {
  static const QStringList words{"return", "typeof", "in",   "of",     "case",   "yield",      "await",
                                 "new",    "delete", "void", "throw",  "export", "instanceof", "default"};
  return words.contains(word);
}

bool is_declarer(const QString& word) {
  return word == QLatin1String("var") || word == QLatin1String("let") || word == QLatin1String("const");
}

}  // namespace

bool ScriptSource::opens_block(int open) const {
  const int before = previous_significant(open);
  if (before < 0) return true;
  const QChar prev = code_[before];
  if (is_name_char(prev)) {
    const QString word = word_ending_at(before);
    return !is_declarer(word) && !is_expression_keyword(word);  // else, do, try, a class's name
  }
  return prev == u')' || prev == u';' || prev == u'{' || prev == u'}' ||
         (prev == u'>' && before > 0 && code_[before - 1] == u'=');
}

bool ScriptSource::binds_names(int open) const {
  const int n = code_.size();
  const QChar kind = code_[open];
  const int close = matching_bracket(open);
  if (close < 0) return true;  // unbalanced: nothing can be told
  const int before = previous_significant(open);
  const QChar prev = before >= 0 ? code_[before] : QChar();
  const QString word = before >= 0 && is_name_char(prev) ? word_ending_at(before) : QString();
  const int after = next_significant(close + 1);
  const QChar next = after < n ? code_[after] : QChar();
  const bool arrow_after = next == u'=' && after + 1 < n && code_[after + 1] == u'>';
  if (kind == u'(') {
    // Parameters: of an arrow function, a catch clause, or a function or
    // method whose body follows (a control statement's condition is not).
    static const QStringList controls{"if", "for", "while", "switch", "with"};
    return arrow_after || word == QLatin1String("catch") || (next == u'{' && !controls.contains(word));
  }
  if (is_declarer(word)) return true;
  if (kind == u'{' && opens_block(open)) return false;
  if (kind == u'[' && (prev == u')' || prev == u']' || (!word.isEmpty() && !is_expression_keyword(word)))) {
    return false;  // a member access
  }
  // A literal, or a pattern when it is assigned to or is the variable of a
  // for…of / for…in.
  if (next == u'=' && !arrow_after && !(after + 1 < n && code_[after + 1] == u'=')) return true;
  return for_loop_variable(open, after);
}

bool ScriptSource::for_loop_variable(int start, int after) const {
  const int paren = previous_significant(start);
  if (paren < 0 || code_[paren] != u'(') return false;
  const int head = previous_significant(paren);
  if (head < 0 || !is_name_char(code_[head])) return false;
  const QString loop = word_ending_at(head);
  if (loop != QLatin1String("for") && loop != QLatin1String("await")) return false;
  const int n = code_.size();
  for (const QLatin1String keyword : {QLatin1String("of"), QLatin1String("in")}) {
    if (QStringView(code_).mid(after, 2) == keyword && (after + 2 >= n || !is_name_char(code_[after + 2]))) return true;
  }
  return false;
}

bool ScriptSource::use_refuses_rewrite(int at, int end) const {
  const int n = code_.size();
  const int before = previous_significant(at);
  const QChar prev = before >= 0 ? code_[before] : QChar();
  // A property of something else is not the name (the global object's
  // are looked at on their own).
  if (prev == u'.' && !(before > 0 && code_[before - 1] == u'.')) return false;
  // A second declaration, a constructor, a class's base, instanceof.
  static const QStringList refused_after{"new",      "extends", "instanceof", "var",    "let",
                                         "const",    "class",   "function",   "import", "as"};
  if (before >= 0 && is_name_char(prev) && refused_after.contains(word_ending_at(before))) return true;
  if (prev == u'*') {  // function* name
    const int star = previous_significant(before);
    if (star >= 0 && is_name_char(code_[star]) && word_ending_at(star) == QLatin1String("function")) return true;
  }
  if (before >= 1 && (QStringView(code_).mid(before - 1, 2) == QLatin1String("++") ||
                      QStringView(code_).mid(before - 1, 2) == QLatin1String("--"))) {
    return true;
  }
  const int k = next_significant(end);
  const QStringView rest = QStringView(code_).mid(k, 12);
  if (rest.startsWith(QLatin1String("++")) || rest.startsWith(QLatin1String("--"))) return true;
  if (rest.startsWith(QLatin1String("=>"))) return true;  // a parameter of its own
  if (rest.startsWith(u'.')) {
    const int m = next_significant(k + 1);
    return QStringView(code_).mid(m, 9) == QLatin1String("prototype") && (m + 9 >= n || !is_name_char(code_[m + 9]));
  }
  // An assignment: "=", but not "==" or "=>"; or an operator and "=".
  int eq = k;
  while (eq < n && eq - k < 4 && QStringLiteral("+-*/%&|^<>?").contains(code_[eq])) ++eq;
  if (eq < n && code_[eq] == u'=' && !(eq + 1 < n && (code_[eq + 1] == u'=' || code_[eq + 1] == u'>'))) {
    // "<=" and ">=" compare; "<<=" and ">>=" assign.
    const QStringView op = QStringView(code_).mid(k, eq - k);
    if (op != QLatin1String("<") && op != QLatin1String(">") && op != QLatin1String("!")) return true;
  }
  if (for_loop_variable(at, k)) return true;
  // The brackets around the use: a pattern or a parameter list binds it;
  // `new (name)` constructs it. A block or a body ends the search.
  for (int open = enclosing_[static_cast<size_t>(at)]; open >= 0; open = enclosing_[static_cast<size_t>(open)]) {
    if (binds_names(open)) return true;
    const int p = previous_significant(open);
    if (code_[open] == u'(' && p >= 0 && is_name_char(code_[p]) && word_ending_at(p) == QLatin1String("new")) return true;
    if (code_[open] == u'{' && opens_block(open)) break;
  }
  return false;
}

bool ScriptSource::opens_function_body(int open) const {
  const int before = previous_significant(open);
  if (before < 0) return false;
  if (code_[before] == u'>') return before > 0 && code_[before - 1] == u'=';  // () => {
  if (code_[before] != u')') return false;
  // "(...) {": a function's or method's parameters, unless a control
  // statement's condition.
  static const QStringList controls{"if", "for", "while", "switch", "catch", "with", "await"};
  const int paren = matching_bracket(before);
  if (paren < 0) return true;  // unbalanced: say the worst
  const int head = previous_significant(paren);
  return !(head >= 0 && is_name_char(code_[head]) && controls.contains(word_ending_at(head)));
}

bool ScriptSource::concise_arrow_before(int open, int at) const {
  // Back over this level's text to where its expression starts: the
  // bracket, or a ";", "," or "}" of the same level.
  for (int i = at - 1; i > open; --i) {
    if (enclosing_[static_cast<size_t>(i)] != open) continue;
    const QChar c = code_[i];
    if (c == u';' || c == u',' || c == u'}') return false;
    if (c == u'>' && i > 0 && code_[i - 1] == u'=') return true;
  }
  return false;
}

bool ScriptSource::inside_function(int at) const {
  int inner = at;
  for (int open = enclosing_[static_cast<size_t>(at)];; inner = open, open = enclosing_[static_cast<size_t>(open)]) {
    if (concise_arrow_before(open, inner)) return true;
    if (open < 0) return false;
    if (code_[open] == u'{' && opens_function_body(open)) return true;
  }
}

bool ScriptSource::property_key(int at, int end) const {
  const int open = enclosing_[static_cast<size_t>(at)];
  if (open < 0 || code_[open] != u'{' || opens_block(open)) return false;
  const int before = previous_significant(at);
  const int after = next_significant(end);
  return before >= 0 && (code_[before] == u'{' || code_[before] == u',') && after < code_.size() &&
         code_[after] == u':';
}

namespace {

// The key a bracket holds when it is one plain quoted text ('name',
// "name", `name`), else nothing: a key the reading cannot tell.
std::optional<QString> quoted_key(QStringView inside) {
  const QStringView t = inside.trimmed();
  if (t.size() < 2) return std::nullopt;
  const QChar quote = t.front();
  if ((quote != u'\'' && quote != u'"' && quote != u'`') || t.back() != quote) return std::nullopt;
  const QStringView key = t.mid(1, t.size() - 2);
  if (key.contains(quote) || key.contains(u'\\') || key.contains(u'$') || key.contains(u'\n')) return std::nullopt;
  return key.toString();
}

}  // namespace

void ScriptSource::read_global_object_uses() {
  // The global object by its names; `top`, `parent` and `frames` are
  // windows too, but common enough as plain names that only their
  // properties count. `this` outside any function is the global object in
  // a page's script; inside one it is something else, and a key it cannot
  // read is common there, so only its plain properties count.
  static const QStringList objects{"globalThis", "window", "self", "global"};
  static const QStringList windows{"top", "parent", "frames"};
  const int n = code_.size();
  for (int i = 0; i < n;) {
    if (!is_name_char(code_[i]) || (i > 0 && is_name_char(code_[i - 1]))) {
      ++i;
      continue;
    }
    int end = i;
    while (end < n && is_name_char(code_[end])) ++end;
    const QStringView word = QStringView(code_).mid(i, end - i);
    const int at = i;
    i = end;
    const bool object = objects.contains(word);
    const bool this_word = word == QLatin1String("this");
    if (!object && !this_word && !windows.contains(word)) continue;
    const int before = previous_significant(at);
    if (before >= 0 && code_[before] == u'.') continue;  // a property of something else
    int next = next_significant(end);
    if (next + 1 < n && code_[next] == u'?' && code_[next + 1] == u'.') ++next;  // ?. and ?.[
    if (next < n && code_[next] == u'.') {
      const int property = next_significant(next + 1);
      if (property < n && code_[property] == u'[') {
        next = property;
      } else {
        int property_end = property;
        while (property_end < n && is_name_char(code_[property_end])) ++property_end;
        global_properties_.insert(code_.mid(property, property_end - property));
        continue;
      }
    }
    if (next < n && code_[next] == u'[') {
      const int close = matching_bracket(next);
      const auto key = close < 0 ? std::nullopt : quoted_key(QStringView(text_).mid(next + 1, close - next - 1));
      if (key) {
        global_properties_.insert(*key);
      } else if (object || close < 0) {
        global_object_escapes_ = true;
      }
      continue;
    }
    if (!object) continue;
    // The object itself: harmless when its type is asked, it is compared
    // or tested, or the name is a binding of the script's own
    // (`var self = this`); anywhere else it goes where the reading cannot
    // follow.
    const QString previous_word = before >= 0 && is_name_char(code_[before]) ? word_ending_at(before) : QString();
    if (previous_word == QLatin1String("typeof") || is_declarer(previous_word)) continue;
    if (before >= 0 && code_[before] == u'!' && !(before + 1 < n && code_[before + 1] == u'=')) continue;
    const QStringView rest = QStringView(code_).mid(next, 3);
    if (rest.startsWith(QLatin1String("==")) || rest.startsWith(QLatin1String("!=")) ||
        rest.startsWith(QLatin1String("&&")) || rest.startsWith(QLatin1String("||")) ||
        (rest.startsWith(u'=') && !rest.startsWith(QLatin1String("=>")))) {
      continue;
    }
    global_object_escapes_ = true;
  }
}

void ScriptSource::read_text_code_uses() {
  static const QStringList evaluators{"eval", "Function"};
  // A use of the word: called, constructed, handed on, read as a property
  // (`Function.prototype.constructor` is the constructor again). Only a
  // type test (`typeof eval`, `f instanceof Function`) runs nothing.
  // `judged` says whether the text is the blanked code, whose words
  // before a use can be read.
  const auto names_one = [this](QStringView text, bool judged) {
    for (qsizetype i = 0; i < text.size();) {
      if (!is_name_char(text[i])) {
        ++i;
        continue;
      }
      qsizetype end = i;
      while (end < text.size() && is_name_char(text[end])) ++end;
      if (evaluators.contains(text.mid(i, end - i))) {
        const int before = judged ? previous_significant(static_cast<int>(i)) : -1;
        const QString word = before >= 0 && is_name_char(code_[before]) ? word_ending_at(before) : QString();
        if (word != QLatin1String("typeof") && word != QLatin1String("instanceof")) return true;
      }
      i = end;
    }
    return false;
  };
  // Outside the literals a backslash only starts an escape in a name.
  runs_text_code_ = code_.contains(u'\\') || names_one(code_, true) ||
                    std::any_of(evaluators.begin(), evaluators.end(),
                                [&](const QString& word) { return global_properties_.contains(word); }) ||
                    std::any_of(substitutions_.begin(), substitutions_.end(), [&](const std::pair<int, int>& span) {
                      return names_one(QStringView(text_).mid(span.first, span.second - span.first), false);
                    });
}

bool ScriptSource::arrow_rewrite_keeps_meaning(int keyword, const QString& name, int body_open) const {
  const int n = code_.size();
  if (keyword < 0 || keyword + 8 > n || QStringView(code_).mid(keyword, 8) != QLatin1String("function")) return false;
  if (body_open <= keyword || body_open >= n || code_[body_open] != u'{' || name.isEmpty()) return false;
  if (runs_text_code_ || !starts_statement(keyword) || !at_top_level(keyword)) return false;
  const int body_close = matching_bracket(body_open);
  if (body_close < 0) return false;

  // What an arrow function would take from outside, in the parameters'
  // default values as in the body.
  for (int i = keyword + 8; i < body_close;) {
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

  // Only a declaration makes a property of the global object (in a page's
  // script), so no spelling of it may reach the name.
  if (global_object_escapes_ || global_properties_.contains(name)) return false;
  // A template's "${...}" code is blanked with the literal; wherever the
  // name stands in it, that use cannot be judged.
  for (const auto& [from, to] : substitutions_) {
    for (int at = text_.indexOf(name, from); at >= 0 && at + name.size() <= to; at = text_.indexOf(name, at + 1)) {
      const int after = at + name.size();
      if ((at == 0 || !is_name_char(text_[at - 1])) && (after >= text_.size() || !is_name_char(text_[after]))) {
        return false;
      }
    }
  }

  // Every other use of the name.
  const int declared = code_.indexOf(name, keyword + 8);
  for (int at = code_.indexOf(name); at >= 0; at = code_.indexOf(name, at + 1)) {
    const int end = at + name.size();
    if ((at > 0 && is_name_char(code_[at - 1])) || (end < n && is_name_char(code_[end]))) continue;
    if (at == declared) continue;
    // A property of something else, or an object literal's key, is no use.
    const int before = previous_significant(at);
    if (before >= 0 && code_[before] == u'.' && !(before > 0 && code_[before - 1] == u'.')) continue;
    if (property_key(at, end)) continue;
    // Above the declaration, or in another function that may run before
    // its line; its own parameters and body run only once it is called.
    if (at < keyword) return false;
    if (at > body_close && inside_function(at)) return false;
    if (use_refuses_rewrite(at, end)) return false;
  }
  return true;
}

}  // namespace zelo::assist::quality
