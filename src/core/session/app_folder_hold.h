#pragma once
// Whether this copy holds the application folder (its one-copy lock), and
// what the window is told of it. Without the folder this copy writes no
// shared session file and prunes no snapshot; it asks again at each save,
// and the window is told once when it does not hold it and once when it
// does again. At start the lines wait until the stored chat is in the
// transcript (the load empties the transcript first).
//
// Threads: UI thread (the lines are posted to it).
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "core/config/app_folder_claim.h"
#include "core/session/session_window_port.h"

namespace zelo::session {

class AppFolderHold {
 public:
  explicit AppFolderHold(SessionWindowPort& window);
  ~AppFolderHold();
  AppFolderHold(const AppFolderHold&) = delete;
  AppFolderHold& operator=(const AppFolderHold&) = delete;

  // None: every copy holds it (tests, tools that own their folder).
  void set_claim(std::shared_ptr<config::AppFolderClaim> claim);
  // True when this copy holds the folder (the lock is tried again now when
  // it does not); the window is told of a change.
  bool held();
  // The lines wait until release_notices().
  void hold_notices() { holding_notices_ = true; }
  void release_notices();

 private:
  void tell(const QString& text, const QString& tag);

  SessionWindowPort& window_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<config::AppFolderClaim> claim_;
  // The window was told that this copy does not hold the folder.
  bool told_not_held_ = false;
  bool holding_notices_ = false;
  std::vector<std::pair<QString, QString>> held_notices_;
};

}  // namespace zelo::session
