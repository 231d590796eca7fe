#pragma once
// Qt text as standard strings, so that a failed comparison prints the text
// itself (GoogleTest shows a QString as its raw UTF-16 units).
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace zelo::test {

inline std::string text(const QString& s) { return s.toStdString(); }

// Qt text from UTF-8 source text (Turkish letters, emoji).
inline QString u(const char* text) { return QString::fromUtf8(text); }

inline std::vector<std::string> texts(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

}  // namespace zelo::test
