#pragma once
// The line ending a text file uses on disk, for the status bar: the editor
// always holds LF line ends (the file gateway converts CR LF when it reads),
// so the file's own ending is read from its first line break on disk. And
// the endings of a file with mixed ones, put back after an edit of its LF
// form. Pure functions and one bounded read; any thread.
#include <QByteArray>
#include <QString>

#include "core/common/name_table.h"

namespace zelo::workspace {

enum class LineEnding { LF, CRLF };

inline constexpr common::NameTable<LineEnding, 2> kLineEndingNames{
    {{LineEnding::LF, "LF"}, {LineEnding::CRLF, "CRLF"}}};
constexpr const auto& name_table(LineEnding) { return kLineEndingNames; }

// The ending of the first line break in `head` (the start of a file): CRLF
// when it is "\r\n", else LF (also for a text without any line break).
LineEnding line_ending_of(const QByteArray& head);

// The same for the file at `path`, reading at most its first 64 KiB; a path
// that is not a readable regular file gives LF.
LineEnding file_line_ending(const QString& path);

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

}  // namespace zelo::workspace
