/*
 * Defines the store's slot key and looks the store up in the current application services on each
 * call, caching nothing.
 */
#include "core/config/profile_session.h"

#include "core/services/app_services.h"

namespace zelo::config {

constinit const services::SlotKey<ProfileSessionStore> kProfileSessionStoreSlot{"the account session store"};

std::shared_ptr<ProfileSessionStore> profile_session_store() {
  return services::current().get(kProfileSessionStoreSlot);
}

}  // namespace zelo::config
