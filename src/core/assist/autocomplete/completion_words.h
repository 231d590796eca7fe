#pragma once
// The word around a cursor, as the completion list reads it: a run of
// letters, digits (Python's isalnum) and underscores. Offsets are UTF-16
// indexes into the text; a surrogate pair is one code point and never split.
#include <QString>

namespace zelo::assist::autocomplete {

// Python's isalnum() or "_".
bool is_word_code_point(char32_t cp);
// What the regular expressions' Unicode "\w" and "\s" match, by the regex
// engine's own tables (which can know a newer Unicode than QChar does).
// Answers for code points above U+007F are read from the engine once per
// block of 256 and kept for the life of the process; any thread.
bool is_regex_word_code_point(char32_t cp);
bool is_regex_space_code_point(char32_t cp);
// Where the word that ends at `at` starts (`at` itself when there is none).
qsizetype word_start_before(const QString& text, qsizetype at);
// Where the word that starts at `at` ends (`at` itself when there is none).
qsizetype word_end_after(const QString& text, qsizetype at);

}  // namespace zelo::assist::autocomplete
