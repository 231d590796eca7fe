#pragma once
// The folders that project snapshots skip (tool output, caches, virtual
// environments, version control, backups). Nothing inside such a folder is
// snapshotted, and the clean-up after a restore never enters or removes one
// (an empty folder of a Git repository is part of the repository).
#include <QString>

namespace zelo::workspace {

// True for a folder name that, trimmed and lower-cased, is one of "out",
// "dist", "logs", "build", "target", "__pycache__", "node_modules",
// "session_snapshots", ".git", ".nox", ".tox", ".idea", ".vscode",
// ".mypy_cache", ".ruff_cache", ".pytest_cache", "env", "venv", ".venv";
// begins with ".venv"; ends with "site-packages"; or contains "backup" or
// "yedek".
bool should_ignore_snapshot_dir(const QString& dir_name);

}  // namespace zelo::workspace
