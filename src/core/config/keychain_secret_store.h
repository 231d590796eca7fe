#pragma once
// The platform's credential store (the Secret Service on Linux, the
// credential manager on Windows) through QtKeychain. Plain-file storage is
// never enabled.
#include <QString>
#include <chrono>
#include <mutex>

#include "core/config/secret_store.h"

namespace zelo::config {

class KeychainSecretStore final : public PlatformSecretStore {
 public:
  explicit KeychainSecretStore(QString service = QStringLiteral("Zelo AI Agent"),
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));

  bool is_available() override;
  std::optional<std::string> read(const std::string &name) override;
  bool write(const std::string &name, const std::string &value) override;
  bool remove(const std::string &name) override;
  bool persistent() const override { return true; }

 private:
  QString _service;
  std::chrono::milliseconds _timeout;
  // One job at a time: the keychain backends are not re-entrant.
  std::mutex _mutex;
  std::optional<bool> _available;
};

}  // namespace zelo::config
