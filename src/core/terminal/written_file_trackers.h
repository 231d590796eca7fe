#pragma once
// The terminal controller's own readers of the files a PowerShell command
// writes (Set-Content, Out-File, New-Item with a quoted path), used only when
// the window offers no tracker of its own. Pure functions, any thread.
#include <QString>
#include <vector>

#include "core/workspace/file_manager.h"

namespace zelo::terminal {

enum class WrittenFileTracker { SetContent, OutFile, NewItem };

struct TrackedPath {
  WrittenFileTracker tracker = WrittenFileTracker::SetContent;
  QString path;  // as it stands in the command
  bool operator==(const TrackedPath&) const = default;
};

// Every quoted path the three trackers find in `command`, tracker by
// tracker in the order Set-Content, Out-File, New-Item (matches of one
// tracker in command order). Letter case is ignored; a quoted path holds
// neither quote character.
std::vector<TrackedPath> find_written_file_paths(const QString& command);

// The spelling under which the written-files set keeps a path: trimmed,
// and lower-cased where names ignore case (Windows); a Linux path is kept as
// written, so the set never holds a copy of a path the user did not write.
QString written_file_spelling(const QString& path, bool windows = workspace::kWindowsPaths);
// The key of the written-files set (written_file_spelling); empty when it
// does not count (empty, or without a dot).
QString written_file_key(const QString& path, bool windows = workspace::kWindowsPaths);

// "📄 File tracked from Set-Content: {path}\n" and its Out-File and New-Item
// forms.
QString tracked_file_line(const TrackedPath& tracked);

}  // namespace zelo::terminal
