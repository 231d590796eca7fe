/*
 * Turns the service's JSON record into typed settings member by member, so that one malformed
 * member costs only itself and not the whole configuration.
 */
#include "core/engine/auto_model_service.h"

#include "core/engine/model_selection_rules.h"

namespace zelo::engine {
namespace {

// Python's bool() of a JSON value.
bool truthy(const nlohmann::ordered_json& value) {
  // Text counts by its length, not its meaning: "false" and "0" are both true. Null falls through
  // to false.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get<std::string>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

}  // namespace

AutoModelConfig AutoModelConfig::from_json(const nlohmann::ordered_json& config) {
  AutoModelConfig out;
  // Leaves `empty` true, so a reply that is no object looks the same as {}.
  if (!config.is_object()) return out;
  out.empty = config.empty();
  const auto member = [&config](const char* key) -> const nlohmann::ordered_json* {
    const auto it = config.find(key);
    return it == config.end() ? nullptr : &*it;
  };
  // A model name of another type is left absent, not converted.
  if (const auto* model = member("default_model"); model && model->is_string())
    out.default_model = QString::fromStdString(model->get<std::string>());
  if (const auto* ctx = member("default_context_length")) out.default_context_length = read_whole_number(*ctx);
  if (const auto* max = member("default_max_tokens")) out.default_max_tokens = read_whole_number(*max);
  if (const auto* t = member("default_temperature")) out.default_temperature = read_real_number(*t);
  if (const auto* guest = member("guest_mode")) out.guest_mode = truthy(*guest);
  return out;
}

}  // namespace zelo::engine
