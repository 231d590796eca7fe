/*
 * Serves settings from an in-memory record, going through the same descriptor table, conversion
 * and validation functions as editor_settings. One mutex guards the record.
 */
#include "core/config/default_settings_source.h"

namespace zelo::config {

std::optional<SettingValue> DefaultSettingsSource::get(const std::string &key) const {
  const SettingField *field = find_setting_field(key);
  if (!field) return std::nullopt;
  std::lock_guard lock(_mutex);
  return field->get(_settings);
}

SettingValue DefaultSettingsSource::get_all() const {
  std::lock_guard lock(_mutex);
  return settings_to_json(_settings, false);
}

bool DefaultSettingsSource::set(const std::string &key, const SettingValue &value) {
  const SettingField *field = find_setting_field(key);
  if (!field) return false;
  std::lock_guard lock(_mutex);
  // Work on a copy: when conversion or validation throws, the current record stays as it was.
  EditorSettings next = _settings;
  assign_changed_value(next, *field, value);
  validate_settings(next);
  _settings = std::move(next);
  return true;
}

}  // namespace zelo::config
