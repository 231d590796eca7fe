/*
 * Resolves a path through its links and watches the real file together with its folder, so a
 * change made at the far end reaches one callback. A path without links leaves nothing watched.
 */
#include "core/watcher/link_target_watch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

namespace zelo::watcher {

std::optional<QString> linked_target(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  // Empty when the file doesn't exist or a link dangles, so such a path counts as having no
  // target.
  if (canonical.isEmpty()) return std::nullopt;
  // Without a link on the way the canonical path is the cleaned path.
  if (canonical == QDir::cleanPath(info.absoluteFilePath())) return std::nullopt;
  return canonical;
}

LinkTargetWatch::LinkTargetWatch(std::function<void()> changed) : changed_(std::move(changed)) {}

LinkTargetWatch::~LinkTargetWatch() = default;

void LinkTargetWatch::follow(const std::optional<QString>& path) {
  const std::optional<QString> target = path ? linked_target(*path) : std::nullopt;
  // The same target keeps its running watcher; otherwise the old one goes before a new one is
  // built.
  if (target == target_) return;
  watcher_.reset();
  target_ = target;
  if (!target_) return;
  watcher_ = std::make_unique<QFileSystemWatcher>();
  QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, [this](const QString&) {
    rewatch();
    if (changed_) changed_();
  });
  QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, [this](const QString&) {
    rewatch();
    if (changed_) changed_();
  });
  const QString folder = QFileInfo(*target_).absolutePath();
  if (!watcher_->addPath(folder)) spdlog::debug("[EXPLORER] Folder of a linked file not watched: {}", folder);
  rewatch();
  spdlog::info("[EXPLORER] Watching the file a link names: {}", *target_);
}

void LinkTargetWatch::rewatch() {
  if (!watcher_ || !target_) return;
  // Qt drops a file's watch once it is deleted or replaced; the folder's signal brings us back
  // here to add it again when the file reappears.
  if (!watcher_->files().contains(*target_) && QFileInfo(*target_).isFile()) watcher_->addPath(*target_);
}

}  // namespace zelo::watcher
