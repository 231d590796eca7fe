#pragma once
// Removes the folders of a project that are left empty, for instance after
// a restore to a snapshot deleted the files they held.
//
// The walk goes through directory descriptors and never follows a link: a
// link (to a folder or anywhere else) is neither entered nor removed, and a
// folder swapped for a link while the walk runs is not entered. A folder
// that snapshots skip (should_ignore_snapshot_dir) is neither entered nor
// removed, so an empty `.git/refs/heads` stays. The root itself stays, even
// when empty. Blocking disk work on the caller's thread; touches no widget.
#include <QSet>
#include <QString>

namespace zelo::workspace {

// Removes, deepest first, every folder below `root` that is empty when it
// is reached, so nested empty folders go in one pass. Folders named in
// `keep` (paths relative to the root, '/' between names) stay even when
// empty: a restore keeps the folders that existed at its snapshot. Folders
// that cannot be listed or removed are skipped silently. Returns how many
// were removed (0 for a root that is empty text or no folder).
int cleanup_empty_dirs(const QString& root, const QSet<QString>& keep = {});

}  // namespace zelo::workspace
