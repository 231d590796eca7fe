#include "core/common/numeric.h"

#include <nlohmann/json.hpp>

namespace zelo::common {

double round_to(double x, int ndigits) {
  const double scale = std::pow(10.0, ndigits);
  return std::nearbyint(x * scale) / scale;
}

std::string py_float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // nlohmann writes the shortest round-trip form in the same layout as
  // Python's repr, including the ".0" of whole numbers.
  return nlohmann::json(x).dump();
}

}  // namespace zelo::common
