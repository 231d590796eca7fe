#pragma once
// The table every road that shortens a text is checked with: a held key,
// in each spelling the mask knows, placed at every position from wholly
// before a cut to wholly after it, never leaves in part (three of its
// characters in a row), neither in the kept head nor in the kept tail.
// A road's rows live beside the fixture its entry needs; each is driven
// through the road's own public entry.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <vector>

#include "core/common/text_utils.h"

namespace zelo::test {

// Letters, digits, "/" and "+" (each escaped by one spelling or another);
// no run of three of its characters stands in the roads' own texts.
inline const QString kCutKey = QStringLiteral("sk-Q7zXv/Jw+Rq9Lk2Pf8Hd4Tn");

struct KeySpelling {
  const char* name;
  QString text;
};

// The spellings of the key a command, a file or an answer may hold.
inline std::vector<KeySpelling> cut_key_spellings() {
  const QByteArray bytes = kCutKey.toUtf8();
  return {
      {"as written", kCutKey},
      {"JSON escapes", QString(kCutKey).replace("/", "\\/").replace("+", "\\u002b")},
      {"percent-encoded", QString::fromLatin1(QUrl::toPercentEncoding(kCutKey))},
      {"HTML references", QString(kCutKey).replace("/", "&#x2F;").replace("+", "&plus;")},
      {"Base64", QString::fromLatin1(bytes.toBase64())},
  };
}

// The longest run (three characters or more) of `spelling` that `shown`
// holds; empty when none. Most texts hold none of its three-character runs,
// which is looked for first.
inline QString leaked_part(const QString& shown, const QString& spelling) {
  bool any = false;
  for (qsizetype at = 0; at + 3 <= spelling.size() && !any; ++at) any = shown.contains(QStringView(spelling).mid(at, 3));
  if (!any) return {};
  for (qsizetype length = spelling.size(); length >= 3; --length) {
    for (qsizetype at = 0; at + length <= spelling.size(); ++at) {
      if (shown.contains(spelling.mid(at, length))) return spelling.mid(at, length);
    }
  }
  return {};
}

// One road: what it makes of a text (what it shows, stores, logs or sends
// of it), and the code point positions at which it cuts a text of
// `length` code points.
struct CutRoad {
  const char* name;
  qsizetype length;               // of the text fed to the road: "." with the key in it
  std::vector<qsizetype> cuts;    // where the road cuts it
  std::function<QString(const QString&)> shown;
};

// Every road, every spelling, every position around each cut. The key must
// be held (published) by the caller.
inline void expect_no_key_part_leaves(const std::vector<CutRoad>& roads) {
  for (const CutRoad& road : roads) {
    for (const KeySpelling& spelling : cut_key_spellings()) {
      const qsizetype width = spelling.text.size();
      for (const qsizetype cut : road.cuts) {
        // From wholly before the cut to wholly after it.
        for (qsizetype at = cut - width - 1; at <= cut + 1; ++at) {
          QString text(road.length, u'.');
          text.replace(at, width, spelling.text);
          const QString shown = road.shown(text);
          const QString leaked = leaked_part(shown, spelling.text);
          ASSERT_TRUE(leaked.isEmpty()) << road.name << ", " << spelling.name << ", key at " << at << ", cut at "
                                        << cut << ": \"" << leaked.toStdString() << "\" left in\n"
                                        << common::cp_left(shown, 400).toStdString();
        }
      }
    }
  }
}

}  // namespace zelo::test
