/*
 * Copies window values in and out under one mutex, so a reader gets its own QString and holds no
 * lock while using it.
 */
#include "core/agent/window_mirror.h"

namespace zelo::agent {

// Separate getter calls can straddle a setter; take this single copy when model, role and file
// must come from the same moment.
WindowMirrorValues WindowMirror::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

QString WindowMirror::model() const {
  std::lock_guard lock(mutex_);
  return values_.model;
}

QString WindowMirror::role() const {
  std::lock_guard lock(mutex_);
  return values_.role;
}

std::optional<QString> WindowMirror::current_file() const {
  std::lock_guard lock(mutex_);
  return values_.current_file;
}

void WindowMirror::set_model(const QString& model) {
  std::lock_guard lock(mutex_);
  values_.model = model;
}

void WindowMirror::set_role(const QString& role) {
  std::lock_guard lock(mutex_);
  values_.role = role;
}

void WindowMirror::set_current_file(const std::optional<QString>& path) {
  std::lock_guard lock(mutex_);
  values_.current_file = path;
}

}  // namespace zelo::agent
