#include "core/watcher/inotify_observer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <spdlog/spdlog.h>

namespace zelo::watcher {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR |
                                IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The root and the folders above it: their own moves and deletions.
constexpr uint32_t kSelfMask = IN_DELETE_SELF | IN_MOVE_SELF;
// A link among them is watched as the link (moving it changes the path).
constexpr uint32_t kAncestorMask = kSelfMask | IN_DONT_FOLLOW | IN_MASK_ADD;
// How long the first half of a rename waits for its partner.
constexpr int kMovePairMs = 50;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QString join(const QString& folder, const QString& name) {
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

bool is_below(const QString& path, const QString& folder) {
  return path == folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

}  // namespace

InotifyObserver::InotifyObserver(QString root, FileSystemEventHandler& handler, SkipRule skip)
    : root_(std::move(root)), handler_(handler), skip_(std::move(skip)) {}

InotifyObserver::~InotifyObserver() { stop(); }

bool InotifyObserver::start(QString* error) {
  if (thread_.running()) return true;
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) {
    if (error) *error = QString::fromUtf8(std::strerror(errno));
    return false;
  }
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool ok = wake_fd_ >= 0;
  struct stat root_stat {};
  if (ok && ::stat(QFile::encodeName(root_).constData(), &root_stat) == 0) {
    root_device_ = root_stat.st_dev;
    root_inode_ = root_stat.st_ino;
  }
  root_missing_ = false;
  // The root now (its own events queue from here on); the folders below it
  // on the reader thread, which walks them before it reads any event.
  if (ok && !(skip_ && skip_(root_))) ok = watch_folder(root_) != kWatchLimit;
  if (ok) watch_ancestors();
  if (!ok) {
    if (error) *error = wake_fd_ < 0 ? QString::fromUtf8(std::strerror(errno)) : QStringLiteral("watch limit reached");
    stop();
    return false;
  }
  thread_.start("file_watcher", [this](const common::StopEvent& stop) {
    if (walk_below_root(stop)) run(stop);
  });
  return true;
}

bool InotifyObserver::walk_below_root(const common::StopEvent& stop) {
  // Nothing below a root that is skipped or was not there to watch.
  if (!folders_.count(root_wd_)) return true;
  walk_stop_ = &stop;
  const bool ok = watch_contents(root_, false);
  walk_stop_ = nullptr;
  if (stop.is_set()) return false;
  if (!ok) {
    // As if nothing could be watched at all: no events from part of the
    // tree.
    spdlog::debug("[SYSTEM] File change events unavailable for {}: watch limit reached", root_.toStdString());
    for (const auto& [wd, folder] : folders_) ::inotify_rm_watch(inotify_fd_, wd);
    for (const auto& [wd, folder] : ancestors_) ::inotify_rm_watch(inotify_fd_, wd);
    folders_.clear();
    ancestors_.clear();
    return false;
  }
  // What changed in a folder before its watch was added was never
  // reported; the events of the folders watched meanwhile wait in the
  // queue and are read next.
  handler_.on_rescan();
  return true;
}

void InotifyObserver::stop() {
  if (thread_.running()) {
    thread_.request_stop();
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    }
    thread_.stop_and_join();
  }
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  inotify_fd_ = wake_fd_ = -1;
  folders_.clear();
  ancestors_.clear();
  pending_moves_.clear();
  root_wd_ = -1;
}

void InotifyObserver::watch_ancestors() {
  // The folders above the root as named (a link among them is watched as
  // the link: moving it changes the root's path) and above its real
  // folder. Added to any watch already on the same folder, never replacing
  // it.
  QStringList forms{QFileInfo(root_).absoluteFilePath(), QFileInfo(root_).canonicalFilePath()};
  // A root that is itself a link goes when the link does.
  if (QFileInfo(root_).isSymLink()) {
    const int wd = ::inotify_add_watch(inotify_fd_, QFile::encodeName(root_).constData(), kAncestorMask);
    if (wd >= 0 && !folders_.count(wd)) ancestors_[wd] = root_;
  }
  for (QString folder : forms) {
    if (folder.isEmpty()) continue;
    for (QString parent = QFileInfo(folder).path(); parent != folder; parent = QFileInfo(folder).path()) {
      folder = parent;
      const int wd = ::inotify_add_watch(inotify_fd_, QFile::encodeName(folder).constData(), kAncestorMask);
      if (wd >= 0 && !folders_.count(wd)) ancestors_[wd] = folder;
    }
  }
}

void InotifyObserver::check_root() {
  if (root_missing_) return;
  struct stat now {};
  if (::stat(QFile::encodeName(root_).constData(), &now) == 0 && S_ISDIR(now.st_mode) &&
      now.st_dev == root_device_ && now.st_ino == root_inode_) {
    return;
  }
  root_missing_ = true;
  pending_moves_.clear();
  handler_.on_root_missing();
}

int InotifyObserver::watch_folder(const QString& folder) {
  // A project opened through a link is watched where the link leads;
  // links below it are never followed.
  const uint32_t mask = folder == root_ ? (kWatchMask & ~IN_DONT_FOLLOW) | kSelfMask : kWatchMask;
  const int wd = ::inotify_add_watch(inotify_fd_, QFile::encodeName(folder).constData(), mask);
  if (wd < 0) {
    if (errno == ENOSPC) {
      if (!limit_logged_) spdlog::debug("[SYSTEM] File watch limit reached at {}", folder.toStdString());
      limit_logged_ = true;
      return kWatchLimit;
    }
    return kNotWatched;  // vanished or unreadable: nothing to watch there
  }
  folders_[wd] = folder;
  if (folder == root_) root_wd_ = wd;
  return wd;
}

bool InotifyObserver::watch_tree(const QString& folder, bool report_contents) {
  // A stop during the first walk ends it; the reader thread then ends too.
  if (walk_stop_ && walk_stop_->is_set()) return true;
  if (skip_ && skip_(folder)) return true;
  const int wd = watch_folder(folder);
  if (wd == kWatchLimit) return false;
  if (wd == kNotWatched) return true;
  return watch_contents(folder, report_contents);
}

bool InotifyObserver::watch_contents(const QString& folder, bool report_contents) {
  // Listed after its watch was added: what appears in between is both
  // listed and reported, never neither.
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  bool ok = true;
  for (const QFileInfo& info : entries) {
    const QString path = join(folder, info.fileName());
    const bool is_dir = info.isDir() && !info.isSymLink();
    if (report_contents) handler_.on_created(path, is_dir);
    if (is_dir && !watch_tree(path, report_contents)) ok = false;
  }
  return ok;
}

void InotifyObserver::forget_tree(const QString& folder) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (is_below(it->second, folder)) {
      ::inotify_rm_watch(inotify_fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void InotifyObserver::rebase_tree(const QString& from, const QString& to) {
  for (auto& [wd, path] : folders_) {
    if (path == from) {
      path = to;
    } else if (is_below(path, from)) {
      path = to + path.mid(from.size());
    }
  }
}

void InotifyObserver::run(const common::StopEvent& stop) {
  alignas(struct inotify_event) char buffer[64 * 1024];
  while (!stop.is_set()) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, pending_moves_.empty() ? -1 : kMovePairMs);
    if (stop.is_set() || (n > 0 && fds[1].revents)) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      spdlog::debug("[SYSTEM] File watcher poll failed: {}", std::strerror(errno));
      break;
    }
    if (n == 0) {
      flush_moves(true);
      continue;
    }
    for (;;) {
      const ssize_t len = ::read(inotify_fd_, buffer, sizeof buffer);
      if (len <= 0) break;
      for (ssize_t off = 0; off < len;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + off);
        try {
          process(ev->wd, ev->mask, ev->cookie, ev->len ? ev->name : "");
        } catch (const std::exception& e) {
          spdlog::debug("[SYSTEM] File watcher event failed: {}", e.what());
        }
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      }
    }
    flush_moves(false);
  }
}

void InotifyObserver::flush_moves(bool all) {
  const int64_t now = now_ms();
  std::vector<PendingMove> keep;
  for (PendingMove& move : pending_moves_) {
    if (!all && now - move.age_ms < kMovePairMs) {
      keep.push_back(std::move(move));
      continue;
    }
    // Moved out of the watched tree: gone from the project's view.
    if (move.is_directory) forget_tree(move.path);
    handler_.on_deleted(move.path, move.is_directory);
  }
  pending_moves_ = std::move(keep);
}

void InotifyObserver::process(int wd, uint32_t mask, uint32_t cookie, const char* name) {
  if (mask & IN_Q_OVERFLOW) {
    spdlog::debug("[SYSTEM] File watcher queue overflowed; events were lost");
    if (!root_missing_) handler_.on_rescan();
    return;
  }
  // Once the root is gone the watched folders' paths name nothing.
  if (root_missing_) return;
  const auto folder = folders_.find(wd);
  if (folder == folders_.end()) {
    const auto ancestor = ancestors_.find(wd);
    if (ancestor == ancestors_.end()) return;
    if (mask & kSelfMask) check_root();
    if (mask & IN_IGNORED) ancestors_.erase(ancestor);
    return;
  }
  if ((mask & kSelfMask) && folder->second == root_) {
    check_root();
    return;
  }
  if (mask & IN_IGNORED) {
    const bool was_root = folder->second == root_;
    folders_.erase(folder);
    if (was_root) check_root();
    return;
  }
  if (!*name) return;
  const QString path = join(folder->second, QFile::decodeName(name));
  const bool is_dir = (mask & IN_ISDIR) != 0;

  if (mask & IN_CREATE) {
    handler_.on_created(path, is_dir);
    if (is_dir) watch_tree(path, true);
  } else if (mask & IN_CLOSE_WRITE) {
    handler_.on_modified(path, false);
  } else if (mask & IN_DELETE) {
    handler_.on_deleted(path, is_dir);
  } else if (mask & IN_MOVED_FROM) {
    pending_moves_.push_back({cookie, path, is_dir, now_ms()});
  } else if (mask & IN_MOVED_TO) {
    auto it = std::find_if(pending_moves_.begin(), pending_moves_.end(),
                           [cookie](const PendingMove& m) { return m.cookie == cookie; });
    if (it == pending_moves_.end()) {
      // Moved in from outside the tree.
      handler_.on_created(path, is_dir);
      if (is_dir) watch_tree(path, true);
      return;
    }
    const PendingMove source = *it;
    pending_moves_.erase(it);
    if (is_dir) {
      if (skip_ && skip_(path)) {
        forget_tree(source.path);
      } else if (std::any_of(folders_.begin(), folders_.end(),
                             [&](const auto& entry) { return entry.second == source.path; })) {
        rebase_tree(source.path, path);
      } else {
        watch_tree(path, false);
      }
    }
    if (!is_dir && skip_ && skip_(source.path) && !skip_(path)) {
      // A replace through a temporary sibling: the file may have been there
      // (a modification) or not (a creation); reported as created, which
      // the change manager also takes as a change of an open file.
      handler_.on_created(path, false);
    } else {
      handler_.on_moved(source.path, path, is_dir);
    }
  }
}

}  // namespace zelo::watcher
