/*
 * Creates the window's controllers on demand and routes the window's commands to them. An accessor
 * looks at its slot, builds the controller from what the host supplies at that moment, and returns
 * the stored object on later calls. The typed forwarders are thin calls through those accessors,
 * so a command can itself cause a controller to be built. forward() takes the other route: it
 * finds a table entry by name and runs it over a small adapter that leads back to the same
 * accessors, so both routes act on the same controllers.
 */
#include "ui/controllers/controller_facade.h"

#include "core/config/prompt_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/providers/provider_listings.h"
#include "core/terminal/shared_terminal.h"
#include "core/terminal/terminal_controller.h"
#include "core/workspace/file_controller.h"
#include "core/workspace/file_manager.h"
#include "ui/controllers/add_models_menu.h"
#include "ui/controllers/chat_controller.h"
#include "ui/controllers/controller_forwarders.h"
#include "ui/controllers/controller_host.h"
#include "ui/controllers/provider_controller.h"
#include "ui/controllers/provider_menu_port.h"
#include "ui/controllers/session_controller.h"
#include "ui/controllers/settings_controller.h"
#include "ui/controllers/ui_controller.h"
#include "ui/controllers/window_terminal_workbench.h"

namespace zelo::ui::controllers {
namespace {

// The facade's controllers as the forwarder table asks for them.
class FacadeControllers {
 public:
  // Holds just a reference, so making one builds no controller; a slot is filled when a table
  // entry calls one of the methods below.
  explicit FacadeControllers(ControllerFacade& facade) : f_(facade) {}
  UIController& ui() { return f_.ui_controller(); }
  terminal::TerminalController& terminal() { return f_.terminal_controller(); }
  SettingsController& settings() { return f_.settings_controller(); }
  // Goes through the settings controller, which is therefore built even when the answer turns out
  // to be null because no menu was attached.
  AddModelsMenu* add_models() { return f_.settings_controller().add_models_menu(); }
  workspace::FileController* file() { return f_.file_controller(); }
  ChatController* chat() { return f_.chat_controller(); }
  ProviderController& provider() { return f_.provider_controller(); }
  // Hands the table the store rather than the session controller, so session_ entries call the
  // store's operations directly.
  session::ChatSessionStore& session() { return f_.session_controller().store(); }

 private:
  ControllerFacade& f_;
};

}  // namespace

// Leaves every slot empty. The host is kept by reference and must outlive the facade, since
// accessors query it later.
ControllerFacade::ControllerFacade(ControllerHost& host) : host_(host) {}

// Defined here because the header only forward-declares most controllers, and unique_ptr needs the
// complete types to delete them.
ControllerFacade::~ControllerFacade() = default;

UIController& ControllerFacade::ui_controller() {
  if (!ui_) ui_ = std::make_unique<UIController>(host_);
  return *ui_;
}

ChatController* ControllerFacade::chat_controller() {
  if (!chat_) {
    auto* engine = host_.ai_engine();
    auto* files = host_.file_manager();
    // The slot stays empty on this path, so a later call tries again and succeeds once the host
    // has both objects.
    if (!engine || !files) return nullptr;
    chat_ = std::make_unique<ChatController>(*engine, *files, host_);
  }
  return chat_.get();
}

workspace::FileController* ControllerFacade::file_controller() {
  if (!file_) {
    auto* files = host_.file_manager();
    if (!files) return nullptr;
    file_ = std::make_unique<workspace::FileController>(*files, host_.chat_status_sink());
  }
  return file_.get();
}

terminal::TerminalController& ControllerFacade::terminal_controller() {
  if (!terminal_) {
    terminal::TerminalControllerDeps deps;
    auto* engine = host_.ai_engine();
    // Read once, while building: without an engine at this point the controller is given a null
    // terminal, and later calls do not revisit that choice.
    deps.terminal = engine ? &engine->terminal() : nullptr;
    // Wrapped in a function so that the shared terminal is looked up when the controller asks for
    // it, not while the controller is being built.
    deps.shared_terminal = [] { return &terminal::get_terminal(); };
    // The file manager pointer is captured now, but its root path is read on each call, so a
    // changed project folder is seen. Without a file manager the answer is empty.
    deps.project_root = [files = host_.file_manager()]() -> std::optional<QString> {
      return files ? files->root_path() : std::nullopt;
    };
    // Shares ownership with the facade's own slot, so terminal_workbench() and the terminal
    // controller work on one and the same object.
    deps.workbench = std::shared_ptr<terminal::TerminalWorkbenchPort>(terminal_workbench_ptr());
    terminal_ = std::make_unique<terminal::TerminalController>(std::move(deps));
  }
  return *terminal_;
}

std::shared_ptr<WindowTerminalWorkbench> ControllerFacade::terminal_workbench_ptr() {
  if (!terminal_workbench_) terminal_workbench_ = std::make_shared<WindowTerminalWorkbench>(host_);
  return terminal_workbench_;
}

WindowTerminalWorkbench& ControllerFacade::terminal_workbench() { return *terminal_workbench_ptr(); }

SettingsController& ControllerFacade::settings_controller() {
  if (!settings_) {
    settings_ = std::make_unique<SettingsController>(host_, host_.ai_engine(), host_.model_controls(),
                                                     host_.settings_window());
    // Checked only during the build. If the host has no port then, the controller is kept without
    // an "Add Models" menu and later calls do not attach one.
    if (ProviderMenuPort* port = host_.provider_menu_port()) {
      settings_->attach_add_models_menu(std::make_unique<AddModelsMenu>(
          *port, std::make_shared<engine::providers::EngineProviderListings>(host_.ai_engine())));
    }
  }
  return *settings_;
}

ProviderController& ControllerFacade::provider_controller() {
  if (!provider_) {
    // Gets its own listings object, separate from the one given to the "Add Models" menu, though
    // both are made from the host's engine pointer.
    provider_ = std::make_unique<ProviderController>(
        host_, std::make_shared<engine::providers::EngineProviderListings>(host_.ai_engine()));
  }
  return *provider_;
}

SessionController& ControllerFacade::session_controller() {
  if (!session_) session_ = std::make_unique<SessionController>(host_, host_.app_dir());
  return *session_;
}

void ControllerFacade::terminal_start_on_init() { terminal_controller().start_terminal_on_init(); }

void ControllerFacade::chat_clear() {
  if (auto* chat = chat_controller()) chat->clear_chat();
}

void ControllerFacade::chat_start_new() {
  if (auto* chat = chat_controller()) chat->start_new_chat();
}

void ControllerFacade::chat_stop_generation() {
  // Calls stop_chat(), whereas the table's chat_stop entry calls stop_generation(); the two names
  // do not lead to the same operation.
  if (auto* chat = chat_controller()) chat->stop_chat();
}

void ControllerFacade::chat_add_output(const QString& text, const QString& tag) {
  if (auto* chat = chat_controller()) chat->add_output_message(text, tag);
}

bool ControllerFacade::settings_load_models(std::function<void(const QStringList&)> done) {
  // The callback may be empty, as it defaults to null in the declaration; it is moved on to the
  // controller.
  return settings_controller().load_models(std::move(done));
}

SettingsController::ModelChange ControllerFacade::settings_on_model_change(const QString& model_name,
                                                                         std::function<void()> done) {
  return settings_controller().on_model_change(model_name, std::move(done));
}

QString ControllerFacade::settings_refresh_auto_model_runtime(bool announce, bool apply_ui, bool clear_runtime_keys) {
  return settings_controller().refresh_auto_model_runtime(announce, apply_ui, clear_runtime_keys);
}

void ControllerFacade::settings_open_dialog() { settings_controller().open_settings_dialog_full(); }

void ControllerFacade::settings_on_prompt_config_changed() { settings_controller().on_prompt_config_changed_full(); }
void ControllerFacade::settings_reload_prompts() { settings_controller().reload_prompts(); }
// The caller owns the returned prompt manager.
std::unique_ptr<config::PromptManager> ControllerFacade::settings_copy_prompts_for_editing() {
  return settings_controller().copy_prompts_for_editing();
}

void ControllerFacade::settings_toggle_dark_theme() { settings_controller().toggle_dark_theme(); }

void ControllerFacade::settings_toggle_light_theme() { settings_controller().toggle_light_theme(); }

int64_t ControllerFacade::settings_ctx_label_to_tokens(const QString& label) {
  // Uses the class's static function instead of the accessor, so a conversion never builds the
  // settings controller.
  return SettingsController::context_label_to_tokens(label);
}

int64_t ControllerFacade::settings_max_tokens_label_to_tokens(const QString& label) {
  return SettingsController::max_tokens_label_to_tokens(label);
}

void ControllerFacade::settings_show_add_models_menu() { settings_controller().show_add_models_menu(); }

std::optional<nlohmann::ordered_json> ControllerFacade::forward(std::string_view name,
                                                                const nlohmann::ordered_json& args) {
  // Linear search by exact name. For example, "session_get_recent" with an empty array reaches its
  // entry, whose missing first argument becomes 10.
  for (const auto& forwarder : controller_forwarders<FacadeControllers>()) {
    if (name != forwarder.name) continue;
    FacadeControllers controllers(*this);
    return forwarder.call(controllers, ForwardArgs(args));
  }
  // An empty optional means the name is unknown. An entry that ran but had nothing to return gives
  // an optional holding JSON null, so callers can tell the two apart.
  return std::nullopt;
}

}  // namespace zelo::ui::controllers
