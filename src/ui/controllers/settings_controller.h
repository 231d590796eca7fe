#pragma once
// The controller of the toolbar's model choice: it fills the model menu,
// switches the model in effect when the user picks an entry, and resolves
// "Auto Model" through the model-configuration service (the concrete model,
// its context length, output limit and temperature, and possibly a provider
// key lent for the calls that follow). It keeps the per-model limits and
// `ai_model` in step with the model in effect.
//
// Threads. load_models and on_model_change run on the UI thread and never
// wait for the network: the listing of the local server and the Auto Model
// requests run on workers the window owns, and their results come back by
// posting to the UI thread. refresh_auto_model_runtime runs on its caller's
// thread (the agent turn calls it on its worker): it blocks on the service,
// touches no widget itself and posts what it shows.
//
// Races between a model change and a turn's refresh: every change and
// every refresh takes a generation number when it begins; a refresh's
// result (engine model, runtime keys, settings) is applied only when no
// newer change or refresh began meanwhile and "Auto Model" is still the
// selection, under one lock, so a turn never restores an older choice. A
// change to a named model begins and applies in one locked step. The
// engine's model, the runtime keys and the settings keep their own locks;
// lent keys live only in the runtime keys, never in a file or the log.
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/turn/message_type.h"
#include "core/common/result.h"
#include "core/config/model_limits.h"
#include "ui/controllers/base_controller.h"

namespace zelo::config {
class PromptManager;
}
namespace zelo::engine {
class AIEngine;
class AutoModelService;
}
namespace zelo::lsp {
class LSPManager;
}

namespace zelo::ui::controllers {

class ModelControlsPort;
class AddModelsMenu;
class SettingsWindowPort;

class SettingsController final : public BaseController {
 public:
  enum class ModelChange {
    Ignored,  // another change was still running
    Applied,  // done before returning
    Pending,  // resolving on a worker; `done` runs on the UI thread later
  };
  using LimitUpdates = std::map<QString, int64_t>;

  // Without `controls` (tests of the settings alone) the work runs on the
  // calling thread and nothing is shown in a menu. Without `window` the
  // settings dialog, the appearance and the window's followers of applied
  // settings are out of reach (their steps are skipped).
  SettingsController(WindowServices& main_window, engine::AIEngine* engine, ModelControlsPort* controls,
                     SettingsWindowPort* window = nullptr);
  ~SettingsController() override;

  // UI thread. Lists the entries on a worker ("Auto Model", the local
  // server's models, the discovered models); the menu keeps its text
  // meanwhile. On the UI thread the entries become the menu's, a selection
  // that is not among them (or still "Loading...") becomes "Auto Model"
  // without running the menu's handler, and `done` gets the entries. Only
  // the newest of overlapping loads is shown. False when no worker started.
  bool load_models(std::function<void(const QStringList&)> done = nullptr);

  // UI thread: the menu's handler. Ignored while another change runs.
  // Drops the runtime keys; a named model becomes the engine's model and
  // `ai_model` (with recommended limits stored when one is missing) at
  // once; "Auto Model" is resolved on a worker (Pending). `done` runs on
  // the UI thread when the change has ended, however it ended.
  ModelChange on_model_change(const QString& model_name, std::function<void()> done = nullptr);
  bool model_change_in_progress() const { return _model_change_in_progress; }

  // Any thread; blocks on the service. Resolves "Auto Model" and applies it
  // (see the header comment); returns the model in effect afterwards.
  // `announce` shows the outcome, `apply_ui` refreshes the toolbar for
  // "Auto Model" (both posted to the UI thread), `clear_runtime_keys` drops
  // the runtime keys first. Failures are logged.
  QString refresh_auto_model_runtime(bool announce = false, bool apply_ui = false, bool clear_runtime_keys = true);

  // Stores the updates (model -> tokens) into `model_context_lengths` and
  // `model_max_tokens` where they differ, in one edit of the settings;
  // blank names and values of 0 or less are skipped. True when anything
  // was stored.
  bool _persist_model_limits_if_changed(const LimitUpdates& context_updates, const LimitUpdates& max_token_updates);
  // Stores the trimmed name as `ai_model` when it differs; true when stored.
  bool _persist_effective_ai_model_if_changed(const QString& model_name);
  static config::ModelLimits _get_recommended_model_limits(const QString& model_name);
  static int64_t context_label_to_tokens(const QString& label);
  static int64_t max_tokens_label_to_tokens(const QString& label);

  // The older limit lists and selector handlers, which no road of the
  // window calls. The lists: "4K" ... "128K" and "256", "512", "1K" ...
  // "8K"; a count converts to its exact label, else "4K" / "1K".
  static QStringList get_context_length_labels();
  static QStringList get_max_tokens_labels();
  static QString context_tokens_to_label(int64_t tokens);
  static QString max_tokens_tokens_to_label(int64_t tokens);
  // UI thread. They do what the toolbar's limit menus do (nothing without
  // the model controls): show the stored limit of `model_name`; store the
  // chosen label's tokens for the model in effect and show the menu again;
  // show the menu again for the selected model.
  void apply_context_selector_for_model(const QString& model_name);
  void apply_max_tokens_selector_for_model(const QString& model_name);
  void on_context_length_change_combined(const QString& selected_value);
  void on_max_tokens_change_combined(const QString& selected_value);
  void update_context_length_display();
  void update_max_tokens_display();

  // The "Add Models" popup with the provider key dialogs, discovery and
  // the pull (add_models_menu.h); the window attaches it.
  void attach_add_models_menu(std::unique_ptr<AddModelsMenu> menu);
  AddModelsMenu* add_models_menu() const { return add_models_.get(); }
  // The "Add Models" button's handler (UI thread); nothing without the
  // popup.
  void show_add_models_menu();
  // --- the settings dialog, applied settings, prompts and themes ---
  // (settings_controller_apply.cpp; UI thread.) Failures are shown as
  // error status messages, never thrown.
  // Raises the open settings dialog, or builds and shows a new one.
  void open_settings_dialog_full();
  // Makes the running window follow an applied-settings map, in order:
  // the appearance, the editor's font, wrapping, line numbers and tab
  // width, the project-context caches, the model-configuration
  // client (and Auto Model, resolved on a worker, while it is selected)
  // with the model controls, the language servers and the diagnostics;
  // each only when the map holds one of its keys. A failing step ends the
  // rest ("Settings update error: ..."); the steps before it stay applied.
  // A new server choice is applied on a worker (with controls): the
  // diagnostics refresh and the closing line come after it. The closing
  // line is "Settings applied successfully" only when the settings were
  // also stored; with `not_saved` (why the file could not be written) it is
  // the warning "Settings applied but not saved: {why}".
  void on_settings_changed_full(const nlohmann::ordered_json& updates,
                                const std::optional<QString>& not_saved = std::nullopt);
  // The same, answering the failure of a step (after its status line) so
  // that the settings dialog's box can say it; nothing when every step ran
  // or the last ones still run on a worker.
  std::optional<QString> follow_applied_settings(const nlohmann::ordered_json& updates,
                                                 const std::optional<QString>& not_saved = std::nullopt);
  void _invalidate_project_context_caches();
  // Reloads the prompts and says so ("Prompt configuration updated").
  void on_prompt_config_changed_full();
  // Reloads the prompts (built-ins, then the saved overrides) in the
  // window's manager and the chat engine. A manager the engine shares with
  // the window is reloaded by the engine under its prompt lock, so a turn
  // rendering a prompt on its worker never sees the set half replaced.
  void reload_prompts();
  // A copy of the window's prompts for the prompt dialog to edit, taken
  // under the engine's prompt lock when the engine reads the same manager;
  // null when the window has none.
  std::unique_ptr<config::PromptManager> copy_prompts_for_editing() const;
  // Set and store the appearance; "Toggle Theme" always means light.
  void toggle_dark_theme();
  void toggle_light_theme();
  // Members no road of the window calls; kept with their messages.
  void open_settings_dialog();
  void open_prompt_dialog();
  void save_preferences();
  void load_preferences();
  void reset_preferences();
  void on_prompt_config_changed();
  void on_settings_changed();
  void set_editor_font(const QString& font_name, int font_size);
  void set_dark_theme_only();
  void apply_theme(const QString& theme_name);
  void update_tools_status(const QStringList& tool_names, bool enabled);

 private:
  // Refreshes the language servers' choice on a worker, then runs the
  // diagnostics refresh and shows the success line on the UI thread; false
  // when no worker could be started.
  bool refresh_language_servers_then_finish(lsp::LSPManager& servers, const std::optional<QString>& not_saved);
  void report_settings_applied(const std::optional<QString>& not_saved);
  void report_settings_update_error(const std::exception& e);

  struct Notice {
    QString text;
    turn::MessageType type = turn::MessageType::Info;
  };
  // What an Auto Model refresh decided, before anything is applied.
  struct Resolution {
    QString model;
    int64_t context_length = 0;
    int64_t max_tokens = 0;
    double temperature = 0.1;
    std::optional<QString> lent_key_provider;
    QString lent_key;
    nlohmann::ordered_json lent_key_id;
    std::vector<Notice> notices;
  };

  // Takes the next generation (and drops the runtime keys when asked);
  // the resolution it begins ends in refresh_for, or in end_resolution
  // when it never runs.
  uint64_t begin_change(bool clear_runtime_keys);
  void end_resolution(uint64_t generation);
  Resolution resolve_auto_model() const;
  // The local model Auto Model falls back to.
  QString local_model() const;
  Resolution local_resolution(const QString& model, double temperature_fallback) const;
  // Applies a resolution begun as `generation`; the model in effect
  // afterwards. A result overtaken by a newer Auto Model resolution waits
  // for that one to end, so a turn never goes on with the model the newer
  // one replaces.
  common::Result<QString> refresh_for(uint64_t generation, bool announce, bool apply_ui);
  bool auto_model_selected() const;
  void apply_named_model_locked(const QString& name);
  void finish_model_load(uint64_t sequence, const QStringList& entries, const QString& error,
                         const std::function<void(const QStringList&)>& done);
  void show_notices(std::vector<Notice> notices);
  // Runs `fn` on the model controls, if any; a failure is shown as
  // "<failure_prefix><why>" (an error message), or only logged when the
  // prefix is empty.
  void on_controls(const char* failure_prefix, const std::function<void(ModelControlsPort&)>& fn);
  void post(std::function<void()> fn);

  engine::AIEngine* engine_;
  ModelControlsPort* controls_;
  SettingsWindowPort* window_;
  // UI thread only.
  bool _model_change_in_progress = false;
  uint64_t load_sequence_ = 0;
  // Guards the generation and the writes of a change or refresh.
  mutable std::mutex change_mutex_;
  uint64_t generation_ = 0;
  // The generations of the Auto Model resolutions begun and not yet ended;
  // signalled as each ends.
  std::set<uint64_t> resolving_;
  std::condition_variable resolved_cv_;
  std::unique_ptr<AddModelsMenu> add_models_;
};

}  // namespace zelo::ui::controllers
