#pragma once
// Setting aside a file of the application that could not be read.
//
// A file the application keeps (settings, prompt overrides, the recent list,
// a session) that cannot be read is never written over or deleted: before
// anything takes its place it is renamed to "<name>.unreadable-<time>" in
// its own folder, so the user's bytes stay exactly as they were, and the
// window tells the user which file it was and where the copy is.
//
// Any thread. A rename is one system call: the file is either still at its
// place or under its new name, never both or neither.
#include <QString>
#include <optional>

#include "core/common/clock.h"

namespace zelo::common {

// A file that could not be read, and what became of it.
struct UnreadableFile {
  QString path;    // where it was
  QString reason;  // why it could not be read
  // Where its bytes are now; nothing when it could not be moved (it is then
  // still at `path`, and whoever would write there must not).
  std::optional<QString> kept_as;

  bool operator==(const UnreadableFile&) const = default;
};

// Renames the file at `path` (a link is moved as the link itself) to
// "<path>.unreadable-<yyyyMMdd-HHmmss>", adding "-1", "-2", ... when that
// name is taken. The new path, or nothing when it could not be moved
// (nothing at the path, a name the file system cannot hold, a refused
// rename); a refusal is logged. The time is `clock`'s local time.
std::optional<QString> set_aside_unreadable_file(const QString& path, const Clock& clock = system_clock());

// Sets the file aside and records it with the reason.
UnreadableFile set_aside_unreadable(const QString& path, const QString& reason, const Clock& clock = system_clock());

// Before a write to `file.path`: true when nothing unreadable is left there
// (it was set aside before, it is set aside now, or it is gone). False while
// it stays in place; the write must then not happen.
bool clear_for_write(UnreadableFile& file, const Clock& clock = system_clock());

// What the window says about it, naming the file, the reason and the copy,
// then `used_instead` (what the application uses meanwhile): "[WARNING]
// /home/u/.zelo/editor_settings.json could not be read (Invalid JSON: line 1
// column 2 (char 1)). It was set aside as /home/u/.zelo/editor_settings.json
// .unreadable-20240101-120000; default settings are used." When the file
// could not be moved, the text says it was left in place and is not
// written over.
QString unreadable_file_notice(const UnreadableFile& file, const QString& used_instead);

}  // namespace zelo::common
