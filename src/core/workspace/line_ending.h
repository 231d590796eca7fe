#pragma once
// The line ending a text file uses on disk, for the status bar: the editor
// always holds LF line ends (the file gateway converts CR LF when it reads),
// so the file's own ending is read from its first line break on disk.
// Pure functions and one bounded read; any thread.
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

}  // namespace zelo::workspace
