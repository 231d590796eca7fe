#include "core/assist/quality/python_nested_scopes.h"

#include <algorithm>

namespace zelo::assist::quality {

namespace {

bool is_python_word_char(QChar c) { return c == u'_' || c.isLetterOrNumber(); }

bool is_literal_prefix(QStringView word) {
  if (word.isEmpty() || word.size() > 2) return false;
  return std::all_of(word.begin(), word.end(), [](QChar c) {
    const QChar l = c.toLower();
    return l == u'r' || l == u'b' || l == u'u' || l == u'f';
  });
}

bool holds_word(QStringView text, QLatin1String word) {
  for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
    const qsizetype end = at + word.size();
    if ((at == 0 || !is_python_word_char(text[at - 1])) && (end >= text.size() || !is_python_word_char(text[end]))) return true;
  }
  return false;
}

struct ScopeToken {
  enum class Kind { Word, Open, Close, Comma, Colon, LineEnd };
  Kind kind;
  int start;
  int end;
  int depth;  // brackets open before the token (a closing bracket counts its own)
};

// The end of the string literal whose opening quote is at `at` (one past
// its closing quote, or where an unterminated one stops).
int literal_end(const QString& code, int at, int to) {
  const QChar quote = code[at];
  const bool triple = at + 2 < to && code[at + 1] == quote && code[at + 2] == quote;
  int i = at + (triple ? 3 : 1);
  while (i < to) {
    const QChar c = code[i];
    if (c == u'\\') {
      i += 2;
      continue;
    }
    if (triple) {
      if (c == quote && i + 2 < to && code[i + 1] == quote && code[i + 2] == quote) return i + 3;
    } else {
      if (c == quote) return i + 1;
      if (c == u'\n') return i;
    }
    ++i;
  }
  return std::min(i, to);
}

}  // namespace

std::vector<std::pair<int, int>> python_nested_scope_spans(const QString& code, int from, int to) {
  from = std::clamp(from, 0, static_cast<int>(code.size()));
  to = std::clamp(to, from, static_cast<int>(code.size()));
  std::vector<std::pair<int, int>> spans;
  std::vector<ScopeToken> tokens;
  int depth = 0;
  for (int i = from; i < to;) {
    const QChar c = code[i];
    if (c == u'#') {
      while (i < to && code[i] != u'\n') ++i;
      continue;
    }
    if (c == u'\\' && i + 1 < to && code[i + 1] == u'\n') {
      i += 2;  // a continued line
      continue;
    }
    if (c == u'\'' || c == u'"') {
      i = literal_end(code, i, to);
      continue;
    }
    if (is_python_word_char(c)) {
      int end = i;
      while (end < to && is_python_word_char(code[end])) ++end;
      const QStringView word = QStringView(code).mid(i, end - i);
      if (end < to && (code[end] == u'\'' || code[end] == u'"') && is_literal_prefix(word)) {
        const int close = literal_end(code, end, to);
        // A formatted literal's fields are code: one that may hold a
        // lambda or a comprehension counts as a span of its own.
        const QStringView literal = QStringView(code).mid(end, close - end);
        if (word.contains(u'f', Qt::CaseInsensitive) &&
            (holds_word(literal, QLatin1String("lambda")) || holds_word(literal, QLatin1String("for")))) {
          spans.emplace_back(i, close);
        }
        i = close;
        continue;
      }
      tokens.push_back({ScopeToken::Kind::Word, i, end, depth});
      i = end;
      continue;
    }
    if (c == u'(' || c == u'[' || c == u'{') {
      tokens.push_back({ScopeToken::Kind::Open, i, i + 1, depth});
      ++depth;
    } else if (c == u')' || c == u']' || c == u'}') {
      depth = std::max(0, depth - 1);
      tokens.push_back({ScopeToken::Kind::Close, i, i + 1, depth});
    } else if (c == u',') {
      tokens.push_back({ScopeToken::Kind::Comma, i, i + 1, depth});
    } else if (c == u':' && !(i + 1 < to && code[i + 1] == u'=')) {
      tokens.push_back({ScopeToken::Kind::Colon, i, i + 1, depth});
    } else if ((c == u'\n' || c == u';') && depth == 0) {
      tokens.push_back({ScopeToken::Kind::LineEnd, i, i + 1, depth});
    }
    ++i;
  }

  const auto word_is = [&](const ScopeToken& t, QLatin1String word) {
    return t.kind == ScopeToken::Kind::Word && QStringView(code).mid(t.start, t.end - t.start) == word;
  };
  const int count = static_cast<int>(tokens.size());
  // The token that closes the bracket group opened at `open`, or `count`.
  const auto group_close = [&](int open) {
    for (int k = open + 1; k < count; ++k) {
      if (tokens[k].depth <= tokens[open].depth && tokens[k].kind == ScopeToken::Kind::Close) return k;
      if (tokens[k].depth < tokens[open].depth) return k;
    }
    return count;
  };
  const auto position_of = [&](int k) { return k < count ? tokens[k].start : to; };

  for (int k = 0; k < count; ++k) {
    const ScopeToken& t = tokens[k];
    if (t.kind == ScopeToken::Kind::Open) {
      // A comprehension or generator expression: a `for` at the group's
      // own level.
      const int inner = t.depth + 1;
      const int close = group_close(k);
      int first_for = -1;
      for (int m = k + 1; m < close && first_for < 0; ++m) {
        if (tokens[m].depth == inner && word_is(tokens[m], QLatin1String("for"))) first_for = m;
      }
      if (first_for < 0) continue;
      int in = -1;
      for (int m = first_for + 1; m < close && in < 0; ++m) {
        if (tokens[m].depth == inner && word_is(tokens[m], QLatin1String("in"))) in = m;
      }
      if (in < 0) {
        spans.emplace_back(t.end, position_of(close));
        continue;
      }
      // The first iterable runs to the group's next clause.
      int iterable_end = close;
      for (int m = in + 1; m < close && iterable_end == close; ++m) {
        if (tokens[m].depth == inner &&
            (word_is(tokens[m], QLatin1String("for")) || word_is(tokens[m], QLatin1String("if")) ||
             word_is(tokens[m], QLatin1String("async")))) {
          iterable_end = m;
        }
      }
      spans.emplace_back(t.end, tokens[in].end);
      if (iterable_end < close) spans.emplace_back(tokens[iterable_end].start, position_of(close));
    } else if (word_is(t, QLatin1String("lambda"))) {
      // Its parameters end at its own colon (a default may hold lambdas
      // of its own, each with a colon); its body at a comma, a colon (a
      // dict key's, or the colon of a lambda whose default it is), a `for`
      // or the line's end at its level, or the bracket around it.
      int colons_due = 1;
      int m = k + 1;
      for (; m < count && colons_due > 0; ++m) {
        if (tokens[m].depth < t.depth || (tokens[m].depth == t.depth && tokens[m].kind == ScopeToken::Kind::LineEnd)) break;
        if (tokens[m].depth != t.depth) continue;
        if (word_is(tokens[m], QLatin1String("lambda"))) ++colons_due;
        if (tokens[m].kind == ScopeToken::Kind::Colon) --colons_due;
      }
      for (; m < count; ++m) {
        const ScopeToken& u = tokens[m];
        if (u.depth < t.depth) break;
        if (u.depth == t.depth &&
            (u.kind == ScopeToken::Kind::Comma || u.kind == ScopeToken::Kind::Colon ||
             u.kind == ScopeToken::Kind::LineEnd || word_is(u, QLatin1String("for")))) {
          break;
        }
      }
      spans.emplace_back(t.start, position_of(m));
    }
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

}  // namespace zelo::assist::quality
