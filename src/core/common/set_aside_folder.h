#pragma once
// Releasing folders of files set aside: removed a file at a time (releasing
// a file's storage can take milliseconds), stoppable, never following a
// link. The kept versions of a restore (session/kept_versions.h) are
// released this way; so are the ".set-aside-*" folders that restores of
// earlier versions made beside the snapshot files, which a crash of such a
// version may still have left and the start-up removes. Any thread.
#include <QByteArray>
#include <QString>

namespace zelo::common {

class StopEvent;

// Removes the files directly in `folder` a file at a time (a link as a
// link, never followed; the folder itself is never entered through a
// link), then the folder; false when `stop` ended it early or the folder
// stays (a sub-folder in it, which is left alone).
bool remove_folder_of_files(const QString& folder, const StopEvent* stop = nullptr);
// The same for the folder `name` in the open folder `parent_fd`.
bool remove_folder_of_files(int parent_fd, const QByteArray& name, const StopEvent* stop = nullptr);

// Removes every set-aside folder in `parent` and the files in it, a file
// at a time, stopping early once `stop` is set (what is left goes with the
// next call). Links are removed as links; folders below a set-aside folder,
// which no batch makes, are left alone.
void remove_set_aside_folders(const QString& parent, const StopEvent* stop = nullptr);

}  // namespace zelo::common
