#pragma once
// The window's side of SettingsWindowPort (private to the main window's
// sources): the settings dialog it holds, the application's appearance,
// and what follows applied settings.
#include "ui/controllers/settings_window_port.h"
#include "ui/window/main_window.h"

namespace zelo::ui::window {

class MainWindow::SettingsWindowTarget final : public controllers::SettingsWindowPort {
 public:
  explicit SettingsWindowTarget(MainWindow& window) : w_(window) {}

  dialogs::SettingsDialog* settings_dialog() const override;
  void set_settings_dialog(dialogs::SettingsDialog* dialog) override;
  dialogs::SettingsDialog* make_settings_dialog(dialogs::SettingsDialog::Callback on_settings_changed) override;
  bool open_settings_dialog() override;
  bool open_prompt_dialog() override;
  void set_appearance_mode(config::AppearanceMode mode) override;
  bool apply_editor_preferences() override;
  bool clear_project_context_caches() override;
  void refresh_profile_toolbar_state() override;
  lsp::LSPManager* lsp_manager() override;
  bool refresh_diagnostics_after_settings_change() override;
  config::PromptManager* prompt_manager() override;

 private:
  MainWindow& w_;
};

}  // namespace zelo::ui::window
