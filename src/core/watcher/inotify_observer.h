#pragma once
// Recursive change events below a folder from Linux inotify.
//
// The observer watches every folder below the root except those that the
// caller's skip rule names (events below them would be ignored anyway, and
// folders like node_modules would exhaust the per-user watch limit). Folders
// that appear later are watched as they appear; what they already hold when
// the watch is added is reported as created, since those events were missed.
//
// The halves of a rename are paired by their cookie into one move. A half
// without its partner becomes a deletion (moved out of the tree) or a
// creation (moved in). A file moved in from a name that the skip rule
// ignores (the temporary sibling of an atomic replace) is reported as a
// creation of the destination: whether a file was there before is not
// known, and a creation refreshes the explorer (the change manager also
// takes it as a change of an open file).
//
// The root itself is watched for its own deletion or move, and so is every
// folder above it (a rename of a parent leaves the root's path empty too);
// when one of them moves or goes and the root's path no longer names the
// folder that was watched, the handler hears on_root_missing once and
// nothing after it.
//
// Events are read on one owned thread that polls the inotify descriptor and
// an eventfd used to wake it for stopping. The handler is called on that
// thread only, and so is the skip rule once start() has returned.
//
// start() watches the root alone; the reader thread first walks the tree
// below it (a large project takes a while, which no caller should wait
// for), then reads events. The events of folders already watched queue in
// the kernel during the walk and are read after it; what changed in a
// folder before its watch was added is not known, so the end of the walk
// is reported as on_rescan (and so is an overflow of the kernel's queue,
// which loses events): the caller looks at the tree again. A stop ends the
// walk at the next folder. When the watch limit is reached during the walk,
// every watch is released and nothing is reported, as if events were
// unavailable.
#include <QString>
#include <sys/types.h>
#include <functional>
#include <map>
#include <vector>

#include "core/common/owned_thread.h"
#include "core/watcher/file_system_event_handler.h"

namespace zelo::watcher {

class InotifyObserver {
 public:
  using SkipRule = std::function<bool(const QString& path)>;

  InotifyObserver(QString root, FileSystemEventHandler& handler, SkipRule skip);
  ~InotifyObserver();
  InotifyObserver(const InotifyObserver&) = delete;
  InotifyObserver& operator=(const InotifyObserver&) = delete;

  // Watches the root and starts the reader thread, which walks the tree
  // below it. False (and nothing running) when inotify is unavailable or
  // the root cannot be watched for the watch limit; `error` then says why.
  bool start(QString* error = nullptr);
  // Stops the reader thread and releases the watches; waits for the thread.
  void stop();
  bool running() const { return thread_.running(); }

 private:
  struct PendingMove {
    uint32_t cookie = 0;
    QString path;
    bool is_directory = false;
    int64_t age_ms = 0;
  };

  // Adds the folder's watch: its descriptor, kNotWatched (gone or
  // unreadable) or kWatchLimit.
  static constexpr int kNotWatched = -1;
  static constexpr int kWatchLimit = -2;
  int watch_folder(const QString& folder);
  // Watches the folder and every folder below it that is not skipped. With
  // `report_contents`, everything found below it is reported as created.
  // False when the watch limit was hit.
  bool watch_tree(const QString& folder, bool report_contents);
  // The same for what a watched folder holds.
  bool watch_contents(const QString& folder, bool report_contents);
  // The reader thread's first work: the tree below the root. False when
  // stopped or when the watch limit was hit (then nothing stays watched).
  bool walk_below_root(const common::StopEvent& stop);
  void forget_tree(const QString& folder);
  void rebase_tree(const QString& from, const QString& to);
  void run(const common::StopEvent& stop);
  void process(int wd, uint32_t mask, uint32_t cookie, const char* name);
  void flush_moves(bool all);
  // Watches the folders above the root for their own moves and deletions.
  void watch_ancestors();
  // After a move or deletion of the root or a folder above it: reports the
  // root missing when its path no longer names the folder watched.
  void check_root();

  QString root_;
  FileSystemEventHandler& handler_;
  SkipRule skip_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  bool limit_logged_ = false;
  // Used only by the reader thread once it runs.
  std::map<int, QString> folders_;
  int root_wd_ = -1;
  // Set while the first walk runs: a stop ends it.
  const common::StopEvent* walk_stop_ = nullptr;
  // Watches of the folders above the root (their own moves and deletions).
  std::map<int, QString> ancestors_;
  // The root as it was when watching began (device and inode).
  dev_t root_device_ = 0;
  ino_t root_inode_ = 0;
  bool root_missing_ = false;
  std::vector<PendingMove> pending_moves_;
  common::OwnedThread thread_;
};

}  // namespace zelo::watcher
