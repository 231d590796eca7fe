#pragma once
// The containment rule shared by the file gateway and the terminal's path
// checks: canonical paths compared component by component, never as text
// prefixes.
#include <QString>

namespace zelo::workspace {

// Absolute path with symbolic links resolved as far as the path exists,
// component by component as the kernel resolves it ("link/.." is the parent
// of the link's target); the missing tail is appended with "." and ".."
// folded. Empty when it cannot be resolved: an empty path, a path the file
// system cannot hold (a NUL, an unencodable character), a link loop or more
// than 40 links, or an unreadable link.
QString canonical_path(const QString& path);

// True when `path` lies inside `root` (the root itself counts as inside).
// Both are made canonical first; a relative path is taken relative to the
// process's working folder. False for an empty root or path, or on any error.
// `case_insensitive` compares components without regard to case (the
// Windows rule).
bool is_within_root(const QString& root, const QString& path, bool case_insensitive = false);

// The same for paths already made canonical (by canonical_path), so a walk
// over many files resolves its root once.
bool is_within_canonical_root(const QString& real_root, const QString& real_path, bool case_insensitive = false);

}  // namespace zelo::workspace
