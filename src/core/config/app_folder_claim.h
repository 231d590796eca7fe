#pragma once
// Whether this process may write the application folder's shared state:
// the session files, which each copy rewrites whole, and the snapshot
// files, which a prune deletes when no stored chat names them. Only the
// copy that holds the folder's one-copy lock does either; a copy started
// without it (the lock file could not be made: a full or read-only folder)
// asks again at each save and does both once it holds the lock.
#include <QString>

namespace zelo::config {

class AppFolderClaim {
 public:
  virtual ~AppFolderClaim() = default;
  // True when this process holds the folder; when it does not yet, the lock
  // is tried again now.
  virtual bool claim() = 0;
  // Why it is not held, for the window ("instance.lock cannot be created:
  // No space left on device").
  virtual QString why_not_held() const = 0;
};

// Every process holds the folder (tests, and tools that own their folder).
class HeldFolderClaim final : public AppFolderClaim {
 public:
  bool claim() override { return true; }
  QString why_not_held() const override { return {}; }
};

}  // namespace zelo::config
