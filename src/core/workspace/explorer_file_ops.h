#pragma once
// The explorer's changes to project files: new file, new folder, rename and
// delete, each kept inside the open project folder.
//
// Two rules decide what may be touched:
// - A name the user typed (which may hold "/" or "../") is joined to its
//   folder and folded to a final path first; that final path, with the links
//   of its existing part resolved, must lie inside the project folder.
// - An existing entry (renamed or deleted) is judged by its own location:
//   its folder resolved, its last component not followed. A link inside the
//   project that points outside it is renamed or deleted as a link; deleting
//   a folder never follows a link within it.
// The project folder itself is never renamed or deleted here.
//
// Operations answer with common::Result: the path made or changed, or the
// reason ("[Errno 17] File exists: '…'", "'…' is outside the project
// folder"). Nothing is created, replaced or removed on a refusal. Any
// thread; the project root is read from the file manager at each call.
#include <QString>

#include "core/common/result.h"

namespace zelo::workspace {

class FileManager;

class ExplorerFileOps {
 public:
  explicit ExplorerFileOps(FileManager& files) : files_(files) {}

  // An empty file `name` in `folder`; refused when anything of that name
  // exists (an existing file is left untouched) or the folder is missing.
  common::Result<QString> create_file(const QString& folder, const QString& name) const;
  // The path a save dialog chose (it asked before replacing): written empty
  // through the file gateway.
  common::Result<QString> create_file_at(const QString& path) const;
  // Folder `name` in `folder`, with the missing folders the name implies;
  // refused when it exists already.
  common::Result<QString> create_folder(const QString& folder, const QString& name) const;
  // Gives the entry `new_name` within its folder (a name with "/" or "../"
  // moves it, inside the project only); never replaces another entry. A
  // change of case of the entry's own name is a rename. Answers the new
  // path, or `path` itself when the name names the entry as it is.
  common::Result<QString> rename(const QString& path, const QString& new_name) const;
  // Deletes the entry: a folder with everything in it, a file, or a link
  // (never what it points to). Answers whether a folder was deleted.
  common::Result<bool> remove(const QString& path) const;

 private:
  struct Location {
    QString parent;  // canonical folder holding the entry
    QString name;    // last component, not followed
    QString path;    // parent + "/" + name
  };
  common::Result<QString> project_root() const;
  // The typed name joined to `folder` and folded; refused outside the project.
  common::Result<QString> joined_target(const QString& folder, const QString& name) const;
  // The entry's own location; refused outside the project, for the project
  // folder itself and for "." or "..".
  common::Result<Location> entry_location(const QString& path) const;

  FileManager& files_;
};

}  // namespace zelo::workspace
