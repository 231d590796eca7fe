#pragma once
// How every component reads and changes settings.
//
// The settings manager installs itself as the source at start-up. Values are
// JSON values (bool, integer, float, text or object for map fields): this is
// the JSON boundary of the settings record, so keys (field names) and values
// are in their JSON form here, and the typed reads below give text as QString. When no
// source is installed (headless tests of other components), reads answer
// from a default record source if one was registered, else the caller's
// default.
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/common/result.h"

namespace zelo::config {

using SettingValue = nlohmann::ordered_json;

// The one failure that reaches callers: a change that fails validation. Its
// message is the validation text ("[SECURITY] <field> must be ..., got ...").
class SettingsValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  // The field's value, or nullopt when the record has no field of that name.
  virtual std::optional<SettingValue> get(const std::string& key) const = 0;
  // The whole record as an object in field order.
  virtual SettingValue get_all() const = 0;
  // Changes one field: validates and saves; throws SettingsValidationError.
  // Returns false when the record has no such field.
  virtual bool set(const std::string& key, const SettingValue& value) = 0;
};

void install_settings_source(std::shared_ptr<SettingsSource> source);
std::shared_ptr<SettingsSource> installed_settings_source();
// The source used when none is installed (a default record that is never
// saved); set by the settings component.
void set_fallback_settings_source(std::shared_ptr<SettingsSource> source);

// get_setting(key, default): the field's value or `default_value` when there
// is no such field (or no source at all).
SettingValue get_setting(const std::string& key, const SettingValue& default_value = nullptr);
// Typed reads: the field converted to the type, else the fallback (also
// when the stored value has another type).
int64_t get_setting_int(const std::string& key, int64_t fallback);
double get_setting_double(const std::string& key, double fallback);
bool get_setting_bool(const std::string& key, bool fallback);
// The same read for a caller that must tell "off" from "unknown": the
// field as true or false (`fallback` when there is no such field or no
// source), or why it could not be read (the source failed, or the stored
// value is not a boolean).
common::Result<bool> read_setting_bool(const std::string& key, bool fallback);
QString get_setting_string(const std::string& key, const QString& fallback);
// The whole record (empty object without a source).
SettingValue get_settings();
// Changes one field through the source; throws SettingsValidationError.
// False when there is no source or no such field.
bool set_setting(const std::string& key, const SettingValue& value);

}  // namespace zelo::config
