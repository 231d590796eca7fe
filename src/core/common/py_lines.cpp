/*
 * Splits text into lines by Python's break rules, over UTF-16 text and over UTF-8 bytes. One
 * walker finds each line's bounds and hands them to a callback, which counts lines or copies a
 * range and can end the walk early. The UTF-8 function keeps no state, so a caller steps through
 * the bytes itself.
 */
#include "core/common/py_lines.h"

#include <algorithm>

namespace zelo::common {

bool is_py_line_break(char16_t c) {
  return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

namespace {

// Calls `line(begin, end)` for every line of `text` (offsets in UTF-16
// units, the break excluded) until it answers false.
template <class Fn>
void for_each_py_line(const QString& text, Fn&& line) {
  const qsizetype n = text.size();
  const QChar* data = text.constData();
  qsizetype begin = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = data[i].unicode();
    if (!is_py_line_break(c)) continue;
    const qsizetype end = i;
    // Steps over the LF so that a CR LF pair ends one line, not two: in "a\r\nb" the first line is
    // [0, 1) and the next begins at 3.
    if (c == u'\r' && i + 1 < n && data[i + 1] == u'\n') ++i;
    if (!line(begin, end)) return;
    begin = i + 1;
  }
  // A text that ends in a break leaves `begin` equal to `n`, so no empty last line is reported; an
  // empty text reports none.
  if (begin < n) line(begin, n);
}

}  // namespace

int64_t py_line_count(const QString& text) {
  int64_t count = 0;
  for_each_py_line(text, [&](qsizetype, qsizetype) {
    ++count;
    return true;
  });
  return count;
}

QString py_line_range(const QString& text, int64_t first, int64_t last) {
  first = std::max<int64_t>(first, 0);
  QString out;
  if (last <= first) return out;
  int64_t index = 0;
  for_each_py_line(text, [&](qsizetype begin, qsizetype end) {
    if (index >= first) {
      // The separator goes before every line but the first one taken, so empty lines inside the
      // range survive and no "\n" trails.
      if (index > first) out += QLatin1Char('\n');
      out += QStringView(text).mid(begin, end - begin);
    }
    return ++index < last;
  });
  return out;
}

int utf8_py_break_length(const char* data, int64_t size, int64_t i) {
  const auto b = static_cast<unsigned char>(data[i]);
  switch (b) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0x0D:
      return i + 1 < size && data[i + 1] == '\n' ? 2 : 1;
    case 0xC2:
      // U+0085 is the bytes C2 85 in UTF-8. C2 also leads other characters, so alone it is no
      // break.
      return i + 1 < size && static_cast<unsigned char>(data[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2:
      if (i + 2 < size && static_cast<unsigned char>(data[i + 1]) == 0x80) {
        const auto third = static_cast<unsigned char>(data[i + 2]);
        if (third == 0xA8 || third == 0xA9) return 3;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace zelo::common
