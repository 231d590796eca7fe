/*
 * Builds a separate set of application services and makes it current for the object's lifetime.
 * The set is composed before the scope makes it current, so code that asks for the current
 * services does not meet a half-built one.
 */
#include "support/own_app_services.h"

#include "core/config/secret_store.h"
#include "core/config/settings_access.h"
#include "core/config/settings_manager.h"
#include "core/services/app_services.h"
#include "support/test_services.h"

namespace zelo::test {

OwnAppServices::OwnAppServices(const QString& app_dir, std::shared_ptr<config::SecretStore> secrets) {
  services::AppServicesOptions options;
  options.app_dir = app_dir;
  options.notice = [](const QString&) {};
  services_ = std::make_unique<services::AppServices>(std::move(options));
  compose_test_services(*services_, std::move(secrets));
  scope_ = std::make_unique<services::AppServicesScope>(*services_);
  config::get_settings_manager();  // the settings source from now on
}

OwnAppServices::~OwnAppServices() {
  // The scope ends first, so current() below already means the earlier services and not the ones
  // destroyed next.
  scope_.reset();
  services_.reset();
  // The process's own settings manager reads again.
  config::install_settings_source(services::current().peek(config::kSettingsManagerSlot));
}

}  // namespace zelo::test
