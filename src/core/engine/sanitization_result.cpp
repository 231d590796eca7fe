/*
 * The lower-case names of the threat levels sit in one table that the name function looks up, so a
 * new level needs its own row.
 */
#include "core/engine/sanitization_result.h"

#include "core/common/enum_names.h"

namespace zelo::engine {

namespace {

constexpr std::pair<ThreatLevel, const char*> kLevelNames[] = {
    {ThreatLevel::SAFE, "safe"}, {ThreatLevel::LOW, "low"},           {ThreatLevel::MEDIUM, "medium"},
    {ThreatLevel::HIGH, "high"}, {ThreatLevel::CRITICAL, "critical"},
};

}  // namespace

QString threat_level_name(ThreatLevel level) { return common::enum_name(kLevelNames, level); }

}  // namespace zelo::engine
