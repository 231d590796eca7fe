#pragma once
// The process-wide settings as a test found them, put back when the test
// ends: every field, the provider keys and the account token with them
// (written to the protected store again). All tests of an executable share
// one settings manager, so a setting one test changes (a model chosen, Word
// Wrap toggled, the keys cleared, the defaults restored) would otherwise
// reach whichever test runs after it. Fixtures hold one as their first
// member, so that it puts the settings back after everything else of the
// test (a window that saves on closing) is gone. A restore the store
// refuses fails the test that changed the settings.
#include <memory>

namespace zelo::config {
struct EditorSettings;
class SettingsManager;
}  // namespace zelo::config

namespace zelo::test {

class SettingsRestore {
 public:
  SettingsRestore();
  ~SettingsRestore();
  SettingsRestore(const SettingsRestore&) = delete;
  SettingsRestore& operator=(const SettingsRestore&) = delete;

 private:
  config::SettingsManager* manager_;
  std::shared_ptr<const config::EditorSettings> found_;
};

}  // namespace zelo::test
