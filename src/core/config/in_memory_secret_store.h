#pragma once
// A protected store that lives in memory only: used by tests and when the
// platform offers no credential store. Entries are lost at exit.
#include <map>
#include <mutex>

#include "core/config/secret_store.h"

namespace zelo::config {

class InMemorySecretStore final : public SecretStore {
 public:
  std::optional<std::string> read(const std::string &name) override;
  bool write(const std::string &name, const std::string &value) override;
  bool remove(const std::string &name) override;
  bool persistent() const override { return false; }

  // Entry names currently held (for tests and diagnostics; values are not
  // exposed).
  std::vector<std::string> entry_names() const;

 private:
  mutable std::mutex _mutex;
  std::map<std::string, std::string> _entries;
};

}  // namespace zelo::config
