#pragma once
// Provider listings with scripted answers, for the tests of discovery, the
// key test and the provider controller: per provider id a list of ids or a
// failure text (an unscripted provider answers as one without a key), and
// the local server's models. Every call is counted.
#include <QString>
#include <QStringList>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "core/engine/providers/provider_listings.h"

namespace zelo::test {

class ScriptedProviderListings final : public engine::providers::ProviderListings {
 public:
  bool available() const override { return has_engine; }
  common::Result<QStringList> list_models(const QString& provider_id, const common::StopEvent*) override {
    ++calls;
    {
      std::lock_guard lock(mutex_);
      asked << provider_id;
    }
    std::lock_guard lock(mutex_);
    if (const auto it = failures.find(provider_id); it != failures.end()) return common::Err(it->second);
    if (const auto it = listings.find(provider_id); it != listings.end()) return it->second;
    return common::Err(QStringLiteral("%1 API key not set.").arg(provider_id));
  }
  QStringList local_models(const common::StopEvent*) override {
    ++calls;
    std::lock_guard lock(mutex_);
    asked << QStringLiteral("ollama");
    return local;
  }

  void set(const QString& provider, const QStringList& ids) {
    std::lock_guard lock(mutex_);
    failures.erase(provider);
    listings[provider] = ids;
  }
  void fail(const QString& provider, const QString& error) {
    std::lock_guard lock(mutex_);
    listings.erase(provider);
    failures[provider] = error;
  }
  QStringList asked_providers() const {
    std::lock_guard lock(mutex_);
    return asked;
  }

  bool has_engine = true;
  QStringList local;
  std::map<QString, QStringList> listings;
  std::map<QString, QString> failures;
  std::atomic<int> calls{0};

 private:
  mutable std::mutex mutex_;
  QStringList asked;
};

}  // namespace zelo::test
