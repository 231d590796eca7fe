#pragma once
// Watches the file that an open file's path reaches through a symbolic link
// (the file itself is a link, or a folder on its way is one). The project's
// watcher sees the project's folders only: a rewrite of the file a link
// names, inside the project or outside it, changes nothing there. This
// watch takes the file and its folder (an atomic replace shows only in the
// folder) and calls `changed` for any change of either.
//
// QFileSystemWatcher underneath: built, followed and signalled on one
// thread (the UI thread), where `changed` runs. A path reached without a
// link is not watched here.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace zelo::watcher {

class LinkTargetWatch {
 public:
  explicit LinkTargetWatch(std::function<void()> changed);
  ~LinkTargetWatch();
  LinkTargetWatch(const LinkTargetWatch&) = delete;
  LinkTargetWatch& operator=(const LinkTargetWatch&) = delete;

  // Watches the file `path` reaches when that takes a link; nothing (and
  // any earlier watch ends) otherwise, or for none.
  void follow(const std::optional<QString>& path);
  // The file watched now (the link's target), or none.
  const std::optional<QString>& target() const { return target_; }

 private:
  // After an event: a file replaced by a new one is watched again.
  void rewatch();

  std::function<void()> changed_;
  std::unique_ptr<QFileSystemWatcher> watcher_;
  std::optional<QString> target_;
};

// The file `path` names once its links are resolved, when a link is on the
// way (the file or one of its folders); none without one or without a
// file there.
std::optional<QString> linked_target(const QString& path);

}  // namespace zelo::watcher
