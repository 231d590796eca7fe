#pragma once
// A settings record of defaults that is never saved: answers get_setting
// when no settings manager is installed (headless runs and tests of other
// components). Changes are validated and kept in memory only.
#include <memory>
#include <mutex>

#include "core/config/editor_settings.h"
#include "core/config/settings_access.h"

namespace zelo::config {

class DefaultSettingsSource final : public SettingsSource {
 public:
  std::optional<SettingValue> get(const std::string &key) const override;
  SettingValue get_all() const override;
  // Validates like the manager; throws SettingsValidationError.
  bool set(const std::string &key, const SettingValue &value) override;

 private:
  mutable std::mutex _mutex;
  EditorSettings _settings;
};

}  // namespace zelo::config
