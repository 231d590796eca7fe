#pragma once
// A private folder that holds a second name of files a batch replaces or
// removes, so that their storage is released later, off the path the user
// waits on. On some file systems (ext4 mounted with `discard`, for one)
// releasing a file's blocks costs milliseconds, writing a small file
// microseconds: a restore that replaces two thousand files would spend
// nearly all its time freeing the replaced ones.
//
// A name in the folder is never needed: the replacement itself is one
// rename, so each target is either as it was or complete whatever happens
// to the folder. Removing the folder's files at any time (even during a
// batch) loses nothing; a crash leaves only a folder to remove.
//
// The folder must be on the same file system as the files: where it is not,
// setting a file aside fails and the caller releases the file as before.
#include <QByteArray>
#include <QString>
#include <optional>

namespace zelo::common {

class StopEvent;

// Creates a new, empty set-aside folder in `parent` (a unique name starting
// with ".set-aside-", mode 0700); nothing when it cannot be made.
std::optional<QString> make_set_aside_folder(const QString& parent);

// Gives the file at `native_path` a second name in `folder` (a link is
// never followed); false when it cannot (another file system, a limit).
bool set_aside_link(const QString& folder, const QByteArray& native_path);
// Moves the file at `native_path` into `folder`: it leaves its place at
// once, its storage is released with the folder. False when it cannot.
bool set_aside_move(const QString& folder, const QByteArray& native_path);

// Removes every set-aside folder in `parent` and the files in it, a file
// at a time, stopping early once `stop` is set (what is left goes with the
// next call). Links are removed as links; folders below a set-aside folder,
// which no batch makes, are left alone.
void remove_set_aside_folders(const QString& parent, const StopEvent* stop = nullptr);

}  // namespace zelo::common
