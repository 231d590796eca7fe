#pragma once
// The adaptive parameters: each name with its formula over the machine's
// capacity, a load sample and the performance mode, and the bounds its value
// is clamped to.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/performance_mode.h"
#include "core/config/runtime_metrics.h"
#include "core/config/system_capacity.h"

namespace zelo::config {

// One bound as the table writes it: the explanation text shows 1 and 500, but
// 0.1 and 3.0.
struct BoundValue {
  double value;
  bool integral;
  constexpr BoundValue(int v) : value(v), integral(true) {}  // NOLINT(google-explicit-constructor)
  constexpr BoundValue(double v) : value(v), integral(false) {}  // NOLINT(google-explicit-constructor)
  std::string text() const;
};

struct ParamBounds {
  BoundValue minimum;
  BoundValue maximum;
  std::string_view unit = "";
  std::string_view description = "";

  double clamp(double x) const;
};

using ParamFormula = double (*)(const SystemCapacity&, const RuntimeMetrics&, PerformanceMode);

struct ParameterEntry {
  std::string_view name;
  ParamFormula formula;
  ParamBounds bounds;
};

inline constexpr size_t kParameterCount = 37;

// In order of evaluation and of every listing.
extern const std::array<ParameterEntry, kParameterCount> PARAMETER_REGISTRY;

// The entry's position in the registry, or nullopt for an unknown name.
std::optional<size_t> parameter_index(std::string_view name);
const ParameterEntry* find_parameter(std::string_view name);

}  // namespace zelo::config
