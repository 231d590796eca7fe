#pragma once
// The verdict of the input screening: how grave the worst finding is, the
// findings in the order found, and the cleaned text.
#include <QString>
#include <QStringList>
#include <vector>

namespace zelo::engine {

// In increasing order; comparisons use this order.
enum class ThreatLevel { SAFE, LOW, MEDIUM, HIGH, CRITICAL };

// "safe", "low", "medium", "high", "critical".
QString threat_level_name(ThreatLevel level);

struct SanitizationResult {
  bool is_safe = true;        // false exactly when the level is CRITICAL
  QString sanitized_content;  // the cleaned text; empty when not safe
  ThreatLevel threat_level = ThreatLevel::SAFE;
  QStringList issues;     // in the order found
  QString original_hash;  // first 8 hex digits of the MD5 of the input's UTF-8

  // The level's name, lower case.
  QString severity() const { return threat_level_name(threat_level); }
  // The first issue, or empty.
  QString message() const { return issues.isEmpty() ? QString() : issues.front(); }
};

// What the screening of a model prompt gives: whether it is safe, and the
// result when it has issues (else no result).
struct AiInputScreening {
  bool is_safe = true;
  std::vector<SanitizationResult> findings;
};

}  // namespace zelo::engine
