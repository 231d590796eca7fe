/*
 * Keeps the shared autonomy manager in an application-services slot: a lookup supplies a factory
 * for the rule-based manager, and a reset installs null so that a later lookup builds again.
 */
#include "core/assist/autonomy_manager.h"

#include "core/assist/ai_autonomy_manager.h"
#include "core/services/app_services.h"

namespace zelo::assist {

constinit const services::SlotKey<AutonomyManager> kAutonomyManagerSlot{"the autonomy manager"};

std::shared_ptr<AutonomyManager> get_autonomy_manager(const nlohmann::ordered_json& settings) {
  return services::current().get(kAutonomyManagerSlot, [&]() -> std::shared_ptr<AutonomyManager> {
    return std::make_shared<AIAutonomyManager>(settings);
  });
}

void reset_autonomy_manager() { services::current().install(kAutonomyManagerSlot, nullptr); }

}  // namespace zelo::assist
