#pragma once
// One level of a project folder as the explorer shows it.
//
// Listing reads a single folder (no recursion) with readdir, so a folder of
// tens of thousands of entries costs one pass and no stat per entry where
// the file system reports entry types. Hidden names are left out: the tool
// folders (env, venv, __pycache__, node_modules, .git, .idea, .trae, .venv,
// .vscode), every name that begins with a dot, and the empty name. An entry
// counts as a folder only when it is one itself: a link to a folder is a
// plain item, so expanding the tree never walks out of the project through
// a link.
//
// Any thread; nothing is cached. A folder that cannot be read lists as
// empty.
#include <QString>
#include <vector>

namespace zelo::workspace {

struct ExplorerEntry {
  QString name;
  QString path;  // the folder's path joined with the name
  bool is_dir = false;
};

bool is_hidden_explorer_name(const QString& name);
// The same test on a name as the file system gives it.
bool is_hidden_native_name(const char* name);

// The folder's visible entries in the explorer's order: folders first, then
// the name in lower case, then the exact name (so "A.txt" precedes "a.txt"),
// then the path.
std::vector<ExplorerEntry> list_explorer_folder(const QString& folder);

// True when the folder holds at least one visible entry; stops reading at the
// first one. False for a folder that cannot be read.
bool folder_has_visible_entry(const QString& folder);

// True when `path` is a folder itself (a link to a folder is not).
bool is_real_folder(const QString& path);
// True when `path` is a regular file, following a link (what the editor can
// open).
bool is_openable_file(const QString& path);

// Sorts entries in the explorer's order (above).
void sort_explorer_entries(std::vector<ExplorerEntry>& entries);

}  // namespace zelo::workspace
