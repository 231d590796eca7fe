#pragma once
// A protected store that can be told to refuse: every write, or the removal
// of named entries, fails with the keyring's reason. What it accepts it
// keeps in memory. It says it persists, so a refusal is the only thing
// that stands between a caller and "saved".
#include <QStringList>

#include "core/config/in_memory_secret_store.h"

namespace zelo::test {

class RefusingSecretStore final : public config::SecretStore {
 public:
  std::optional<QString> read(const QString& name) override { return inner.read(name); }
  common::Result<void> write(const QString& name, const QString& value) override {
    if (refuse_writes) return common::Err(QStringLiteral("The keyring is locked"));
    return inner.write(name, value);
  }
  common::Result<void> remove(const QString& name) override {
    if (refuse_removal_of.contains(name)) return common::Err(QStringLiteral("The keyring is locked"));
    return inner.remove(name);
  }
  bool persistent() const override { return true; }

  bool refuse_writes = false;
  QStringList refuse_removal_of;
  config::InMemorySecretStore inner;
};

}  // namespace zelo::test
