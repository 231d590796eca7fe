#pragma once
// The user's performance mode and the scaling factors each mode applies to
// the adaptive parameters.
#include <QString>
#include <array>

namespace zelo::config {

enum class PerformanceMode { SAFE, BALANCED, AGGRESSIVE };

// "safe", "balanced" or "aggressive": the text written into logs and reports.
const char* to_text(PerformanceMode mode);

// Five factors per mode. cpu scales worker and thread counts, memory scales
// size limits and the context window, timeout scales time-outs, cache scales
// cache sizes. No formula reads io; it belongs to the profile all the same.
struct ModeProfile {
  double cpu;
  double memory;
  double io;
  double timeout;
  double cache;
};

// Indexed by the mode's position (SAFE, BALANCED, AGGRESSIVE).
extern const std::array<ModeProfile, 3> MODE_PROFILES;
const ModeProfile& mode_profile(PerformanceMode mode);

// Picks one of three per-mode values (safe, balanced, aggressive).
template <typename T>
T per_mode(PerformanceMode mode, T safe, T balanced, T aggressive) {
  switch (mode) {
    case PerformanceMode::SAFE: return safe;
    case PerformanceMode::AGGRESSIVE: return aggressive;
    case PerformanceMode::BALANCED: break;
  }
  return balanced;
}

// The settings' performance_mode text mapped onto a mode: the dialog writes
// "Fast", "Balanced" or "Full-Featured"; the mode names themselves are
// accepted too. Trimmed and case-insensitive; empty or unknown text is
// balanced.
PerformanceMode resolve_performance_mode(const QString& setting);

// The setting text as the mapping sees it: trimmed and lower-cased, "balanced"
// when empty.
QString normalise_performance_mode_setting(const QString& setting);

}  // namespace zelo::config
