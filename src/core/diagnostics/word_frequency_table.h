#pragma once
// How common a word is in a language, on the Zipf scale: the base-10
// logarithm of its frequency per thousand million words (about 1 for a rare
// word, 7 for the commonest). 0 means the table does not know the word.
// The spell checker flags words whose best score lies below its threshold.
#include <QString>

namespace zelo::diagnostics {

// The languages the checker reads: Turkish ("tr") and English ("en").
enum class WordLanguage { Turkish, English };

class WordFrequencyTable {
 public:
  virtual ~WordFrequencyTable() = default;
  // The word's score, the word as written in the text. May throw; the
  // caller counts a failed lookup as 0.
  virtual double zipf(const QString& word, WordLanguage language) const = 0;
};

}  // namespace zelo::diagnostics
