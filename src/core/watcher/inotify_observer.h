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
// modification of the destination: that is what the user sees happen.
//
// Events are read on one owned thread that polls the inotify descriptor and
// an eventfd used to wake it for stopping. The handler is called on that
// thread only.
#include <QString>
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

  // Sets up the watches and starts the reader thread. False (and nothing
  // running) when inotify is unavailable or the watch limit is reached while
  // watching the existing tree; `error` then says why.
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

  // Watches the folder and every folder below it that is not skipped. With
  // `report_contents`, everything found below it is reported as created.
  // False when the watch limit was hit.
  bool watch_tree(const QString& folder, bool report_contents);
  void forget_tree(const QString& folder);
  void rebase_tree(const QString& from, const QString& to);
  void run(const common::StopEvent& stop);
  void process(int wd, uint32_t mask, uint32_t cookie, const char* name);
  void flush_moves(bool all);

  QString root_;
  FileSystemEventHandler& handler_;
  SkipRule skip_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  bool limit_logged_ = false;
  // Used only by the reader thread once it runs.
  std::map<int, QString> folders_;
  std::vector<PendingMove> pending_moves_;
  common::OwnedThread thread_;
};

}  // namespace zelo::watcher
