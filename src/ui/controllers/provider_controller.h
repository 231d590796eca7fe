#pragma once
// A facade over the model providers: which of the nine providers can be
// used now, their model lists, saved keys and records, a status report per
// provider, the provider chosen as active and the fixed order of providers
// that stand in for an unavailable one.
//
// A provider argument is matched trimmed and lower-cased against the
// provider ids; messages quote it as the caller wrote it. Messages go
// through show_message (errors as "error"). Keys are saved only through the
// protected store: a key counts as saved only once the store confirmed it.
//
// Threads: the caller's (the window's UI thread). Every availability check,
// listing and status query lists synchronously through `listings`, which
// for a hosted provider is a network request of up to 20 s; nothing is
// cached between calls. Nothing in the running system calls these members;
// the window builds the controller only when asked for it.
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>

#include "ui/controllers/base_controller.h"

namespace zelo::engine::providers {
class ProviderListings;
}

namespace zelo::ui::controllers {

class ProviderController final : public BaseController {
 public:
  ProviderController(WindowServices& main_window, std::shared_ptr<engine::providers::ProviderListings> listings);

  // Provider id (table order) -> {name, available, local}; a provider whose
  // check fails gets {name, available: false, error}.
  nlohmann::ordered_json discover_all_providers();
  bool check_provider_available(const QString& provider);
  // The provider's listing, stored as its discovered models.
  QStringList list_provider_models(const QString& provider);

  bool set_provider_api_key(const QString& provider, const QString& api_key);
  QString get_provider_api_key(const QString& provider) const;
  bool clear_provider_api_key(const QString& provider);

  nlohmann::ordered_json get_provider_config(const QString& provider) const;
  bool set_provider_config(const QString& provider, const nlohmann::ordered_json& config);
  bool update_provider_config(const QString& provider, const nlohmann::ordered_json& updates);

  // {name, available, api_key_set, local, model_count}; {status: "unknown"}
  // for an unlisted provider; {status: "error", error} on a failure.
  nlohmann::ordered_json get_provider_status(const QString& provider);
  nlohmann::ordered_json get_all_provider_status();

  bool set_active_provider(const QString& provider);
  // "openai" until one is set.
  QString get_active_provider() const { return active_provider_.isEmpty() ? QStringLiteral("openai") : active_provider_; }
  // The fallbacks that are available now, in order; ["openai"] when none is.
  QStringList get_fallback_providers(const QString& provider);
  // Makes the provider active, else its first available fallback; false
  // with "No available providers" when none is. `model` is not used.
  bool try_provider_with_fallback(const QString& provider, const QString& model = QString());

 private:
  // The provider id named by `provider`, or empty when the table lacks it.
  static QString listed_id(const QString& provider);

  std::shared_ptr<engine::providers::ProviderListings> listings_;
  QString active_provider_;
};

}  // namespace zelo::ui::controllers
