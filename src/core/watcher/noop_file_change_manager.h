#pragma once
#include <QString>

namespace zelo::watcher {

// Stands in where the platform has no change events: same operations, no
// effect.
class NoopFileChangeManager {
 public:
  template <typename... Args>
  explicit NoopFileChangeManager(Args&&...) {}
  void start() {}
  void stop() {}
  void register_open_file(const QString&, const QString&) {}
  void unregister_open_file(const QString&) {}
  void set_auto_reload(bool) {}
  void set_show_notifications(bool) {}
};

}  // namespace zelo::watcher
