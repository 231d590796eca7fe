#pragma once
// A set of path texts shared between the UI thread and a turn's worker
// thread (files the model read, files it failed to read).
#include <QString>
#include <QStringList>
#include <mutex>
#include <set>

namespace zelo::turn {

class GuardedPathSet {
 public:
  void add(const QString& path) {
    std::lock_guard lock(mutex_);
    paths_.insert(path);
  }
  bool remove(const QString& path) {
    std::lock_guard lock(mutex_);
    return paths_.erase(path) > 0;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
  }
  bool contains(const QString& path) const {
    std::lock_guard lock(mutex_);
    return paths_.count(path) > 0;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return paths_.empty();
  }
  // The paths in ascending text order.
  QStringList sorted() const {
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const auto& p : paths_) out << p;
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::set<QString> paths_;
};

}  // namespace zelo::turn
