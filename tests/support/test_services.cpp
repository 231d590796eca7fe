/*
 * Composes the application's services, then installs test stores in the secret and profile session
 * slots.
 */
#include "support/test_services.h"

#include "app/composition_root.h"
#include "core/config/in_memory_secret_store.h"
#include "core/config/profile_session.h"
#include "core/config/secret_store.h"
#include "core/services/app_services.h"

namespace zelo::test {

void compose_test_services(services::AppServices& services, std::shared_ptr<config::SecretStore> secrets) {
  // Composition goes first, so the installs below have the last word on their two slots; a null
  // `secrets` gives each call a new in-memory store.
  app::compose_services(services, services.options().app_dir);
  services.install(config::kSecretStoreSlot,
                   secrets ? std::move(secrets) : std::make_shared<config::InMemorySecretStore>());
  services.install(config::kProfileSessionStoreSlot, std::make_shared<config::NullProfileSessionStore>());
}

}  // namespace zelo::test
