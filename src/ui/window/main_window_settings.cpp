// The main window's settings dialog, prompt reload and theme commands, and
// its side of the settings controller's window port.
#include <QApplication>

#include "ui/controllers/controller_facade.h"
#include "ui/dialogs/profile_dialog.h"
#include "ui/dialogs/prompt_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/window/app_style.h"
#include "ui/window/main_window_settings_port.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {

void MainWindow::open_settings_dialog() { controllers_->settings_open_dialog(); }

namespace {

// Brings an open dialog to the front; false when there is none (a dialog
// closed but not yet deleted counts as none).
bool raise_open(QWidget* dialog) {
  if (!dialog || !dialog->isVisible()) return false;
  if (dialog->isMinimized()) dialog->showNormal();
  dialog->raise();
  dialog->activateWindow();
  return true;
}

}  // namespace

void MainWindow::open_prompt_dialog() {
  // One dialog: each edits a copy taken when it opened, and Save writes the
  // whole copy, so a second one would undo what the first saved.
  if (raise_open(prompt_dialog_.data())) return;
  // The dialog edits a copy: the engine's prompts change only when the
  // dialog saves and the callback reloads them.
  const std::unique_ptr<config::PromptManager> prompts = controllers_->settings_copy_prompts_for_editing();
  if (!prompts) {
    show_status_message(QStringLiteral("Prompt manager unavailable"), turn::MessageType::Warning);
    return;
  }
  auto* dialog = new dialogs::PromptDialog(this, *prompts, *dialogs_, [this] { on_prompt_config_changed(); });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  prompt_dialog_ = dialog;
}

void MainWindow::open_profile_dialog() {
  if (!options_.account) {
    show_status_message(QStringLiteral("ZeloNet account unavailable"), turn::MessageType::Warning);
    return;
  }
  // One dialog: two would each show and change the same account session.
  if (raise_open(profile_dialog_.data())) return;
  auto* dialog = new dialogs::ProfileDialog(this, *options_.account,
                                            [this](const auto&, const auto&) { _queue_profile_session_sync(); });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  profile_dialog_ = dialog;
  dialog->show_modal(this);
}

dialogs::PromptDialog* MainWindow::prompt_dialog() const { return prompt_dialog_.data(); }

dialogs::ProfileDialog* MainWindow::profile_dialog() const { return profile_dialog_.data(); }

bool MainWindow::SettingsWindowTarget::open_prompt_dialog() {
  w_.open_prompt_dialog();
  return true;
}

void MainWindow::on_prompt_config_changed() { controllers_->settings_on_prompt_config_changed(); }

void MainWindow::toggle_dark_theme() { controllers_->settings_toggle_dark_theme(); }

void MainWindow::toggle_light_theme() { controllers_->settings_toggle_light_theme(); }

dialogs::SettingsDialog* MainWindow::settings_dialog() const { return settings_dialog_.data(); }

controllers::SettingsWindowPort* MainWindow::settings_window() { return settings_window_.get(); }

// ---------------------------------------------------------------------------
// SettingsWindowTarget

dialogs::SettingsDialog* MainWindow::SettingsWindowTarget::settings_dialog() const {
  return w_.settings_dialog_.data();
}

void MainWindow::SettingsWindowTarget::set_settings_dialog(dialogs::SettingsDialog* dialog) {
  w_.settings_dialog_ = dialog;
}

dialogs::SettingsDialog* MainWindow::SettingsWindowTarget::make_settings_dialog(
    dialogs::SettingsDialog::Callback on_settings_changed) {
  dialogs::SettingsDialog::Deps deps;
  deps.dialogs = w_.dialogs_;
  deps.scheduler = w_.timers_;
  auto on_closed = [this](dialogs::SettingsDialog* closed) {
    if (w_.settings_dialog_ == closed) w_.settings_dialog_ = nullptr;
    closed->deleteLater();
  };
  return new dialogs::SettingsDialog(&w_, std::move(deps), std::move(on_settings_changed), std::move(on_closed));
}

bool MainWindow::SettingsWindowTarget::apply_editor_preferences() {
  w_.apply_editor_preferences();
  return true;
}

bool MainWindow::SettingsWindowTarget::open_settings_dialog() {
  w_.open_settings_dialog();
  return true;
}

void MainWindow::SettingsWindowTarget::set_appearance_mode(config::AppearanceMode mode) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_appearance(*app, mode);
  // A new style sheet gives every widget back the font it had when the
  // sheet first reached it: the editor takes the user's font, size and tab
  // width again.
  w_.apply_editor_preferences();
}

bool MainWindow::SettingsWindowTarget::clear_project_context_caches() {
  if (!w_.settings_followers.clear_project_context_caches) return false;
  w_.settings_followers.clear_project_context_caches();
  return true;
}

void MainWindow::SettingsWindowTarget::refresh_profile_toolbar_state() { w_._refresh_profile_toolbar_state(); }

lsp::LSPManager* MainWindow::SettingsWindowTarget::lsp_manager() { return w_.services_->lsp_manager(); }

bool MainWindow::SettingsWindowTarget::refresh_diagnostics_after_settings_change() {
  w_._refresh_diagnostics_after_settings_change();
  return true;
}

config::PromptManager* MainWindow::SettingsWindowTarget::prompt_manager() { return &w_.services_->prompt_manager(); }

}  // namespace zelo::ui::window
