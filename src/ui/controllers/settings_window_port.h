#pragma once
// What the settings controller needs of the window to open the settings
// dialog and to make the running window follow applied settings, reloaded
// prompts and theme changes. The main window implements it; controller
// tests use a fake. UI thread only.
//
// The operations that answer bool report whether the window offers them:
// a part of the window that is not built yet answers false and does
// nothing, and the controller then skips that step.
#include "core/config/appearance_mode.h"
#include "ui/dialogs/settings_dialog.h"

namespace zelo::config {
class PromptManager;
}
namespace zelo::lsp {
class LSPManager;
}

namespace zelo::ui::controllers {

class SettingsWindowPort {
 public:
  virtual ~SettingsWindowPort() = default;

  // --- the settings dialog ---
  // The dialog the window holds, or null.
  virtual dialogs::SettingsDialog* settings_dialog() const = 0;
  virtual void set_settings_dialog(dialogs::SettingsDialog* dialog) = 0;
  // A new dialog over the window, not shown yet, whose Apply calls
  // `on_settings_changed` and whose closing makes the window forget it.
  virtual dialogs::SettingsDialog* make_settings_dialog(dialogs::SettingsDialog::Callback on_settings_changed) = 0;
  // The window's own way of opening the dialog (through the controller).
  virtual bool open_settings_dialog() { return false; }
  virtual bool open_prompt_dialog() { return false; }

  // --- following applied settings ---
  // Switches the whole application's look at once; the editor keeps the
  // stored font, size and tab width.
  virtual void set_appearance_mode(config::AppearanceMode mode) = 0;
  // The editor takes the stored font family and size, word wrap, line
  // numbers and tab size.
  virtual bool apply_editor_preferences() { return false; }
  // Drops the cached understanding of the project (the window's and the
  // suggestion engines'), so that the next request builds it again.
  virtual bool clear_project_context_caches() { return false; }
  // The profile button's caption from the saved account session.
  virtual void refresh_profile_toolbar_state() {}
  // The window's language servers; null when it has none.
  virtual lsp::LSPManager* lsp_manager() { return nullptr; }
  // Schedules a diagnostics refresh of the open file.
  virtual bool refresh_diagnostics_after_settings_change() { return false; }
  // The window's prompt manager; null when it has none.
  virtual config::PromptManager* prompt_manager() { return nullptr; }
};

}  // namespace zelo::ui::controllers
