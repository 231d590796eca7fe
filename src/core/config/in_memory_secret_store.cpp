/*
 * Keeps entries in a map guarded by one mutex, which every method here holds until it returns, so
 * concurrent calls see whole changes only.
 */
#include "core/config/in_memory_secret_store.h"

namespace zelo::config {

std::optional<QString> InMemorySecretStore::read(const QString &name) {
  std::lock_guard lock(_mutex);
  const auto it = _entries.find(name);
  // An absent name gives nullopt, while a stored empty string comes back as a value.
  if (it == _entries.end()) return std::nullopt;
  return it->second;
}

common::Result<void> InMemorySecretStore::write(const QString &name, const QString &value) {
  std::lock_guard lock(_mutex);
  _entries[name] = value;
  return {};
}

common::Result<void> InMemorySecretStore::remove(const QString &name) {
  std::lock_guard lock(_mutex);
  // Erasing an absent name also counts as success.
  _entries.erase(name);
  return {};
}

std::vector<QString> InMemorySecretStore::entry_names() const {
  std::lock_guard lock(_mutex);
  std::vector<QString> names;
  for (const auto &[name, value] : _entries) names.push_back(name);
  return names;
}

}  // namespace zelo::config
