/*
 * Reads loosely typed provider settings into plain C++ values. A record is fetched once and kept
 * if it is an object, and the getters then convert one field at a time, falling back to the
 * caller's default. The two number readers stand alone and return nothing for unusable values,
 * which leaves the choice of a default to their callers.
 */
#include "core/engine/providers/provider_config.h"

#include <cmath>
#include <exception>

#include "core/common/text_utils.h"
#include "core/engine/providers/provider_log.h"
#include "core/engine/providers/provider_settings_source.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

using nlohmann::ordered_json;

std::optional<int64_t> read_whole_number(const ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // Casting a double outside the int64_t range is undefined, so the bound lies a little below
    // 2^63, about 9.22e18. NaN and infinity are refused for the same reason.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return std::nullopt;
    // The fraction is cut toward zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<int64_t>(std::trunc(v));
  }
  if (value.is_string()) {
    const QString text = common::py_strip(common::from_utf8(value.get_ref<const std::string&>()));
    bool ok = false;
    // Text must be a whole number by itself: " 42 " gives 42, but "3.5" gives nothing although the
    // JSON number 3.5 gives 3.
    const qlonglong v = text.toLongLong(&ok, 10);
    if (ok) return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

std::optional<double> read_number(const ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    bool ok = false;
    const double v = common::py_strip(common::from_utf8(value.get_ref<const std::string&>())).toDouble(&ok);
    if (ok) return v;
  }
  return std::nullopt;
}

ProviderConfig::ProviderConfig(ordered_json record) {
  if (record.is_object()) record_ = std::move(record);
}

ProviderConfig ProviderConfig::_provider_cfg(const ProviderSettingsSource& settings, const QString& provider) {
  try {
    return ProviderConfig(settings.provider_config(provider));
  } catch (const std::exception& e) {
    // A failed read does not reach the caller; it leaves a debug line and a default-constructed
    // config.
    provider_log()->debug("Provider config of {} unreadable: {}", provider, e.what());
    return ProviderConfig();
  }
}

bool ProviderConfig::has(std::string_view key) const { return record_.contains(std::string(key)); }

bool ProviderConfig::_cfg_bool(std::string_view key, bool default_value) const {
  // Only a missing key gives the default. A stored null counts as present and goes to the truth
  // test, whereas _cfg_str() and _cfg_int() treat null as missing.
  if (!has(key)) return default_value;
  return protocol::plain_truthy(protocol::plain_get(record_, key));
}

QString ProviderConfig::_cfg_str(std::string_view key, const QString& default_value) const {
  const ordered_json& value = protocol::plain_get(record_, key);
  // The default is trimmed like a stored value. Stored empty text is kept and does not bring the
  // default back.
  if (value.is_null()) return common::py_strip(default_value);
  return common::py_strip(protocol::plain_text(value));
}

int64_t ProviderConfig::_cfg_int(std::string_view key, int64_t default_value) const {
  const ordered_json& value = protocol::plain_get(record_, key);
  if (value.is_null()) return default_value;
  // An unusable value counts as unset: with a default of 5, "abc" gives 5 and 7.9 gives 7.
  return read_whole_number(value).value_or(default_value);
}

}  // namespace zelo::engine::providers
