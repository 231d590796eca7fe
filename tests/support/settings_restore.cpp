/*
 * Keeps the shared settings it finds on construction and, on destruction, writes them back through
 * the manager if their contents differ.
 */
#include "support/settings_restore.h"

#include <gtest/gtest.h>

#include "core/config/editor_settings.h"
#include "core/config/settings_manager.h"

namespace zelo::test {

SettingsRestore::SettingsRestore()
    : manager_(&config::get_settings_manager()), found_(manager_->settings()) {}

SettingsRestore::~SettingsRestore() {
  const std::shared_ptr<const config::EditorSettings> now = manager_->settings();
  // An unchanged pointer means no new settings object was published, which saves the JSON
  // comparison.
  if (now == found_) return;
  const config::SettingValue found = config::settings_to_json(*found_, false);
  if (config::settings_to_json(*now, false) == found) return;
  if (const auto restored = manager_->update_settings(found); !restored) {
    ADD_FAILURE() << "The settings this test changed could not be put back: " << restored.error().toStdString();
  }
}

}  // namespace zelo::test
