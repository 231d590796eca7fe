#pragma once
// The window's controllers, each built the first time it is asked for and
// kept for the life of the window, and the forwarding operations through
// which the window's commands reach them.
//
// The chat controller needs the engine and the file manager: until the
// window has both, its accessor gives nothing and builds nothing, and the
// chat_ forwarders do nothing. The file controller likewise needs the file
// manager. Accessors and forwarders run on the UI thread (the settings and
// terminal controllers are built during the window's construction, so a
// worker calling a forwarder never builds one).
//
// The forwarders the window calls are typed members below; the rest (see
// controller_forwarders.h) are reached by name through forward().
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "ui/controllers/settings_controller.h"

namespace zelo::workspace {
class FileController;
}
namespace zelo::terminal {
class TerminalController;
}

namespace zelo::ui::controllers {

class ControllerHost;
class UIController;
class ChatController;
class WindowTerminalWorkbench;
class SettingsController;
class ProviderController;
class SessionController;

class ControllerFacade {
 public:
  explicit ControllerFacade(ControllerHost& host);
  ~ControllerFacade();
  ControllerFacade(const ControllerFacade&) = delete;
  ControllerFacade& operator=(const ControllerFacade&) = delete;

  UIController& ui_controller();
  ChatController* chat_controller();
  workspace::FileController* file_controller();
  // The terminal controller over the engine's shell and the shared one,
  // with the window's workbench port.
  terminal::TerminalController& terminal_controller();
  WindowTerminalWorkbench& terminal_workbench();
  SettingsController& settings_controller();
  ProviderController& provider_controller();
  SessionController& session_controller();

  // Whether a slot has been built (for the shutdown, which must not build
  // a controller only to stop it).
  bool has_terminal_controller() const { return terminal_ != nullptr; }

  // --- forwarders ---
  void terminal_start_on_init();
  void chat_clear();
  void chat_start_new();
  void chat_stop_generation();
  void chat_add_output(const QString& text, const QString& tag);
  // The model controls (see SettingsController for their threads; the
  // refresh and the label conversions may be called from any thread).
  bool settings_load_models(std::function<void(const QStringList&)> done = nullptr);
  SettingsController::ModelChange settings_on_model_change(const QString& model_name, std::function<void()> done = nullptr);
  QString settings_refresh_auto_model_runtime(bool announce = false, bool apply_ui = false,
                                              bool clear_runtime_keys = true);
  // The settings dialog, the prompt reload and the theme commands (UI
  // thread).
  void settings_open_dialog();
  void settings_on_prompt_config_changed();
  void settings_reload_prompts();
  std::unique_ptr<config::PromptManager> settings_copy_prompts_for_editing();
  void settings_toggle_dark_theme();
  void settings_toggle_light_theme();
  static int64_t settings_ctx_label_to_tokens(const QString& label);
  static int64_t settings_max_tokens_label_to_tokens(const QString& label);
  // The "Add Models" button (UI thread).
  void settings_show_add_models_menu();

  // The forwarder named `name` with `args` (a JSON array): what its
  // operation returned (null for nothing); nothing when no forwarder of
  // the table has that name.
  std::optional<nlohmann::ordered_json> forward(std::string_view name,
                                                const nlohmann::ordered_json& args = nlohmann::ordered_json::array());

 private:
  std::shared_ptr<WindowTerminalWorkbench> terminal_workbench_ptr();

  ControllerHost& host_;
  std::unique_ptr<UIController> ui_;
  std::unique_ptr<ChatController> chat_;
  std::unique_ptr<workspace::FileController> file_;
  std::shared_ptr<WindowTerminalWorkbench> terminal_workbench_;
  std::unique_ptr<terminal::TerminalController> terminal_;
  std::unique_ptr<SettingsController> settings_;
  std::unique_ptr<ProviderController> provider_;
  std::unique_ptr<SessionController> session_;
};

// The window's controllers and forwarders, under the name its other parts
// know them by.
using ControllerMixin = ControllerFacade;

}  // namespace zelo::ui::controllers
