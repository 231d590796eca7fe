#pragma once
// Where the file the agent changed last lies, from the path its reply
// named: the path itself (a relative one taken from the project root) when
// it exists and is a file of the project; when it does not exist, the first
// file of the same base name in a walk of the project (top-down, each folder's files before its
// subfolders, names in order; links and the folders snapshots skip are not
// entered). A path outside the project is never the answer, however it is
// written (absolute, "..", a link). Blocking disk work on the caller's
// thread.
#include <QString>
#include <optional>

namespace zelo::workspace {

// The absolute path of the file to open, or nothing (also without a root
// or for an empty path). Base names compare with Linux's case rules.
std::optional<QString> resolve_last_modified_file(const QString& root, const QString& file_path);

}  // namespace zelo::workspace
