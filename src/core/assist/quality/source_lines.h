#pragma once
// A text split at its line breaks ("\n"), with the offset of each line, so
// that a match offset turns into a line and column in logarithmic time.
// Offsets are UTF-16 positions in the text; lengths and columns count
// characters (code points), so an emoji is one column, not two. The text
// must outlive the object (lines are views into it).
#include <QString>
#include <QStringView>
#include <algorithm>
#include <vector>

#include "core/common/text_utils.h"

namespace zelo::assist::quality {

class SourceLines {
 public:
  explicit SourceLines(const QString& text) : _text(text) {
    _starts.push_back(0);
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text.at(i) == QLatin1Char('\n')) _starts.push_back(i + 1);
    }
  }

  // The number of line-break-separated parts (an empty text has one).
  int count() const { return static_cast<int>(_starts.size()); }
  // Part i (0-based), without its line break.
  QStringView line(int i) const {
    const qsizetype start = _starts[static_cast<size_t>(i)];
    const qsizetype end = i + 1 < count() ? _starts[static_cast<size_t>(i) + 1] - 1 : _text.size();
    return QStringView(_text).mid(start, end - start);
  }
  // 1-based line of a character offset.
  int line_of(qsizetype offset) const {
    return static_cast<int>(std::upper_bound(_starts.begin(), _starts.end(), offset) - _starts.begin());
  }
  // Part i's length in characters (code points).
  int length_of(int i) const { return static_cast<int>(common::cp_length(line(i))); }
  // 1-based column, in characters, of a UTF-16 offset.
  int column_of(qsizetype offset) const {
    const qsizetype start = _starts[static_cast<size_t>(line_of(offset) - 1)];
    return static_cast<int>(common::cp_length(QStringView(_text).mid(start, offset - start))) + 1;
  }
  qsizetype start_of(int i) const { return _starts[static_cast<size_t>(i)]; }

 private:
  const QString& _text;
  std::vector<qsizetype> _starts;
};

}  // namespace zelo::assist::quality
