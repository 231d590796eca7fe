/*
 * Turns the service's loosely typed JSON into a record, member by member, so that a malformed
 * member leaves only its own field at the default and the others are still read.
 */
#include "core/engine/remote_model_config.h"

#include <cmath>

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

// Fractions are cut toward zero, so 4096.7 gives 4096. The 9.0e18 bound stays under the int64_t
// limit of about 9.22e18, beyond which the cast is undefined.
std::optional<int64_t> whole(const ordered_json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::fabs(d) < 9.0e18) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

RemoteModelConfig RemoteModelConfig::from_json(const ordered_json& config) {
  RemoteModelConfig out;
  if (!config.is_object()) return out;
  // Depends on the member count alone: an object holding only unknown members is not empty, while
  // a non-object keeps the default true.
  out.empty = config.empty();
  const auto member = [&](const char* key) -> const ordered_json* {
    const auto it = config.find(key);
    return it == config.end() ? nullptr : &*it;
  };
  if (const auto* v = member("default_model"); v && v->is_string()) {
    out.default_model = QString::fromStdString(v->get<std::string>());
  }
  if (const auto* v = member("default_context_length")) out.default_context_length = whole(*v);
  if (const auto* v = member("default_max_tokens")) out.default_max_tokens = whole(*v);
  if (const auto* v = member("default_temperature"); v && v->is_number()) {
    const double t = v->get<double>();
    if (std::isfinite(t)) out.default_temperature = t;
  }
  if (const auto* v = member("guest_mode"); v && v->is_boolean()) out.guest_mode = v->get<bool>();
  if (const auto* v = member("api_keys"); v && v->is_array()) out.api_key_count = v->size();
  return out;
}

}  // namespace zelo::engine
