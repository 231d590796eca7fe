#pragma once
// The content cleaner that every writer of generated files applies just
// before writing, and the code-fence stripping of WRITE_FILE contents.
//
// The cleaner removes what must never land in a file: whole lines of the
// system's own status texts that a model echoed back ("⚡ File written
// (real-time): ...", " File updated: ...", the history-cut marker, ...),
// every remaining history-cut marker, and, for .js/.ts/.css/.jsx/.tsx (a
// block comment) and .py (a line comment), one placeholder comment at the
// very start of a file that also holds real code. Pure; any thread.
#include <QString>

namespace zelo::agent {

QString cleanup_stale_code_placeholders(const QString& file_path, const QString& content);

// One code-fence line removed at the very start (three backticks, an
// optional language word, an optional line feed) and one at the very end
// (an optional line feed, three backticks, trailing white space).
QString strip_code_fence_lines(const QString& content);

}  // namespace zelo::agent
