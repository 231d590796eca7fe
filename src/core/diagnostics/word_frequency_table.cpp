/*
 * Gives a language's short code: "tr" for Turkish, "en" otherwise.
 */
#include "core/diagnostics/word_frequency_table.h"

namespace zelo::diagnostics {

const char* word_language_code(WordLanguage language) {
  return language == WordLanguage::Turkish ? "tr" : "en";
}

}  // namespace zelo::diagnostics
