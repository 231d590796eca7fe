/*
 * Decides by name alone whether a folder is skipped, first against a list of whole names and then
 * by prefix, ending and substring.
 */
#include "core/workspace/snapshot_folder_rules.h"

#include "core/common/text_utils.h"

namespace zelo::workspace {

bool should_ignore_snapshot_dir(const QString& dir_name) {
  static const char* const kSkipped[] = {
      "out",        "dist",         "logs",  "build", "target", "__pycache__", "node_modules",
      "session_snapshots", ".git",  ".nox",  ".tox",  ".idea",  ".vscode",     ".mypy_cache",
      ".ruff_cache", ".pytest_cache", "env", "venv",  ".venv",
  };
  const QString name = common::py_lower(common::py_strip(dir_name));
  for (const char* skipped : kSkipped) {
    if (name == QLatin1String(skipped)) return true;
  }
  // These match parts of a name: ".venv311" and "old_backup_2" are skipped, while ".github" is
  // not, since ".git" must match whole.
  return name.startsWith(QLatin1String(".venv")) || name.endsWith(QLatin1String("site-packages")) ||
         name.contains(QLatin1String("backup")) || name.contains(QLatin1String("yedek"));
}

}  // namespace zelo::workspace
