/*
 * Finds likely misspellings in a file's prose and turns them into warning rows. The text is first
 * cut into numbered chunks by mode and path, each chunk is cut into words, and a word then goes
 * through tests of length, alphabet, skip list, repeats and capitals before its frequency is
 * looked up. The free function does this work with no state beyond one call's set of words met;
 * the class lends it a Hunspell table, which must load before the first lookup.
 */
#include "core/diagnostics/spellcheck.h"

#include <QSet>
#include <algorithm>
#include <cmath>

#include "core/common/text_utils.h"
#include "core/diagnostics/hunspell_table.h"

namespace zelo::diagnostics {
namespace {

// The letters of the checker's two alphabets.
bool is_alphabet_letter(QChar c) {
  // Stricter than isLetter: "é" is a letter but fails here, so a word holding it is passed over
  // rather than flagged.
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

bool is_apostrophe(QChar c) { return c == u'\'' || c == u'\u2019'; }

constexpr int kMinWordLetters = 4;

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
    if (c.isLetter() && !c.isUpper()) return false;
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

int letter_count(QStringView word) {
  return static_cast<int>(std::count_if(word.begin(), word.end(), [](QChar c) { return c.isLetter(); }));
}

// The word with the plain apostrophe, as the dictionaries write it.
QString plain_apostrophes(QString word) { return word.replace(QChar(0x2019), QLatin1Char('\'')); }

}  // namespace

std::vector<SpellingWord> spelling_words(QStringView line) {
  std::vector<SpellingWord> words;
  const qsizetype n = line.size();
  qsizetype i = 0;
  while (i < n) {
    if (!line.at(i).isLetter()) {
      ++i;
      continue;
    }
    SpellingWord word;
    word.start = i;
    // One round reads a run of letters and goes round again only over a joining apostrophe:
    // "Ankara'da" ends with head_length 6, letters 8 and length 9. A doubled or trailing
    // apostrophe ends the word.
    while (true) {
      while (i < n && line.at(i).isLetter()) {
        word.checked_alphabet = word.checked_alphabet && is_alphabet_letter(line.at(i));
        ++word.letters;
        ++i;
      }
      if (word.head_length == 0) word.head_length = i - word.start;
      // An apostrophe between two letters joins them.
      if (i + 1 < n && is_apostrophe(line.at(i)) && line.at(i + 1).isLetter()) {
        ++i;
        continue;
      }
      break;
    }
    word.length = i - word.start;
    words.push_back(word);
  }
  return words;
}

QString spelling_key(const QString& word) { return common::py_casefold(plain_apostrophes(word)); }

TextChunks spelling_chunks(const QString& file_path, const QString& text, const QString& mode) {
  // The mode is tested first, so "all_text" overrides the path's ending; any other mode string
  // falls through to it.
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
  // The limit is tested only after a row is added, so zero or less must be turned away here or one
  // row could still come out.
  if (!table || file_path.isEmpty() || max_items <= 0) return rows;
  // With NaN every comparison in known would be false, and no word could pass by its score.
  if (!std::isfinite(threshold)) threshold = kDefaultSpellingThreshold;
  const auto known = [&](const QString& word) { return best_zipf(table, word) >= threshold; };
  // The part of a contraction before its apostrophe passes: a known word
  // (a name before a Turkish suffix, "GitHub'dan"), or one too short to
  // judge before a word that passes ("d'accord", "Ali'nin").
  const auto head_passes = [&](const QString& word, qsizetype head_length) {
    const QString head = word.left(head_length);
    // The head holds no apostrophe, so its size is its letter count: "NASA'da" passes on its
    // capitals, whereas "d'accord" goes on to test "accord".
    if (head.size() >= kMinWordLetters)
      return is_skip_word(common::py_casefold(head)) || all_capitals(head) || known(head);
    const QString rest = word.mid(head_length + 1);
    return letter_count(rest) < kMinWordLetters || known(rest);
  };
  QSet<QString> met;
  for (const TextChunk& chunk : spelling_chunks(file_path, text, mode)) {
    const QString& line = chunk.text;
    for (const SpellingWord& found : spelling_words(line)) {
      if (found.letters < kMinWordLetters || !found.checked_alphabet) continue;
      const QString word = line.mid(found.start, found.length);
      const QString folded = spelling_key(word);
      // These tests come before the word is marked as met, so "RECIEVE" in capitals does not keep
      // a later "recieve" from being judged.
      if (is_skip_word(folded) || met.contains(folded) || all_capitals(word)) continue;
      // Marked before the lookup, so a word that turns out to be known is not looked up again
      // either.
      met.insert(folded);
      const QString plain = plain_apostrophes(word);
      if (known(plain)) continue;
      if (found.head_length < found.length && head_passes(plain, found.head_length)) continue;
      // The row quotes the word with its own apostrophe, and chunk.line is where the chunk begins:
      // a typo deep in a multi-line Python string is reported at the string's first line.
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
  // The member hides the free function of the same name, so the call needs its namespace.
  return diagnostics::get_spelling_diagnostics(table_.get(), file_path, text, kMaxSpellingRows, threshold, mode);
}

}  // namespace zelo::diagnostics
