// The settings controller's side of the settings dialog: opening it,
// making the running window follow what Apply stored, reloading the
// prompts after the prompt editor saved them, and the theme commands.
#include <QFont>
#include <QPlainTextEdit>
#include <initializer_list>

#include "core/config/appearance_mode.h"
#include "core/config/prompt_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/model_selection_rules.h"
#include "core/engine/remote_model_client.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"
#include "core/lsp/lsp_manager.h"
#include "ui/controllers/model_controls_port.h"
#include "ui/controllers/settings_controller.h"
#include "ui/controllers/settings_window_port.h"

namespace zelo::ui::controllers {
namespace {

using nlohmann::ordered_json;
using config::AppearanceMode;

std::shared_ptr<spdlog::logger> settings_apply_log() { return logging::get_logger("ui.settings_controller"); }

const QString kError = QStringLiteral("error");

// Presence alone counts: a key whose value is null or false still answers true, because turning a
// setting off is also a change to follow. The first key found ends the search, and a map that is
// not a JSON object holds none.
bool holds_any(const ordered_json& updates, std::initializer_list<const char*> keys) {
  if (!updates.is_object()) return false;
  for (const char* key : keys) {
    if (updates.contains(key)) return true;
  }
  return false;
}

// A value of the map as text: a text as it is, anything else as JSON.
QString as_text(const ordered_json& value) {
  // The two cases differ because dump() would keep the quotes of a text: "dark" has to arrive as
  // dark, while a number 12 becomes "12" and true becomes "true".
  return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Switches the look at once and stores it as the next start's, then shows
// `done`.
void switch_theme(SettingsController& controller, SettingsWindowPort* window, AppearanceMode mode,
                  const QString& done) {
  // The look changes before the setting is stored, so when storing throws, the new look stays on
  // screen, the error line replaces `done`, and no new value is promised for the next start.
  // Without a window only the setting is written.
  try {
    if (window) window->set_appearance_mode(mode);
    controller.set_setting(QStringLiteral("theme"), common::name_of(mode).toStdString());
    controller.show_message(done);
  } catch (const std::exception& e) {
    controller.show_message(QStringLiteral("Theme error: %1").arg(what(e)), kError);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The dialog

void SettingsController::open_settings_dialog_full() {
  // At most one dialog is held by the window. A held object whose inner dialog still exists is
  // shown again; one whose inner dialog is gone is let go and replaced.
  try {
    if (!window_) throw std::runtime_error("the window cannot show dialogs");
    if (dialogs::SettingsDialog* held = window_->settings_dialog()) {
      if (held->dialog()) {
        held->show();  // raises and activates the open window
        return;
      }
      // Its window was closed by the window system: build a new one.
      window_->set_settings_dialog(nullptr);
      // deleteLater puts the deletion off to the event loop, so code of the old dialog that may
      // still be on the call stack can finish. The window has dropped its pointer by then and
      // cannot hand out the dying object.
      held->deleteLater();
    }
    // The callback captures this controller, which therefore has to outlive the dialog. Its return
    // value carries the failure of a step back, so the dialog can show it beside the status line.
    dialogs::SettingsDialog* dialog =
        window_->make_settings_dialog([this](const ordered_json& updates, const std::optional<QString>& not_saved) {
          return follow_applied_settings(updates, not_saved);
        });
    // The dialog is registered before it is shown, so a second request finds it instead of
    // building another.
    window_->set_settings_dialog(dialog);
    dialog->show();
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Settings dialog error: %1").arg(what(e)), kError);
  }
}

// ---------------------------------------------------------------------------
// Applied settings

void SettingsController::on_settings_changed_full(const ordered_json& updates,
                                                  const std::optional<QString>& not_saved) {
  // The returned text is dropped on purpose: the status line has already told the user of the
  // failure.
  static_cast<void>(follow_applied_settings(updates, not_saved));
}

std::optional<QString> SettingsController::follow_applied_settings(const ordered_json& updates,
                                                                   const std::optional<QString>& not_saved) {
  try {
    // The contains test is needed before the lookup: operator[] on a const JSON object requires
    // the key to exist. The theme arrives as text and is turned into a mode before the window sees
    // it.
    if (updates.contains("theme")) {
      const AppearanceMode mode = config::appearance_mode_from_text(as_text(updates["theme"]));
      if (window_) window_->set_appearance_mode(mode);
    }
    // The new values are not handed over; the window reads the stored settings, so these must have
    // been written before this method runs.
    if (holds_any(updates, {"font_family", "font_size", "word_wrap", "line_numbers", "tab_size"}) && window_) {
      window_->apply_editor_preferences();
    }
    // This is a separate, nested form of the font setting. {"editor_font": {"name": "Consolas"}}
    // gives Consolas at size 12, the fallback; a size that is not a number throws and ends the
    // remaining steps.
    if (const auto font = updates.find("editor_font"); font != updates.end() && font->is_object()) {
      set_editor_font(as_text(font->value("name", ordered_json(""))), font->value("size", 12));
    }
    if (holds_any(updates, {"project_context_analyze_large_files", "project_context_max_content_analysis_mb"})) {
      _invalidate_project_context_caches();
    }
    if (holds_any(updates, {"remote_guest_token", "remote_auto_model_enabled", "remote_guest_mode_enabled",
                            "remote_auto_model_temperature"})) {
      // The next request to the model-configuration service reads the new
      // settings.
      engine::refresh_remote_client();
      // The menu's text is read once, here, and serves both the Auto Model test and the refresh of
      // the controls below.
      const QString selection = controls_ ? controls_->model_menu_text() : QString();
      if (selection == QLatin1String(engine::kAutoModelName)) {
        // Resolved on a worker; its toolbar refresh is posted back.
        auto body = [this](const common::StopEvent&) { refresh_auto_model_runtime(false, true, true); };
        // The arguments mean: announce nothing, refresh the toolbar, and drop the runtime keys
        // first. The client was refreshed above, before the worker starts, so its request already
        // sees the new settings. A worker that does not start is only logged, and the remaining
        // steps go on.
        if (!controls_->start_worker("settings_auto_model", std::move(body)))
          settings_apply_log()->warn("Auto Model refresh after the settings change did not start");
      }
      // This runs at once with the text read above and does not wait for the worker, whose own
      // toolbar refresh arrives later.
      if (controls_) controls_->refresh_model_controls(selection);
      if (window_) window_->refresh_profile_toolbar_state();
    }
    if (holds_any(updates, {"python_lsp", "lsp_enabled", "ruff_enabled", "javascript_lsp", "pyright_enabled",
                            "spellcheck_mode", "spellcheck_enabled", "spellcheck_threshold",
                            "python_analysis_on_save", "python_analysis_on_type"})) {
      // The servers are fetched only when the choice of a server is in the map. With
      // {"ruff_enabled": true} alone the pointer stays null, and the code goes straight to the
      // diagnostics refresh and the closing line.
      lsp::LSPManager* servers =
          holds_any(updates, {"python_lsp", "javascript_lsp"}) && window_ ? window_->lsp_manager() : nullptr;
      // Looking the servers' commands up and stopping the ones whose choice
      // changed (each stop waits, boundedly, for its server to end) run on
      // a worker; the diagnostics refresh and the success line follow it
      // on the UI thread.
      if (servers && refresh_language_servers_then_finish(*servers, not_saved)) return std::nullopt;
      // Reached with servers only when no worker took the job: the same work then runs on the
      // calling thread, which waits for it, and the order of servers, diagnostics and closing line
      // is kept.
      if (servers) servers->refresh_settings();
      if (window_) window_->refresh_diagnostics_after_settings_change();
    }
    report_settings_applied(not_saved);
    return std::nullopt;
  } catch (const std::exception& e) {
    // The failure goes two ways: to the log and status line here, and as the return value to the
    // caller.
    report_settings_update_error(e);
    return what(e);
  }
}

void SettingsController::report_settings_applied(const std::optional<QString>& not_saved) {
  if (not_saved) {
    // The same words as the dialog's box: in use now, gone at the next start.
    show_message(QStringLiteral("Settings applied but not saved: %1").arg(*not_saved), QStringLiteral("warning"));
    return;
  }
  show_message(QStringLiteral("Settings applied successfully"));
}

bool SettingsController::refresh_language_servers_then_finish(lsp::LSPManager& servers,
                                                              const std::optional<QString>& not_saved) {
  // Answering false before anything is touched lets the caller do the whole job itself.
  if (!controls_) return false;
  // `not_saved` is copied because the caller's reference may be gone when the worker runs.
  // `servers` is captured by reference, so the manager has to live until the worker is done with
  // it.
  auto body = [this, &servers, not_saved](const common::StopEvent&) {
    std::optional<std::string> error;
    try {
      servers.refresh_settings();
    } catch (const std::exception& e) {
      // Only the text of the exception is kept, since the handler that reports it runs later on
      // another thread.
      error = e.what();
    }
    controls_->post_to_window([this, error, not_saved] {
      try {
        // Throwing the worker's error again here sends it through the same handler as a failing
        // diagnostics refresh, and skips both that refresh and the success line.
        if (error) throw std::runtime_error(*error);
        if (window_) window_->refresh_diagnostics_after_settings_change();
        report_settings_applied(not_saved);
      } catch (const std::exception& e) {
        report_settings_update_error(e);
      }
    });
  };
  return controls_->start_worker("settings_language_servers", std::move(body));
}

void SettingsController::report_settings_update_error(const std::exception& e) {
  settings_apply_log()->error("Settings update error: {}", e.what());
  show_message(QStringLiteral("Settings update error: %1").arg(what(e)), kError);
}

void SettingsController::_invalidate_project_context_caches() {
  // Failures end here at debug level and are not passed on, so follow_applied_settings continues
  // with its next step.
  try {
    if (window_ && !window_->clear_project_context_caches())
      settings_apply_log()->debug("Project context caches: nothing to clear yet");
  } catch (const std::exception& e) {
    settings_apply_log()->debug("Project context cache invalidation skipped: {}", e.what());
  }
}

// ---------------------------------------------------------------------------
// Prompts

void SettingsController::on_prompt_config_changed_full() {
  try {
    reload_prompts();
    show_message(QStringLiteral("Prompt configuration updated"));
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Prompt config update error: %1").arg(what(e)), kError);
  }
}

void SettingsController::reload_prompts() {
  config::PromptManager* prompts = window_ ? window_->prompt_manager() : nullptr;
  // Shared means the very same object, compared by address. A shared manager is left to the
  // engine's call below; a separate one, or one without an engine, is reloaded directly.
  const bool shared = engine_ && prompts && engine_->prompt_manager().get() == prompts;
  if (prompts && !shared) prompts->reload();
  if (engine_) engine_->update_system_context(true);
}

std::unique_ptr<config::PromptManager> SettingsController::copy_prompts_for_editing() const {
  config::PromptManager* prompts = window_ ? window_->prompt_manager() : nullptr;
  if (!prompts) return nullptr;
  // The same identity test as in reload_prompts decides who copies: the engine under its lock when
  // it reads this manager, otherwise a plain copy. Either way the caller owns the result.
  if (engine_ && engine_->prompt_manager().get() == prompts) return engine_->copy_prompt_manager();
  return std::make_unique<config::PromptManager>(*prompts);
}

// ---------------------------------------------------------------------------
// Themes

void SettingsController::toggle_dark_theme() {
  switch_theme(*this, window_, AppearanceMode::dark, QStringLiteral("Dark theme applied"));
}

void SettingsController::toggle_light_theme() {
  switch_theme(*this, window_, AppearanceMode::light, QStringLiteral("Light theme applied"));
}

void SettingsController::apply_theme(const QString& theme_name) {
  // Only a name that matches a mode reaches the switch; an unknown one changes neither the look
  // nor the stored theme.
  if (const auto mode = common::from_name<AppearanceMode>(theme_name)) {
    switch_theme(*this, window_, *mode, QStringLiteral("Theme: %1").arg(theme_name));
  } else {
    show_message(QStringLiteral("Unknown theme: %1").arg(theme_name), kError);
  }
}

void SettingsController::set_dark_theme_only() {
  try {
    if (window_) window_->set_appearance_mode(AppearanceMode::dark);
    settings_apply_log()->info("High-DPI scaling is fixed once the application runs; it stays as it is");
    set_setting(QStringLiteral("theme"), "dark");
    // The record has no such field: the store only reports it.
    set_setting(QStringLiteral("theme_locked"), true);
    show_message(QStringLiteral("Dark theme locked"));
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Theme lock error: %1").arg(what(e)), kError);
  }
}

// ---------------------------------------------------------------------------
// Members no road calls

void SettingsController::open_settings_dialog() {
  if (!window_ || !window_->open_settings_dialog()) show_message(QStringLiteral("Ayarlar penceresi yok"));
}

void SettingsController::open_prompt_dialog() {
  if (window_) window_->open_prompt_dialog();
}

// The window holds no settings manager of its own, so these find nothing to
// act on.
void SettingsController::save_preferences() {}
void SettingsController::load_preferences() {}
void SettingsController::reset_preferences() {}

void SettingsController::on_prompt_config_changed() {
  // Only the message is shown; the reload happens in on_prompt_config_changed_full.
  show_message(QStringLiteral("İstem yapılandırması güncellendi"));
}

// The window has no interface refresh of its own to ask for.
void SettingsController::on_settings_changed() {}

void SettingsController::set_editor_font(const QString& font_name, int font_size) {
  try {
    // The font goes straight to the editor widget and is not stored here. Without an open editor
    // nothing is set, but the message still appears.
    if (QPlainTextEdit* editor = get_editor()) editor->setFont(QFont(font_name, font_size));
    show_message(QStringLiteral("Yazı tipi: %1 %2pt").arg(font_name).arg(font_size));
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Yazı tipi hatası: %1").arg(what(e)), kError);
  }
}

void SettingsController::update_tools_status(const QStringList& tool_names, bool enabled) {
  try {
    // The record has no per-tool fields: the store only reports each.
    for (const QString& tool : tool_names) set_setting(QStringLiteral("tool_%1_enabled").arg(tool), enabled);
    // Both values are filled in by one arg call, so a "%1" inside a tool name is not taken for a
    // placeholder. Enabling grep and lint gives "Tools enabled: grep, lint".
    show_message(QStringLiteral("Tools %1: %2")
                     .arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                          tool_names.join(QStringLiteral(", "))));
  } catch (const std::exception& e) {
    show_message(QStringLiteral("Tool update error: %1").arg(what(e)), kError);
  }
}

}  // namespace zelo::ui::controllers
