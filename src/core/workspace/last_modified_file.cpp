#include "core/workspace/last_modified_file.h"

#include <QDir>
#include <QFileInfo>
#include <vector>

#include "core/workspace/path_containment.h"
#include "core/workspace/snapshot_folder_rules.h"

namespace zelo::workspace {
namespace {

// A file inside the project (a link to one counts; containment judges
// where it leads).
bool is_project_file(const QString& root, const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile() && is_within_root(root, path);
}

std::optional<QString> find_by_base_name(const QString& root, const QString& base_name) {
  std::vector<QString> folders{root};
  while (!folders.empty()) {
    const QDir folder(folders.back());
    folders.pop_back();
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    if (files.contains(base_name)) {
      const QString found = folder.filePath(base_name);
      if (is_project_file(root, found)) return QDir::cleanPath(found);
    }
    const QStringList subfolders =
        folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    // Reversed onto the stack, so the first name is walked first.
    for (auto it = subfolders.crbegin(); it != subfolders.crend(); ++it) {
      if (!should_ignore_snapshot_dir(*it)) folders.push_back(folder.filePath(*it));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> resolve_last_modified_file(const QString& root, const QString& file_path) {
  if (root.isEmpty() || file_path.trimmed().isEmpty()) return std::nullopt;
  const QString as_given = QDir::cleanPath(QDir::isAbsolutePath(file_path) ? file_path : QDir(root).filePath(file_path));
  // A path that exists is the answer or nothing: a file outside the
  // project never leads to a same-named file inside it.
  if (QFileInfo::exists(as_given)) return is_project_file(root, as_given) ? std::optional(as_given) : std::nullopt;
  const QString base_name = QFileInfo(QDir::cleanPath(file_path)).fileName();
  if (base_name.isEmpty() || base_name == QLatin1String("..") || base_name == QLatin1String(".")) return std::nullopt;
  return find_by_base_name(root, base_name);
}

}  // namespace zelo::workspace
