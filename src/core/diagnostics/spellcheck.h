#pragma once
// Possible typos in the prose of one text, as WARNING rows of the Problems
// list ("Possible typo: 'recieve'", source "spelling").
//
// Which text is read:
//   - mode "all_text": every line of any file;
//   - otherwise, by the path's ending (case ignored): the comments and
//     string values of a ".py" file (python_text_chunks.h), every line of a
//     ".txt" or ".md" file, nothing of any other file.
// Words are runs of four or more letters of A-Z, a-z and the Turkish
// ÇĞİÖŞÜçğıöşü; any other character (digit, underscore, apostrophe, other
// accented letter) ends a run, so "snake_case_name" is three words. Each
// case-folded word is judged once, at its first occurrence; skip words
// ("editor", "python", ...) and all-capital words (acronyms) are never
// judged. A word whose best score over Turkish and English lies below the
// threshold becomes a row; a failed lookup scores 0. The walk ends as soon
// as `max_items` rows are collected.
//
// Never throws for bad input: no table or no path gives no rows. Pure apart
// from the table; thread-safe when the table is.
#include <QString>
#include <memory>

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
