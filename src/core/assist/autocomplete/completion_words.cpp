#include "core/assist/autocomplete/completion_words.h"

#include <QChar>

namespace zelo::assist::autocomplete {

bool is_word_code_point(char32_t cp) { return cp == U'_' || QChar::isLetterOrNumber(cp); }

qsizetype word_start_before(const QString& text, qsizetype at) {
  qsizetype start = std::min<qsizetype>(at, text.size());
  while (start > 0) {
    qsizetype before = start - 1;
    char32_t cp = text.at(before).unicode();
    if (text.at(before).isLowSurrogate() && before > 0 && text.at(before - 1).isHighSurrogate()) {
      --before;
      cp = QChar::surrogateToUcs4(text.at(before), text.at(before + 1));
    }
    if (!is_word_code_point(cp)) break;
    start = before;
  }
  return start;
}

qsizetype word_end_after(const QString& text, qsizetype at) {
  qsizetype end = std::max<qsizetype>(at, 0);
  while (end < text.size()) {
    char32_t cp = text.at(end).unicode();
    qsizetype width = 1;
    if (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(text.at(end), text.at(end + 1));
      width = 2;
    }
    if (!is_word_code_point(cp)) break;
    end += width;
  }
  return end;
}

}  // namespace zelo::assist::autocomplete
