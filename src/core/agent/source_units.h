#pragma once
// Text ranges of source units that the search/replace fallbacks replace:
// brace blocks, markup elements, the start of a located unit, and the small
// text rules the strategies share. Pure functions over QString; offsets are
// UTF-16 indices that only ever fall on ASCII delimiters, so a range never
// splits a surrogate pair.
//
// The scanners are linear and hand-written: they run over whole files of any
// size, and a malformed file (a brace or tag never closed) gives no range,
// never a guess.
#include <QString>
#include <QStringView>
#include <optional>

namespace zelo::agent {

// A half-open range [begin, end) of a text.
struct TextRange {
  int begin = 0;
  int end = 0;
  bool operator==(const TextRange&) const = default;
};

// The suffix of a file name, lower-cased (".html"; "" when there is none).
QString lower_suffix(const QString& filename);

// Python's `not text.strip()`.
// One white-space character as Python's str.isspace() sees it.
bool is_space(QChar c);
bool is_blank(const QString& text);

// The text with one line feed appended when it does not end with one.
QString with_final_newline(QString text);

// `text` with [range) replaced by `replacement`.
QString replace_range(const QString& text, TextRange range, const QString& replacement);

// Every run of white space turned into one blank (the text is not trimmed).
QString collapse_whitespace(const QString& text);

// What the brace counter skips: comments ("/* */", and "//" lines in
// scripts) and quoted texts ('...' and "..." closed on their line, and
// `...` in scripts). A quote that does not close is an ordinary character
// (an apostrophe in markup text).
enum class BraceSyntax { Css, Script };

// Where the unit skipped from `at` ends, when a comment or quoted text
// starts there; nothing otherwise. A comment that never closes runs to the
// end of the text.
std::optional<int> skip_comment_or_string(const QString& text, int at, BraceSyntax syntax);

// From the "{" at `open`, counts "{" and "}" outside comments and quoted
// texts and answers the index just after the "}" that closes it; nothing
// when none does.
std::optional<int> brace_block_end(const QString& text, int open, BraceSyntax syntax);

// Where a unit found at `word` begins: just after the first line break of
// the white space that runs back from `word`, or the start of the text when
// only white space comes before it. Indentation and blank lines before the
// unit's first word thereby belong to the unit's range.
int unit_start_before(const QString& text, int word);

// True when only blanks and tabs stand between the start of the line holding
// `index` and `index`.
bool starts_line(const QString& text, int index);

// One opening or closing tag named `name` (case-insensitive, the name ending
// at a word boundary so "div" is not "divider").
struct TagHit {
  TextRange range;
  bool closing = false;
};
std::optional<TagHit> next_named_tag(const QString& text, int from, QStringView name);

// The element that begins with the first opening tag named `name` at or
// after `from`: every opening tag adds one level, every closing tag after it
// removes one, and the element ends after the closing tag that brings the
// level back to zero. Nothing when there is no opening tag or the element
// is never closed.
std::optional<TextRange> element_range(const QString& text, int from, QStringView name);

// The tag name right after "<" (and optional white space) at `lt`: a letter,
// then letters, digits, ":" or "-". Empty when there is none.
QString tag_name_at(const QString& text, int lt);

}  // namespace zelo::agent
