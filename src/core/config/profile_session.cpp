#include "core/config/profile_session.h"

#include "core/services/app_services.h"

namespace zelo::config {

std::shared_ptr<ProfileSessionStore> profile_session_store() {
  return services::current().profile_session_store.get([] { return std::make_shared<NullProfileSessionStore>(); });
}

}  // namespace zelo::config
