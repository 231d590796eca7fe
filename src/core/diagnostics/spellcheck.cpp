#include "core/diagnostics/spellcheck.h"

#include <QSet>
#include <cmath>

#include "core/common/text_utils.h"
#include "core/diagnostics/hunspell_table.h"

namespace zelo::diagnostics {
namespace {

bool is_word_letter(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
  switch (u) {
    case u'Ç': case u'Ğ': case u'İ': case u'Ö': case u'Ş': case u'Ü':
    case u'ç': case u'ğ': case u'ı': case u'ö': case u'ş': case u'ü':
      return true;
    default:
      return false;
  }
}

constexpr qsizetype kMinWordLength = 4;

// Compared with the case-folded word.
bool is_skip_word(const QString& folded) {
  static const QSet<QString> words = {
      QStringLiteral("css"),       QStringLiteral("html"),       QStringLiteral("http"),
      QStringLiteral("json"),      QStringLiteral("todo"),       QStringLiteral("zelo"),
      QStringLiteral("fixme"),     QStringLiteral("https"),      QStringLiteral("editor"),
      QStringLiteral("python"),    QStringLiteral("localhost"),  QStringLiteral("javascript"),
      QStringLiteral("typescript")};
  return words.contains(folded);
}

// Every letter is a capital (the pattern's letters are all cased).
bool all_capitals(QStringView word) {
  for (QChar c : word) {
    if (!c.isUpper()) return false;
  }
  return true;
}

TextChunks numbered_lines(const QString& text) {
  TextChunks chunks;
  const QStringList lines = common::py_splitlines(text);
  chunks.reserve(lines.size());
  int number = 0;
  for (const QString& line : lines) chunks.push_back({++number, line});
  return chunks;
}

}  // namespace

TextChunks spelling_chunks(const QString& file_path, const QString& text, const QString& mode) {
  if (mode == QLatin1String(kSpellingModeAllText)) return numbered_lines(text);
  const QString lower = common::py_lower(file_path);
  if (lower.endsWith(QLatin1String(".py"))) return python_text_chunks(text);
  if (lower.endsWith(QLatin1String(".txt")) || lower.endsWith(QLatin1String(".md"))) return numbered_lines(text);
  return {};
}

double best_zipf(const WordFrequencyTable* table, const QString& word) {
  if (!table) return 10.0;
  try {
    return std::max({0.0, table->zipf(word, WordLanguage::Turkish), table->zipf(word, WordLanguage::English)});
  } catch (...) {
    return 0.0;
  }
}

ProblemList get_spelling_diagnostics(const WordFrequencyTable* table, const QString& file_path, const QString& text,
                                     int max_items, double threshold, const QString& mode) {
  ProblemList rows;
  if (!table || file_path.isEmpty() || max_items <= 0) return rows;
  if (!std::isfinite(threshold)) threshold = kDefaultSpellingThreshold;
  QSet<QString> met;
  for (const TextChunk& chunk : spelling_chunks(file_path, text, mode)) {
    const QString& line = chunk.text;
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
      if (!is_word_letter(line.at(i))) {
        ++i;
        continue;
      }
      const qsizetype start = i;
      while (i < n && is_word_letter(line.at(i))) ++i;
      if (i - start < kMinWordLength) continue;
      const QString word = line.mid(start, i - start);
      const QString folded = common::py_casefold(word);
      if (is_skip_word(folded) || met.contains(folded) || all_capitals(word)) continue;
      met.insert(folded);
      if (best_zipf(table, word) >= threshold) continue;
      rows.push_back({QStringLiteral("WARNING"), QStringLiteral("Possible typo: '%1'").arg(word), file_path,
                      chunk.line, QStringLiteral("spelling")});
      if (static_cast<int>(rows.size()) >= max_items) return rows;
    }
  }
  return rows;
}

DictionarySpellingCheck::DictionarySpellingCheck(std::shared_ptr<HunspellTable> table) : table_(std::move(table)) {}

ProblemList DictionarySpellingCheck::get_spelling_diagnostics(const QString& file_path, const QString& text,
                                                              const QString& mode, double threshold) {
  if (!table_ || !table_->load()) return {};
  return diagnostics::get_spelling_diagnostics(table_.get(), file_path, text, kMaxSpellingRows, threshold, mode);
}

}  // namespace zelo::diagnostics
