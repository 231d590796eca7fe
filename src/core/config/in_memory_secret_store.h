#pragma once
// A protected store that lives in memory only: used by tests and when the
// platform offers no credential store. Entries are lost at exit.
#include <map>
#include <mutex>
#include <vector>

#include "core/config/secret_store.h"

namespace zelo::config {

class InMemorySecretStore final : public SecretStore {
 public:
  std::optional<QString> read(const QString &name) override;
  common::Result<void> write(const QString &name, const QString &value) override;
  common::Result<void> remove(const QString &name) override;
  bool persistent() const override { return false; }

  // Entry names currently held (for tests and diagnostics; values are not
  // exposed).
  std::vector<QString> entry_names() const;

 private:
  mutable std::mutex _mutex;
  std::map<QString, QString> _entries;
};

}  // namespace zelo::config
