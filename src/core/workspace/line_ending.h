#pragma once
// The line endings of a text: the editor always holds LF line ends, so a
// file's own endings are told from its text as read (every line break of one
// kind, or mixed) and put back after an edit of its LF form, line by line
// where they are mixed. Pure functions and one bounded read; any thread.
#include <QString>

#include "core/common/name_table.h"

namespace zelo::workspace {

// Every line break of a text is LF, CR LF or a lone CR; Mixed: more than one
// kind (each line keeps its own).
enum class LineEnding { LF, CRLF, CR, Mixed };

inline constexpr common::NameTable<LineEnding, 4> kLineEndingNames{
    {{LineEnding::LF, "LF"}, {LineEnding::CRLF, "CRLF"}, {LineEnding::CR, "CR"}, {LineEnding::Mixed, "Mixed"}}};
constexpr const auto& name_table(LineEnding) { return kLineEndingNames; }

// `edited`, an edit made on the LF form of `original` (every CR LF read as
// LF), with line breaks as `original` has them, so an edit changes only the
// bytes it targets: a line the edit left alone keeps its own ending; the
// lines of a changed stretch take the endings of the lines they replace, in
// order, and the last of those for any extra line; a stretch that only adds
// lines takes the ending of the line before it (else after it, else LF).
// A lone CR is part of a line, never an ending. Kept lines are found by a
// patience match: lines unique on both sides anchor it, the common head and
// tail of each stretch between anchors are kept, and what is left goes by
// position (so a run of equal lines, "}" or blank, never trades endings).
QString with_line_endings_of(const QString& original, const QString& edited);

// The same for the editor's text, where a lone CR is a line break too (the
// editor reads every CR LF and every lone CR as one LF): each line of
// `edited` takes the break, LF, CR LF or CR, that the rule above gives it.
QString with_line_breaks_of(const QString& original, const QString& edited);

// The kind of every line break of `text` (a lone CR counted as one); LF for
// a text without any.
LineEnding line_breaks_of(const QString& text);

}  // namespace zelo::workspace
