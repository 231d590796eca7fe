#pragma once
// One folder of the project read in steps, for the explorer, which must not
// hold the UI thread for the whole of a folder of tens of thousands of
// entries: each `read` takes at most a given number of directory entries,
// and the caller comes back for the rest on a later turn of its loop. The
// entries are kept and given out in the explorer's order once the folder is
// read to its end (the same entries and order as list_explorer_folder,
// which reads through this class in one step).
//
// Hidden names and links are treated as list_explorer_folder says. A folder
// that cannot be opened reads as empty at once; the directory stays open
// between steps and is closed at the end or with the reader. One thread at a
// time.
#include <QString>
#include <dirent.h>
#include <vector>

#include "core/workspace/explorer_listing.h"

namespace zelo::workspace {

class ExplorerFolderReader {
 public:
  explicit ExplorerFolderReader(QString folder);
  ~ExplorerFolderReader();
  ExplorerFolderReader(const ExplorerFolderReader&) = delete;
  ExplorerFolderReader& operator=(const ExplorerFolderReader&) = delete;

  // Reads up to `max_entries` directory entries (hidden ones count too);
  // true once the folder is read to its end.
  bool read(size_t max_entries);
  bool done() const { return dir_ == nullptr; }
  // The visible entries read so far; once done(), in the explorer's order
  // (sorted here). The reader holds none afterwards.
  std::vector<ExplorerEntry> take_entries();

 private:
  void close();

  QString folder_;
  DIR* dir_ = nullptr;
  std::vector<ExplorerEntry> entries_;
};

}  // namespace zelo::workspace
