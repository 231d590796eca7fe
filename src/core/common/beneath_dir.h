#pragma once
// A folder below an open folder, reached without following a symbolic link
// at any component, so that what is then created in it (a file, its
// temporary sibling, its backup) lands exactly there even while another
// process swaps a folder on the way for a link: a path checked once and then
// used by name could be redirected between the check and the use.
//
// The kernel resolves the path in one step where it can (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, Linux 5.6 and later); elsewhere,
// and to create missing folders, the folders are opened one by one from the
// base with O_NOFOLLOW | O_DIRECTORY, each relative to the one before. A
// link met on the way is refused, as a link out of the base is.
//
// Threads: any; nothing is shared.
#include <QByteArray>
#include <QString>

#include "core/common/unique_fd.h"

namespace zelo::common {

// An opened folder, or why there is none.
struct BeneathDir {
  UniqueFd fd;               // invalid when refused
  bool link_in_way = false;  // a symbolic link stands at one of the components
  int error = 0;             // errno of the failure (ELOOP for a link, EINVAL for a bad path)
  explicit operator bool() const { return fd.valid(); }
};

// Opens the folder `relative` (components separated by "/"; empty names the
// base itself; no "." or ".." component, not absolute) below the open folder
// `base_fd`, creating missing folders (mode 0777, less the umask) when
// `create_missing`.
BeneathDir open_dir_beneath(int base_fd, const QByteArray& relative, bool create_missing);
// The same by the component walk alone (the road of kernels without
// openat2; tests run it on any kernel).
BeneathDir open_dir_beneath_by_walk(int base_fd, const QByteArray& relative, bool create_missing);

}  // namespace zelo::common
