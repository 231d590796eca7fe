#include "core/diagnostics/python_text_chunks.h"

#include <optional>

#include "core/common/text_utils.h"

namespace zelo::diagnostics {
namespace {

bool is_quote(QChar c) { return c == u'\'' || c == u'"'; }
bool is_break(QChar c) { return c == u'\n' || c == u'\r'; }

// A character of a name or number run (Python's \w, approximately: what
// matters is where a run ends, so that "ur'x'" is a name and a string).
bool is_word_char(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
  return c.isLetterOrNumber() || c.isMark() || c.isSurrogate();
}

struct Prefix {
  bool raw = false;
  bool bytes = false;
  bool formatted = false;
};

// The string prefixes Python accepts, in any case; none for any other name.
std::optional<Prefix> string_prefix(QStringView name) {
  if (name.size() > 2) return std::nullopt;
  Prefix p;
  bool u = false;
  for (QChar c : name) {
    switch (c.toLower().unicode()) {
      case u'r': if (p.raw) return std::nullopt; p.raw = true; break;
      case u'b': if (p.bytes) return std::nullopt; p.bytes = true; break;
      case u'f': if (p.formatted) return std::nullopt; p.formatted = true; break;
      case u'u': if (u) return std::nullopt; u = true; break;
      default: return std::nullopt;
    }
  }
  // "u" stands alone; bytes are never formatted.
  if (u && name.size() > 1) return std::nullopt;
  if (p.bytes && p.formatted) return std::nullopt;
  return p;
}

int hex_value(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

void append_code_point(QString& out, char32_t cp) {
  if (QChar::requiresSurrogates(cp)) {
    out.append(QChar(QChar::highSurrogate(cp)));
    out.append(QChar(QChar::lowSurrogate(cp)));
  } else {
    out.append(QChar(static_cast<char16_t>(cp)));  // lone surrogates stay, as in Python
  }
}

// Appends body[i] (a line end counts as "\n") and returns the index after it.
qsizetype append_source_char(QString& out, QStringView body, qsizetype i) {
  if (body[i] == u'\r') {
    out.append(u'\n');
    return (i + 1 < body.size() && body[i + 1] == u'\n') ? i + 2 : i + 1;
  }
  out.append(body[i]);
  return i + 1;
}

// The value of a raw literal's body: the text itself, line ends as "\n".
QString raw_value(QStringView body) {
  QString out;
  out.reserve(body.size());
  for (qsizetype i = 0; i < body.size();) i = append_source_char(out, body, i);
  return out;
}

// The value of a plain literal's body with its escapes resolved; none for an
// escape Python refuses. The body never ends in an unpaired backslash (that
// backslash would have escaped the closing quote).
std::optional<QString> unescaped_value(QStringView body) {
  QString out;
  out.reserve(body.size());
  const qsizetype n = body.size();
  qsizetype i = 0;
  // Reads exactly `digits` hex digits after body[i]; -1 when they are not there.
  const auto hex_run = [&](int digits) -> int64_t {
    if (i + digits >= n) return -1;
    int64_t v = 0;
    for (int k = 1; k <= digits; ++k) {
      const int h = hex_value(body[i + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  };
  while (i < n) {
    if (body[i] != u'\\' || i + 1 >= n) {
      i = append_source_char(out, body, i);
      continue;
    }
    ++i;  // body[i] is the escaped character
    const QChar e = body[i];
    switch (e.unicode()) {
      case u'\n': ++i; continue;  // continuation line
      case u'\r': i += (i + 1 < n && body[i + 1] == u'\n') ? 2 : 1; continue;
      case u'\\': case u'\'': case u'"': out.append(e); ++i; continue;
      case u'a': out.append(QChar(0x07)); ++i; continue;
      case u'b': out.append(QChar(0x08)); ++i; continue;
      case u'f': out.append(QChar(0x0C)); ++i; continue;
      case u'n': out.append(QChar(0x0A)); ++i; continue;
      case u'r': out.append(QChar(0x0D)); ++i; continue;
      case u't': out.append(QChar(0x09)); ++i; continue;
      case u'v': out.append(QChar(0x0B)); ++i; continue;
      case u'x': case u'u': case u'U': {
        const int digits = e == u'x' ? 2 : e == u'u' ? 4 : 8;
        const int64_t v = hex_run(digits);
        if (v < 0 || v > 0x10FFFF) return std::nullopt;
        append_code_point(out, static_cast<char32_t>(v));
        i += digits + 1;
        continue;
      }
      default: break;
    }
    if (e >= u'0' && e <= u'7') {
      char32_t v = 0;
      int k = 0;
      while (k < 3 && i < n && body[i] >= u'0' && body[i] <= u'7') {
        v = v * 8 + (body[i].unicode() - u'0');
        ++i;
        ++k;
      }
      append_code_point(out, v);
      continue;
    }
    // "\N{name}" and unknown escapes stay as written.
    out.append(u'\\');
  }
  return out;
}

class Lexer {
 public:
  explicit Lexer(const QString& source) : s_(source), n_(source.size()) {}

  TextChunks run() {
    while (pos_ < n_) {
      const QChar c = s_.at(pos_);
      if (c == u'#') {
        comment();
      } else if (is_quote(c)) {
        if (!literal(Prefix{})) break;
      } else if (is_word_char(c)) {
        const qsizetype start = pos_;
        while (pos_ < n_ && is_word_char(s_.at(pos_))) ++pos_;
        if (pos_ < n_ && is_quote(s_.at(pos_))) {
          if (const auto prefix = string_prefix(QStringView(s_).mid(start, pos_ - start))) {
            if (!literal(*prefix)) break;
          }
        }
      } else {
        step();
      }
    }
    return std::move(chunks_);
  }

 private:
  // Moves past one character; a line end ("\r\n" as one) counts a line.
  void step() {
    const QChar c = s_.at(pos_);
    if (c == u'\r' && pos_ + 1 < n_ && s_.at(pos_ + 1) == u'\n') ++pos_;
    ++pos_;
    if (is_break(c)) ++line_;
  }

  void comment() {
    const int line = line_;
    qsizetype start = pos_;
    while (pos_ < n_ && !is_break(s_.at(pos_))) ++pos_;
    while (start < pos_ && s_.at(start) == u'#') ++start;
    const QString text = common::py_strip(s_.mid(start, pos_ - start));
    if (!text.isEmpty()) chunks_.push_back({line, text});
  }

  bool triple_at(qsizetype at, QChar quote) const {
    return at + 2 < n_ && s_.at(at) == quote && s_.at(at + 1) == quote && s_.at(at + 2) == quote;
  }

  // Past the opening quote(s) of a plain literal: moves past its closing
  // quote(s) and gives the body's end, or none when the literal does not end.
  std::optional<qsizetype> plain_body(QChar quote, bool triple) {
    while (pos_ < n_) {
      const QChar c = s_.at(pos_);
      if (c == u'\\') {
        if (pos_ + 1 >= n_) return std::nullopt;
        ++pos_;
        step();  // the escaped character, a line end included
        continue;
      }
      if (triple ? triple_at(pos_, quote) : c == quote) {
        const qsizetype end = pos_;
        pos_ += triple ? 3 : 1;
        return end;
      }
      if (!triple && is_break(c)) return std::nullopt;
      step();
    }
    return std::nullopt;
  }

  // At the opening quote of a literal with the given prefix; false when the
  // literal does not end (the lexer stops there).
  bool literal(const Prefix& prefix) {
    const int line = line_;
    const QChar quote = s_.at(pos_);
    const bool triple = triple_at(pos_, quote);
    pos_ += triple ? 3 : 1;
    if (prefix.formatted) return skip_formatted(quote, triple, prefix.raw);
    const qsizetype start = pos_;
    const std::optional<qsizetype> end = plain_body(quote, triple);
    if (!end) return false;
    if (prefix.bytes) return true;
    const QStringView body = QStringView(s_).mid(start, *end - start);
    const std::optional<QString> value = prefix.raw ? std::optional<QString>(raw_value(body)) : unescaped_value(body);
    if (!value) return true;
    const QString text = common::py_strip(*value);
    if (!text.isEmpty()) chunks_.push_back({line, text});
    return true;
  }

  // A formatted literal's text, a replacement field's expression, or a
  // field's format spec; each remembers the literal it belongs to.
  struct Frame {
    enum Kind { Text, Field, Spec } kind;
    QChar quote;
    bool triple;
    bool raw;
    int brackets = 0;  // open brackets inside a field
  };

  // Past the opening quote(s) of a formatted literal: moves past its end.
  // False when it does not end.
  bool skip_formatted(QChar quote, bool triple, bool raw) {
    std::vector<Frame> stack{{Frame::Text, quote, triple, raw}};
    while (!stack.empty()) {
      if (pos_ >= n_) return false;
      Frame& top = stack.back();
      const QChar c = s_.at(pos_);
      if (is_break(c) && !top.triple) return false;  // a one-line literal ends at its line
      if (top.kind == Frame::Field) {
        if (is_quote(c) || is_word_char(c)) {
          if (!field_word_or_literal(stack)) return false;
          continue;
        }
        switch (c.unicode()) {
          case u'(': case u'[': case u'{': ++top.brackets; break;
          case u')': case u']': if (top.brackets > 0) --top.brackets; break;
          case u'}':
            if (top.brackets > 0) --top.brackets;
            else stack.pop_back();
            break;
          case u':':
            if (top.brackets == 0) stack.push_back({Frame::Spec, top.quote, top.triple, top.raw});
            break;
          default: break;
        }
        step();
        continue;
      }
      // Literal text or a format spec.
      if (c == u'\\' && !top.raw) {
        if (pos_ + 1 >= n_) return false;
        ++pos_;
        step();
        continue;
      }
      if (top.triple ? triple_at(pos_, top.quote) : c == top.quote) {
        // The literal's closing quote; inside a spec it also ends the field.
        pos_ += top.triple ? 3 : 1;
        while (!stack.empty() && stack.back().kind != Frame::Text) stack.pop_back();
        if (!stack.empty()) stack.pop_back();
        continue;
      }
      if (c == u'{') {
        if (top.kind == Frame::Text && pos_ + 1 < n_ && s_.at(pos_ + 1) == u'{') {
          pos_ += 2;
          continue;
        }
        stack.push_back({Frame::Field, top.quote, top.triple, top.raw});
        ++pos_;
        continue;
      }
      if (c == u'}') {
        if (top.kind == Frame::Spec) {
          stack.pop_back();  // the spec
          stack.pop_back();  // its field
          ++pos_;
          continue;
        }
        pos_ += (pos_ + 1 < n_ && s_.at(pos_ + 1) == u'}') ? 2 : 1;
        continue;
      }
      step();
    }
    return true;
  }

  // Inside a field, at a name or a quote: skips the name, or the literal it
  // prefixes; a formatted literal opens a new text frame. False when a
  // literal does not end.
  bool field_word_or_literal(std::vector<Frame>& stack) {
    Prefix prefix;
    if (!is_quote(s_.at(pos_))) {
      const qsizetype start = pos_;
      while (pos_ < n_ && is_word_char(s_.at(pos_))) ++pos_;
      if (pos_ >= n_ || !is_quote(s_.at(pos_))) return true;
      const auto p = string_prefix(QStringView(s_).mid(start, pos_ - start));
      if (!p) return true;
      prefix = *p;
    }
    const QChar quote = s_.at(pos_);
    const bool triple = triple_at(pos_, quote);
    pos_ += triple ? 3 : 1;
    if (prefix.formatted) {
      stack.push_back({Frame::Text, quote, triple, prefix.raw});
      return true;
    }
    return plain_body(quote, triple).has_value();
  }

  const QString& s_;
  const qsizetype n_;
  qsizetype pos_ = 0;
  int line_ = 1;
  TextChunks chunks_;
};

}  // namespace

TextChunks python_text_chunks(const QString& source) { return Lexer(source).run(); }

}  // namespace zelo::diagnostics
