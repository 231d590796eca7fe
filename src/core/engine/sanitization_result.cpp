#include "core/engine/sanitization_result.h"

namespace zelo::engine {

QString threat_level_name(ThreatLevel level) {
  switch (level) {
    case ThreatLevel::SAFE:
      return QStringLiteral("safe");
    case ThreatLevel::LOW:
      return QStringLiteral("low");
    case ThreatLevel::MEDIUM:
      return QStringLiteral("medium");
    case ThreatLevel::HIGH:
      return QStringLiteral("high");
    case ThreatLevel::CRITICAL:
      return QStringLiteral("critical");
  }
  return {};
}

}  // namespace zelo::engine
