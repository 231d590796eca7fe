#pragma once
// Possible typos in the prose of one text, as WARNING rows of the Problems
// list ("Possible typo: 'recieve'", source "spelling").
//
// Which text is read:
//   - mode "all_text": every line of any file;
//   - otherwise, by the path's ending (case ignored): the comments and
//     string values of a ".py" file (python_text_chunks.h), every line of a
//     ".txt" or ".md" file, nothing of any other file.
// Words are runs of letters; an apostrophe (' or ’) between two letters
// joins them into one contraction ("doesn't", "Ankara'da", "l'état"). Any
// other character (digit, underscore, punctuation) ends a word, so
// "snake_case_name" is three words. Only words of four or more letters, all
// of them from A-Z, a-z and the Turkish ÇĞİÖŞÜçğıöşü, are judged: a word
// with another letter ("président", "l'état") belongs to a language the
// checker does not read. Each case-folded word is judged once, at its first
// occurrence; skip words ("editor", "python", ...) and all-capital words
// (acronyms) are never judged. A word whose best score over Turkish and
// English lies below the threshold becomes a row, except a contraction
// whose part before the apostrophe passes (a known word of four or more
// letters: Turkish suffixes after a name, "GitHub'dan"; or a shorter one
// such as "d'" before a known or short word). A failed lookup scores 0. The
// walk ends as soon as `max_items` rows are collected.
//
// Never throws for bad input: no table or no path gives no rows. Pure apart
// from the table; thread-safe when the table is.
#include <QString>
#include <QStringView>
#include <memory>
#include <vector>

#include "core/diagnostics/diagnostics_controller.h"
#include "core/diagnostics/problem_entry.h"
#include "core/diagnostics/python_text_chunks.h"
#include "core/diagnostics/word_frequency_table.h"

namespace zelo::diagnostics {

class HunspellTable;

inline constexpr int kMaxSpellingRows = 60;
inline constexpr double kDefaultSpellingThreshold = 3.0;
inline constexpr const char* kSpellingModeAllText = "all_text";
inline constexpr const char* kSpellingModeCommentsStrings = "comments_strings";

// One word of a line (see above).
struct SpellingWord {
  qsizetype start = 0;
  qsizetype length = 0;
  // The letters before the first apostrophe (the whole word without one).
  qsizetype head_length = 0;
  // Letters, apostrophes not counted.
  int letters = 0;
  // Every letter is one of the checker's alphabets.
  bool checked_alphabet = true;
};

// The words of a line, left to right.
std::vector<SpellingWord> spelling_words(QStringView line);

// The form under which a word is compared and looked up in word lists:
// case-folded, the typographic apostrophe as the plain one.
QString spelling_key(const QString& word);

// The chunks the checker reads of a file in a mode (see above).
TextChunks spelling_chunks(const QString& file_path, const QString& text, const QString& mode);

// The word's best score over both languages; 10.0 without a table (nothing
// is flagged), 0.0 when a lookup fails.
double best_zipf(const WordFrequencyTable* table, const QString& word);

// A threshold that is not a number counts as the default.
ProblemList get_spelling_diagnostics(const WordFrequencyTable* table, const QString& file_path, const QString& text,
                                     int max_items = kMaxSpellingRows, double threshold = kDefaultSpellingThreshold,
                                     const QString& mode = QLatin1String(kSpellingModeCommentsStrings));

// The buffer pass's spell check over the Hunspell table (which it shares;
// the table's lock makes it safe from any thread). A table whose
// dictionaries cannot be loaded counts as no table.
class DictionarySpellingCheck final : public SpellingCheck {
 public:
  explicit DictionarySpellingCheck(std::shared_ptr<HunspellTable> table);
  ProblemList get_spelling_diagnostics(const QString& file_path, const QString& text, const QString& mode,
                                       double threshold) override;

 private:
  std::shared_ptr<HunspellTable> table_;
};

}  // namespace zelo::diagnostics
