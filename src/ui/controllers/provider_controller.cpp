/*
 * Answers which AI providers can be used, and keeps their keys, configuration and model lists in
 * the settings. A provider name is first reduced to a listed id, then looked up in the catalog,
 * the key store or the listings. Availability is worked out anew on each call, and the status, the
 * switch of the active provider and the fallback search all build on that one check. Problems
 * reach the user as messages, while callers get an empty or false result.
 */
#include "ui/controllers/provider_controller.h"

#include "core/common/text_utils.h"
#include "core/config/provider_settings.h"
#include "core/config/secret_store.h"
#include "core/engine/providers/provider_catalog.h"
#include "core/engine/providers/provider_key_text.h"
#include "core/engine/providers/provider_listings.h"

namespace zelo::ui::controllers {

namespace {

using engine::providers::find_provider;
using engine::providers::ProviderInfo;
using nlohmann::ordered_json;

const QString kErrorType = QStringLiteral("error");

// Dereferences the lookup unchecked, so `id` must be in the catalog. Callers pass ids that come
// from controller_provider_order().
const ProviderInfo& info_of(const QString& id) { return *find_provider(id); }

QString from_exception(const std::exception& e) { return common::from_utf8(e.what()); }

}  // namespace

// `listings` may be null; the methods then treat it like a service that is not available.
ProviderController::ProviderController(WindowServices& main_window,
                                       std::shared_ptr<engine::providers::ProviderListings> listings)
    : BaseController(main_window), listings_(std::move(listings)) {}

// Strips and lowercases the name, so " OpenAI " is looked up as "openai". An empty result means
// the provider is not listed, and callers test for that before they use the id.
QString ProviderController::listed_id(const QString& provider) {
  const QString id = common::py_lower(common::py_strip(provider));
  return engine::providers::controller_provider_order().contains(id) ? id : QString();
}

ordered_json ProviderController::discover_all_providers() {
  try {
    ordered_json out = ordered_json::object();
    for (const QString& id : engine::providers::controller_provider_order()) {
      const ProviderInfo& info = info_of(id);
      ordered_json entry{{"name", common::to_utf8(info.status_name)}};
      // An inner try per provider: a failure marks this entry unavailable with its error text, and
      // the loop goes on to the next one.
      try {
        entry["available"] = check_provider_available(id);
        entry["local"] = info.local;
      } catch (const std::exception& e) {
        entry["available"] = false;
        entry["error"] = common::to_utf8(from_exception(e));
      }
      out[common::to_utf8(id)] = std::move(entry);
    }
    return out;
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Provider discovery error: %1").arg(from_exception(e)), kErrorType);
    return ordered_json::object();
  }
}

// The tests run from cheap to costly: listed name, listing service, key, and only then the
// provider's own listing. An empty listing counts as unavailable, and so does a failed one, which
// shows no message here.
bool ProviderController::check_provider_available(const QString& provider) {
  try {
    const QString id = listed_id(provider);
    if (id.isEmpty()) return false;
    const ProviderInfo& info = info_of(id);
    if (!listings_ || !listings_->available()) return false;
    // local_models() takes no id, so every local provider is judged by the same list: one local
    // model is enough to make it available.
    if (info.local) return !listings_->local_models().isEmpty();
    if (info.key_needed && get_provider_api_key(id).isEmpty()) return false;
    const common::Result<QStringList> listed = listings_->list_models(id);
    return listed && !listed->isEmpty();
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Provider check error: %1").arg(from_exception(e)), kErrorType);
    return false;
  }
}

// Besides returning the ids, this overwrites the provider's stored model list. The early returns
// leave the stored list as it was, whereas a successful but empty listing replaces it with an
// empty array.
QStringList ProviderController::list_provider_models(const QString& provider) {
  try {
    const QString id = listed_id(provider);
    if (id.isEmpty()) {
      show_message(QStringLiteral("Unknown provider: %1").arg(provider), kErrorType);
      return {};
    }
    if (!listings_ || !listings_->available()) return {};
    QStringList listed;
    if (info_of(id).local) {
      listed = listings_->local_models();
    } else {
      const common::Result<QStringList> result = listings_->list_models(id);
      if (!result) {
        show_message(QStringLiteral("%1 model list error: %2")
                         .arg(provider, engine::providers::one_line_error(result.error())),
                     kErrorType);
        return {};
      }
      listed = *result;
    }
    // Only the usable ids are returned and stored, so the count can be lower than what the
    // provider listed.
    const QStringList ids = engine::providers::usable_model_ids(listed).ids;
    ordered_json stored = ordered_json::array();
    for (const QString& model : ids) stored.push_back(common::to_utf8(model));
    config::set_provider_models(id, stored);
    return ids;
  } catch (const std::exception& e) {
    show_message(QStringLiteral("List models error: %1").arg(from_exception(e)), kErrorType);
    return {};
  }
}

bool ProviderController::set_provider_api_key(const QString& provider, const QString& api_key) {
  try {
    const QString id = listed_id(provider);
    if (id.isEmpty()) {
      show_message(QStringLiteral("Unknown provider: %1").arg(provider), kErrorType);
      return false;
    }
    const QString key = common::py_strip(api_key);
    if (key.isEmpty()) {
      show_message(QStringLiteral("Invalid API key for %1").arg(provider), kErrorType);
      return false;
    }
    const common::Result<void> saved = config::set_provider_api_key(id, key);
    // Tested before the general failure, because a store that has not answered yet is reported as
    // a warning, not as an error.
    if (config::secret_store_not_answered_yet(saved)) {
      show_message(QStringLiteral("%1 API key: %2").arg(provider, saved.error()), QStringLiteral("warning"));
      return false;
    }
    if (!saved) {
      // The error text may repeat the key, so it is masked before the message is built.
      show_message(QStringLiteral("Error saving API key: %1")
                       .arg(engine::providers::one_line_error(engine::providers::mask_secret(saved.error(), key))),
                   kErrorType);
      return false;
    }
    // The key was accepted in both cases and the result is true; only the message tells whether it
    // outlasts the application.
    if (config::saved_provider_keys_persist()) {
      show_message(QStringLiteral("✅ %1 API key saved").arg(provider));
    } else {
      show_message(
          QStringLiteral("⚠️ %1 API key kept until the application closes: no system credential store is available")
              .arg(provider),
          QStringLiteral("warning"));
    }
    return true;
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Error saving API key: %1").arg(from_exception(e)), kErrorType);
    return false;
  }
}

// Empty stands for an unlisted provider, no stored key or a failed read alike. No message is
// shown, so callers can use it as a plain test.
QString ProviderController::get_provider_api_key(const QString& provider) const {
  try {
    const QString id = listed_id(provider);
    if (id.isEmpty()) return {};
    return config::get_provider_api_key(id).value_or(QString());
  } catch (const std::exception&) {
    return {};
  }
}

bool ProviderController::clear_provider_api_key(const QString& provider) {
  try {
    const QString id = listed_id(provider);
    if (id.isEmpty()) {
      show_message(QStringLiteral("Unknown provider: %1").arg(provider), kErrorType);
      return false;
    }
    // Clearing means storing an empty key. set_provider_api_key() above rejects empty input, so
    // this is the way to remove one.
    const common::Result<void> cleared = config::set_provider_api_key(id, QString());
    if (!cleared) {
      show_message(QStringLiteral("Error clearing API key: %1").arg(engine::providers::one_line_error(cleared.error())),
                   kErrorType);
      return false;
    }
    show_message(QStringLiteral("Cleared %1 API key").arg(provider));
    return true;
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Error clearing API key: %1").arg(from_exception(e)), kErrorType);
    return false;
  }
}

ordered_json ProviderController::get_provider_config(const QString& provider) const {
  try {
    const QString id = listed_id(provider);
    if (id.isEmpty()) return ordered_json::object();
    ordered_json config = config::get_provider_config(id);
    return config.is_object() ? config : ordered_json::object();
  } catch (const std::exception&) {
    return ordered_json::object();
  }
}

bool ProviderController::set_provider_config(const QString& provider, const ordered_json& config) {
  try {
    const QString id = listed_id(provider);
    if (id.isEmpty()) {
      show_message(QStringLiteral("Unknown provider: %1").arg(provider), kErrorType);
      return false;
    }
    // Anything but a JSON object is saved as an empty object, which replaces the earlier
    // configuration.
    if (!config::set_provider_config(id, config.is_object() ? config : ordered_json::object())) {
      show_message(QStringLiteral("Config error: the settings file could not be written"), kErrorType);
      return false;
    }
    show_message(QStringLiteral("Provider config saved for %1").arg(provider));
    return true;
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Config error: %1").arg(from_exception(e)), kErrorType);
    return false;
  }
}

bool ProviderController::update_provider_config(const QString& provider, const ordered_json& updates) {
  try {
    ordered_json merged = get_provider_config(provider);
    if (updates.is_object()) {
      // Only top-level keys are merged. With {"a": {"x": 1}, "b": 2} stored, the update {"a":
      // {"y": 3}} gives {"a": {"y": 3}, "b": 2}; a null value is stored, not taken as a removal.
      for (auto it = updates.begin(); it != updates.end(); ++it) merged[it.key()] = it.value();
    }
    return set_provider_config(provider, merged);
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Config update error: %1").arg(from_exception(e)), kErrorType);
    return false;
  }
}

ordered_json ProviderController::get_provider_status(const QString& provider) {
  try {
    const QString id = listed_id(provider);
    if (id.isEmpty()) return ordered_json{{"status", "unknown"}};
    const ProviderInfo& info = info_of(id);
    ordered_json status{{"name", common::to_utf8(info.status_name)}};
    status["available"] = check_provider_available(provider);
    // Providers that need no key report true, so false always means that a needed key is missing.
    status["api_key_set"] = info.key_needed ? !get_provider_api_key(id).isEmpty() : true;
    status["local"] = info.local;
    // Counting goes through list_provider_models(), so asking for the status also stores the model
    // list and may show a listing error. Availability looks at the unfiltered listing: three
    // listed ids of which none is usable give available true and a count of 0.
    status["model_count"] = list_provider_models(provider).size();
    return status;
  } catch (const std::exception& e) {
    return ordered_json{{"status", "error"}, {"error", common::to_utf8(from_exception(e))}};
  }
}

ordered_json ProviderController::get_all_provider_status() {
  try {
    ordered_json out = ordered_json::object();
    for (const QString& id : engine::providers::controller_provider_order()) {
      out[common::to_utf8(id)] = get_provider_status(id);
    }
    return out;
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Status error: %1").arg(from_exception(e)), kErrorType);
    return ordered_json::object();
  }
}

bool ProviderController::set_active_provider(const QString& provider) {
  try {
    const QString id = listed_id(provider);
    if (id.isEmpty()) {
      show_message(QStringLiteral("Unknown provider: %1").arg(provider), kErrorType);
      return false;
    }
    if (!check_provider_available(id)) {
      show_message(QStringLiteral("%1 is not available").arg(provider), kErrorType);
      return false;
    }
    // Reached only after both checks, so a refused switch keeps the previous provider active.
    active_provider_ = id;
    show_message(QStringLiteral("Active provider: %1").arg(info_of(id).status_name));
    return true;
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Provider switch error: %1").arg(from_exception(e)), kErrorType);
    return false;
  }
}

// The name goes to the catalog's fallback table without the listed-id test, so an unlisted name is
// not refused here.
QStringList ProviderController::get_fallback_providers(const QString& provider) {
  QStringList available;
  for (const QString& fallback :
       engine::providers::fallback_providers(common::py_lower(common::py_strip(provider)))) {
    if (check_provider_available(fallback)) available << fallback;
  }
  // The result is never empty: with no fallback available it is "openai", unchecked. Callers have
  // to test availability themselves.
  if (available.isEmpty()) return {QStringLiteral("openai")};
  return available;
}

bool ProviderController::try_provider_with_fallback(const QString& provider, const QString&) {
  try {
    if (check_provider_available(provider)) {
      set_active_provider(provider);
      return true;
    }
    for (const QString& fallback : get_fallback_providers(provider)) {
      // Needed because of that unchecked "openai": when nothing is available, the list holds just
      // this entry, the test skips it, and the loop ends in "No available providers". Otherwise
      // the first available fallback in the table's order wins.
      if (!check_provider_available(fallback)) continue;
      show_message(QStringLiteral("Switched to %1 (fallback)").arg(fallback));
      set_active_provider(fallback);
      return true;
    }
    show_message(QStringLiteral("No available providers"), kErrorType);
    return false;
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Fallback error: %1").arg(from_exception(e)), kErrorType);
    return false;
  }
}

}  // namespace zelo::ui::controllers
