// The main window's toolbar model controls (model menu, limit menus,
// temperature slider, Profile tooltip), the budgets the turn asks for, the
// "/context" dump and the window services around the agent's files
// (opening the file it changed last, removing empty folders).
//
// The model menu's work goes through the settings controller, which never
// waits for the network on the UI thread; what the controls show is always
// recomputed from the selection and the settings.
#include <QFileInfo>
#include <QLabel>
#include <QStyle>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QColor>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/agent/context_dump.h"
#include "core/agent/model_budget.h"
#include "core/agent/window_mirror.h"
#include "core/agent/worker_threads.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_access.h"
#include "core/engine/ai_engine.h"
#include "core/engine/auto_model_service.h"
#include "core/engine/chat_context_policy.h"
#include "core/engine/model_limit_labels.h"
#include "core/engine/model_selection_rules.h"
#include "core/logging/qstring_format.h"
#include "core/session/chat_history.h"
#include "core/workspace/empty_folder_cleanup.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/last_modified_file.h"
#include "core/workspace/open_file_roads.h"
#include "ui/controllers/controller_facade.h"
#include "ui/panels/panel_manager.h"
#include "ui/window/main_window_model_controls.h"
#include "ui/window/temperature_slider.h"
#include "ui/window/toolbar_model_state.h"
#include "ui/window/value_menu_button.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_seams.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

using controllers::SettingsController;

// Keeps the toolbar's model controls in step with the selected model and serves the window's
// requests around the context dump and the editor. A model choice goes to the selection record
// (mirror_) first and then to the settings controller, whose callback recomputes the limit menus,
// slider, tooltips and footer. Limits are read and stored under the effective model name, which
// can differ from the menu's text. The budget functions use the record instead of a widget, so
// they can run off the UI thread. Jumps and change marks share the editor's one list of extra
// selections and tell their own entries apart by a property.
const QLatin1String kAutoModel(engine::kAutoModelName);

// Menu texts that name no model.
bool names_no_model(const QString& model) {
  // The comparison is exact, so callers pass text that has already been trimmed.
  return model.isEmpty() || model == QLatin1String("Loading...") || model == QLatin1String("No Models Found");
}

std::optional<double> setting_number(const char* key) {
  // The null default adds no number of its own, so a missing setting stays distinguishable from a
  // stored 0.
  return engine::read_real_number(config::get_setting(key, nullptr));
}

int64_t positive_setting(const char* key, int64_t fallback) {
  // Zero and negative values count as not set: with a stored 0 and a fallback of 4096 the result
  // is 4096.
  const int64_t value = config::get_setting_int(key, fallback);
  return value > 0 ? value : fallback;
}

}  // namespace

// ---------------------------------------------------------------------------
// The window's side of the settings controller

MainWindow::ModelControlsTarget::ModelControlsTarget(MainWindow& window)
    : w_(window),
      service_(window.options_.auto_model_service ? window.options_.auto_model_service
                                                  : std::make_shared<engine::NullAutoModelService>()) {}

// Reads the text shown in the menu, whereas selected_model reads the selection record. The two can
// differ while a change is under way.
QString MainWindow::ModelControlsTarget::model_menu_text() const {
  return w_.model_menu ? w_.model_menu->value().trimmed() : QString();
}

void MainWindow::ModelControlsTarget::set_available_models(const QStringList& models) {
  // With the session model "a" and an arriving list of "b" and "c", the menu offers "b", "c" and
  // "a". An empty list stays empty, so the session's model does not hide that nothing was found.
  w_.available_models_ = models;
  // The session's model stays choosable when a list without it arrives
  // after the session load.
  if (!w_.session_model_.isEmpty() && !models.isEmpty() && !models.contains(w_.session_model_))
    w_.available_models_.append(w_.session_model_);
  if (w_.model_menu) w_.model_menu->set_values(w_.available_models_);
}

void MainWindow::ModelControlsTarget::select_model(const QString& model_name) {
  if (w_.model_menu) w_.model_menu->set_value(model_name);
  // The record is set even when there is no menu, because selected_model and the budget functions
  // read the record.
  w_.mirror_->set_model(model_name.trimmed());
}

void MainWindow::ModelControlsTarget::apply_model_limits(const QString& model_name) {
  apply_context_limit(model_name);
  apply_max_tokens_limit(model_name);
}

void MainWindow::ModelControlsTarget::apply_context_limit(const QString& model_name) {
  w_._apply_context_selector_for_model(model_name);
}

void MainWindow::ModelControlsTarget::apply_max_tokens_limit(const QString& model_name) {
  w_._apply_max_tokens_selector_for_model(model_name);
}

void MainWindow::ModelControlsTarget::choose_context_length(const QString& label) {
  w_._on_context_length_change_combined(label);
}

void MainWindow::ModelControlsTarget::choose_max_tokens(const QString& label) {
  w_._on_max_tokens_change_combined(label);
}

void MainWindow::ModelControlsTarget::refresh_model_controls(const QString& model_name) {
  w_._refresh_model_profile_control_state(model_name);
  w_._refresh_temperature_control_state(model_name);
}

QString MainWindow::ModelControlsTarget::selected_model() const { return w_.mirror_->model().trimmed(); }

void MainWindow::ModelControlsTarget::post_to_window(std::function<void()> fn) {
  // The window's timers are cancelled before the window goes.
  w_.timers_->call_later(0, std::move(fn));
}

bool MainWindow::ModelControlsTarget::start_worker(const std::string& name, common::OwnedThread::Body body) {
  return w_.workers_->start(name, std::move(body));
}

std::shared_ptr<engine::AutoModelService> MainWindow::ModelControlsTarget::auto_model_service() const {
  return service_;
}

controllers::ModelControlsPort* MainWindow::model_controls() { return model_controls_.get(); }

// ---------------------------------------------------------------------------
// Model menu

void MainWindow::_load_models() {
  // The list passed to the callback is ignored, since after_model_list_loaded works from what the
  // menu shows by then.
  guarded("model list", [&] { controllers_->settings_load_models([this](const QStringList&) { after_model_list_loaded(); }); });
}

void MainWindow::after_model_list_loaded() {
  // A list without the session's model does not replace it (it stays in the
  // menu's list); a model the user chose since clears session_model_.
  if (model_menu && !session_model_.isEmpty() && model_menu->value().trimmed() != session_model_)
    model_menu->set_value(session_model_);
  // Read only after the session's model may have been put back, so the record and the controls
  // below follow the restored name.
  const QString current = model_menu ? model_menu->value().trimmed() : QString();
  mirror_->set_model(current);
  _apply_context_selector_for_model(current);
  _apply_max_tokens_selector_for_model(current);
  refresh_model_toolbar(current);
  _refresh_chat_input_footer();
  if (_auto_model_check_waiting) {
    // Cleared before the call because the check sets the flag again if the menu still says
    // "Loading...".
    _auto_model_check_waiting = false;
    _check_auto_model_on_startup();
  }
}

// Sets the new model provisionally, asks the settings controller, and then either rolls back
// (Ignored), locks the menu (Pending) or leaves the rest to after_model_change.
void MainWindow::_on_model_change(const QString& model_name) {
  const QString name = model_name.trimmed();
  // Without this, a model list that arrives later would put the session's model back over the
  // user's choice.
  session_model_.clear();
  // Kept for the rollback, and therefore read before the record is overwritten.
  const QString previous = mirror_->model();
  // The selection record leads: a refresh already running for the previous
  // choice sees it and drops its result.
  mirror_->set_model(name);
  // Ignored is the starting value, so a call that ends without delivering an outcome is rolled
  // back like a refused one.
  auto outcome = SettingsController::ModelChange::Ignored;
  guarded("model change", [&] {
    outcome = controllers_->settings_on_model_change(name, [this] { after_model_change(); });
  });
  if (outcome == SettingsController::ModelChange::Ignored) {
    // The choice did not take: the menu shows the model still in effect.
    mirror_->set_model(previous);
    // The menu already shows the new text when this handler runs, so it has to be set back as well
    // as the record.
    if (model_menu) model_menu->set_value(previous);
    return;
  }
  // No other choice until "Auto Model" is resolved.
  if (outcome == SettingsController::ModelChange::Pending && model_menu) model_menu->setEnabled(false);
}

void MainWindow::after_model_change() {
  // Lifts the lock that _on_model_change sets for a pending choice. Without it the menu would stay
  // disabled after "Auto Model" is resolved.
  if (model_menu) model_menu->setEnabled(true);
  const QString current = model_menu ? model_menu->value().trimmed() : mirror_->model();
  _apply_context_selector_for_model(current);
  _apply_max_tokens_selector_for_model(current);
  refresh_model_toolbar(current);
  _refresh_chat_input_footer();
}

// The limit menus' values are not touched here, only their enabled state and tooltips. Callers
// that need new values call the two _apply_ functions first.
void MainWindow::refresh_model_toolbar(const QString& model) {
  _refresh_model_profile_control_state(model);
  _refresh_temperature_control_state(model);
  _refresh_profile_toolbar_state();
}

// Has three outcomes: wait for the list, start the resolution of "Auto Model", or just refresh the
// controls for an ordinary model.
void MainWindow::_check_auto_model_on_startup() {
  if (!model_menu) return;
  const QString current = model_menu->value().trimmed();
  if (current == QLatin1String("Loading...")) {
    // The list has not arrived yet: the check runs when it does.
    _auto_model_check_waiting = true;
    return;
  }
  if (current == kAutoModel) {
    // Takes the same path as a choice by the user, so the menu lock and the rollback apply at
    // startup too.
    _on_model_change(current);
    return;
  }
  refresh_model_toolbar(current);
  _refresh_chat_input_footer();
}

QString MainWindow::_resolve_effective_model_name(const std::optional<QString>& model_text) const {
  // The engine is optional here: before services_ exists the name is worked out from the record
  // and the given text alone.
  return agent::effective_model_name(*mirror_, services_ ? &services_->ai_engine() : nullptr, model_text);
}

// ---------------------------------------------------------------------------
// Limit menus

void MainWindow::_apply_context_selector_for_model(const QString& model_text) {
  guarded("context selector", [&] {
    if (!ctx_len_menu) return;
    const int64_t tokens =
        config::get_model_context_length(_resolve_effective_model_name(model_text), agent::default_context_tokens());
    // The menu shows the label nearest to the stored count, so the displayed value can differ from
    // the exact number in the settings.
    ctx_len_menu->set_value(QLatin1String(engine::kContextLabelPrefix) + engine::nearest_context_label(tokens));
  });
}

void MainWindow::_apply_max_tokens_selector_for_model(const QString& model_text) {
  guarded("max tokens selector", [&] {
    if (!max_tokens_menu) return;
    // The fallback has two stages: the general ai_max_tokens setting when the model has no value
    // of its own, and 4096 when that setting is missing or not positive.
    const int64_t tokens = config::get_model_max_tokens(_resolve_effective_model_name(model_text),
                                                        positive_setting("ai_max_tokens", 4096));
    max_tokens_menu->set_value(QLatin1String(engine::kMaxTokensLabelPrefix) + engine::nearest_max_tokens_label(tokens));
  });
}

void MainWindow::_refresh_model_profile_control_state(const std::optional<QString>& model_text) {
  // No value means "use the menu's text". An empty string that is passed in is taken as it is and
  // does not fall back to the menu.
  const QString model = model_text ? model_text->trimmed() : (model_menu ? model_menu->value().trimmed() : QString());
  // Both menus take their enabled state from this one result, so they are locked and released
  // together; only the tooltips differ.
  const LimitMenusState state = limit_menus_state(model);
  guarded("context menu state", [&] {
    if (!ctx_len_menu) return;
    ctx_len_menu->setEnabled(state.enabled);
    set_widget_tooltip_text(ctx_len_menu, state.context_tooltip);
  });
  guarded("max tokens menu state", [&] {
    if (!max_tokens_menu) return;
    max_tokens_menu->setEnabled(state.enabled);
    set_widget_tooltip_text(max_tokens_menu, state.max_tokens_tooltip);
  });
}

namespace {

// A limit chosen from `menu` for the menu's model: nothing for a text that
// names no model (the menu shows its previous text again) and for "Auto
// Model" (whose limits come from the service); else the tokens of the label
// are stored for the effective model and the chat says so.
template <class Store>
void choose_limit(MainWindow& w, ValueMenuButton* menu, const QString& selected, const char* prefix,
                  int64_t (*to_tokens)(const QString&), const QString& what, Store store) {
  // The model comes from the menu and not from the record, so a placeholder such as "Loading..."
  // is noticed before anything is stored.
  const QString model = w.model_menu ? w.model_menu->value().trimmed() : QString();
  if (names_no_model(model)) {
    // Before any earlier text exists there is nothing to go back to, and the menu keeps the chosen
    // text.
    if (menu && !menu->previous_value().isEmpty()) menu->set_value(menu->previous_value());
    return;
  }
  if (model == kAutoModel) {
    // Puts the menus back to the limits in effect, which discards the text the user just picked.
    w._refresh_model_profile_control_state(model);
    w._apply_context_selector_for_model(model);
    w._apply_max_tokens_selector_for_model(model);
    return;
  }
  // The menu's text is the prefix plus the label. The conversion and the chat line need the label
  // alone, and a text without the prefix passes through unchanged.
  const QString label = QString(selected).remove(QLatin1String(prefix));
  const int64_t tokens = to_tokens(label);
  // Stored under the effective name because the _apply_ functions look the limit up under that
  // name. Stored under the menu's text, the value could be missed on the next refresh.
  const QString target = w._resolve_effective_model_name(model);
  guarded("limit change", [&] {
    // The store comes first, so the chat does not announce a limit when storing it has thrown.
    store(target, tokens);
    w._update_chat(QStringLiteral("System: %1 set to %2 for %3\n").arg(what, label, target), QStringLiteral("system"));
  });
}

}  // namespace

// This handler and the one for max tokens differ only in menu, prefix, label conversion, wording
// and the setter. The rules for placeholders and "Auto Model" are shared in choose_limit.
void MainWindow::_on_context_length_change_combined(const QString& selected) {
  choose_limit(*this, ctx_len_menu, selected, engine::kContextLabelPrefix,
               &controllers::ControllerFacade::settings_ctx_label_to_tokens, QStringLiteral("Context length"),
               [](const QString& model, int64_t tokens) { config::set_model_context_length(model, tokens); });
}

void MainWindow::_on_max_tokens_change_combined(const QString& selected) {
  choose_limit(*this, max_tokens_menu, selected, engine::kMaxTokensLabelPrefix,
               &controllers::ControllerFacade::settings_max_tokens_label_to_tokens, QStringLiteral("Max tokens"),
               [](const QString& model, int64_t tokens) { config::set_model_max_tokens(model, tokens); });
}

// ---------------------------------------------------------------------------
// Temperature

void MainWindow::_refresh_temperature_control_state(const std::optional<QString>& model_text) {
  if (!temperature_slider) return;
  guarded("temperature control", [&] {
    const QString model =
        model_text ? model_text->trimmed() : (model_menu ? model_menu->value().trimmed() : QString());
    // The state is computed from both names and both temperature settings. Value, enabled flag and
    // tooltip come from the same result and so cannot contradict each other.
    const TemperatureControlState state =
        temperature_control_state(model, _resolve_effective_model_name(model),
                                  setting_number("remote_auto_model_temperature"), setting_number("ai_temperature"));
    {
      // Setting the value is no move of the user's.
      const QSignalBlocker quiet(temperature_slider);
      temperature_slider->setValue(TemperatureSlider::step_of(state.value));
    }
    temperature_slider->setEnabled(state.enabled);
    set_widget_tooltip_text(temperature_slider, state.tooltip);
    if (temp_label) {
      temp_label->setText(temperature_label_text(state.value));
      // Muted while the model fixes the value; the style sheet gives each
      // appearance its colour.
      if (temp_label->property("fixed").toBool() == state.enabled) {
        // The property is the opposite of enabled, so equal values mean it is out of date. On the
        // first refresh for a model with a fixed value the unset property reads false and enabled
        // is false: they match, and the property becomes true.
        temp_label->setProperty("fixed", !state.enabled);
        // Qt does not evaluate property selectors again when a dynamic property changes. Removing
        // and reapplying the style makes the new appearance visible.
        temp_label->style()->unpolish(temp_label);
        temp_label->style()->polish(temp_label);
      }
    }
  });
}

void MainWindow::_on_temperature_preview(int step) {
  // Changes only the label while the slider moves. Nothing is stored until
  // _commit_temperature_setting runs.
  if (temp_label) temp_label->setText(temperature_label_text(TemperatureSlider::step_value(step)));
}

void MainWindow::_commit_temperature_setting() {
  guarded("temperature commit", [&] {
    if (!temperature_slider) return;
    const QString model = model_menu ? model_menu->value().trimmed() : QString();
    // For these models the user's slider position is not stored, and the refresh puts the slider
    // back to the value in effect. The effective name is checked too, because the menu's text may
    // not reveal which model stands behind it.
    if (model == kAutoModel || engine::is_kimi_model(model) ||
        engine::is_kimi_model(_resolve_effective_model_name(model))) {
      _refresh_temperature_control_state(model);
      return;
    }
    // The clamp holds the value between 0.0 and 1.0 before it reaches the label or the setting;
    // the rounding below applies to the stored number only.
    const double value = std::clamp(TemperatureSlider::step_value(temperature_slider->value()), 0.0, 1.0);
    if (temp_label) temp_label->setText(temperature_label_text(value));
    config::set_setting("ai_temperature", engine::round_to_hundredths(value));
  });
}

// ---------------------------------------------------------------------------
// Profile

void MainWindow::_refresh_profile_toolbar_state() {
  if (!profile_btn) return;
  // Declared outside the guarded call, so a failed load leaves a default session and the tooltip
  // is still rebuilt instead of showing the former account.
  SavedProfileSession session;
  guarded("profile session", [&] { session = profile_sessions_->load_saved_profile_session(); });
  set_widget_tooltip_text(profile_btn, profile_tooltip_text(session.user, session.token));
}

void MainWindow::_queue_profile_session_sync() {
  // A result of 0 means that no timer was created; any other value is its id, and the sync will
  // run from the window's timers.
  if (timers_->call_later(0, [this] { _sync_profile_session_state(); }) != 0) return;
  // No timer: at once, but only on the UI thread of a window still running.
  if (QThread::currentThread() == thread() && !_runtime_shutdown_complete) _sync_profile_session_state();
}

void MainWindow::_sync_profile_session_state() {
  const QString model = model_menu ? model_menu->value().trimmed() : QString();
  // Done for each kind of model, since the tooltip depends on the account and not on the
  // selection.
  _refresh_profile_toolbar_state();
  if (model == kAutoModel) {
    // The new account's configuration, resolved on a worker; its toolbar
    // refresh is posted back.
    workers_->start("profile_auto_model", [this](const common::StopEvent&) {
      guarded("Auto Model refresh after the account changed",
              [&] { controllers_->settings_refresh_auto_model_runtime(false, true, true); });
    });
  }
  // Runs without waiting for the worker, so the controls first show what is known now and are
  // refreshed again when the worker's result arrives.
  _refresh_model_profile_control_state(model);
  _refresh_temperature_control_state(model);
}

// ---------------------------------------------------------------------------
// Budgets of the turn (any thread)

std::pair<int64_t, int64_t> MainWindow::_get_chat_history_window_sizes(int64_t ctx_tokens,
                                                                       const QString& fidelity_mode) const {
  return engine::get_chat_history_window_sizes(ctx_tokens, fidelity_mode);
}

nlohmann::ordered_json MainWindow::_trim_chat_history_with_anchor(const nlohmann::ordered_json& messages,
                                                                  int64_t window_size) const {
  return engine::trim_chat_history_with_anchor(messages, window_size);
}

int64_t MainWindow::_get_prompt_budget_chars(const QString& budget_type, int64_t ctx_tokens) const {
  // Uses the selection record and the engine, not the menu: widgets may be touched only on the UI
  // thread, and a turn can ask from another one.
  return agent::selection_prompt_budget_chars(*mirror_, services_ ? &services_->ai_engine() : nullptr, budget_type,
                                              ctx_tokens);
}

// ---------------------------------------------------------------------------
// The context dump

void MainWindow::_show_ai_context_debug() {
  // Collects the parts of the dump one by one. A part that throws is replaced by its error text,
  // so one failing source does not cost the user the others.
  agent::ContextDumpInputs in;
  engine::AIEngine& ai = services_->ai_engine();
  try {
    in.system_prompt = ai.get_system_prompt(QStringLiteral("builder"));
  } catch (const std::exception& e) {
    in.system_prompt = common::Err(QString::fromUtf8(e.what()));
  }
  in.caches = agent::ContextDumpCaches{ai.read_files_cache.sorted(), ai.failed_reads_cache.sorted()};
  try {
    // Filled as a local object and moved into the inputs only when complete, so an exception
    // halfway leaves an error there and not a half-filled history.
    agent::ContextDumpHistory history;
    history.current_model = model_menu ? model_menu->value().trimmed() : QString();
    history.effective_model = _resolve_effective_model_name(history.current_model);
    history.context_tokens = config::get_model_context_length(history.effective_model, agent::default_context_tokens());
    // The order matters: the first number of the pair is the history window and the second the
    // small one.
    std::tie(history.history_window, history.small_window) =
        _get_chat_history_window_sizes(history.context_tokens, QStringLiteral("balanced"));
    history.current_chat_index = services_->agent_state().current_chat_index();
    for (const auto& message : services_->chat_history().snapshot()) history.messages.push_back(message.to_json());
    in.history = std::move(history);
  } catch (const std::exception& e) {
    in.history = common::Err(QString::fromUtf8(e.what()));
  }
  in.current_file = mirror_->current_file();
  // Without an open file nothing is read, and file_content keeps its initial value.
  if (in.current_file) {
    try {
      in.file_content = file_manager() ? file_manager()->read_file(*in.current_file, workspace::ReadOrigin::UserChosen)
                                       : common::Result<QString>(common::Err(QStringLiteral("no file manager")));
    } catch (const std::exception& e) {
      in.file_content = common::Err(QString::fromUtf8(e.what()));
    }
  }
  try {
    agent::ContextDumpProblems problems;
    problems.include_in_context = config::get_setting_bool("include_problems_in_ai_context", true);
    // Recorded separately, so that a missing panel can be told apart from a panel with no problems
    // to report.
    problems.has_panel_manager = bottom_panels_ != nullptr;
    if (problems.include_in_context && bottom_panels_) problems.problems_text = bottom_panels_->get_problems_for_ai(20);
    in.problems = std::move(problems);
  } catch (const std::exception& e) {
    in.problems = common::Err(QString::fromUtf8(e.what()));
  }
  // QTextCursor::selectedText separates lines with the Unicode paragraph separator (U+2029)
  // instead of a newline, so it is replaced to give ordinary text.
  in.selected_text = editor_text ? editor_text->textCursor().selectedText().replace(QChar::ParagraphSeparator,
                                                                                      QLatin1Char('\n'))
                                 : QString();
  try {
    const agent::ContextDump dump = agent::format_context_dump(in);
    _update_chat(dump.text, dump.tag);
  } catch (const std::exception& e) {
    _update_chat(QStringLiteral("[ERROR] Context debug failed: %1\n").arg(QString::fromUtf8(e.what())),
                 QStringLiteral("error"));
  }
}

// ---------------------------------------------------------------------------
// The agent's files

void MainWindow::_open_last_modified_file(const QString& file_path) {
  if (file_path.isEmpty()) return;
  try {
    const auto root = file_manager() ? file_manager()->root_path() : std::nullopt;
    // Without a project the root is passed as an empty string, and the resolver decides whether
    // the path can still be accepted.
    const auto resolved = workspace::resolve_last_modified_file(root.value_or(QString()), file_path);
    if (!resolved) {
      spdlog::debug("Last modified file not in the project: {}", file_path);
      return;
    }
    spdlog::info("📂 Opening last modified file: {}", *resolved);
    // The open file shows the agent's changes (its own writes taken up
    // without a question); the user's text is never put under one.
    const workspace::Opened opened = roads_->open(*resolved, workspace::OpenRoad::ModelReply);
    // With another result the editor may still show a different file, so its cursor is left alone.
    // The diagnostics refresh below follows either way.
    if (opened == workspace::Opened::Loaded || opened == workspace::Opened::BroughtForward)
      jump_to_position(1, 0, /*focus_editor=*/false, /*restart_flash=*/true);
    timers_->call_later(200, [this] { _refresh_diagnostics_after_ai(); });
  } catch (const std::exception& e) {
    spdlog::error("Error opening last modified file: {}", e.what());
  }
}

// Lines count from 1 and columns from 0. An empty path skips the opening and jumps within the text
// the editor holds now.
void MainWindow::open_file_at(const QString& path, int line, int column, bool focus_editor) {
  if (!path.isEmpty()) {
    try {
      const workspace::Opened opened = roads_->open(path, workspace::OpenRoad::Jump);
      // If the file did not come to the front, a jump would move the cursor in whatever text is
      // there, so nothing more is done.
      if (opened != workspace::Opened::Loaded && opened != workspace::Opened::BroughtForward) return;
    } catch (const std::exception& e) {
      spdlog::debug("open_file_at: {} could not be opened: {}", path, e.what());
      return;
    }
  }
  const int target_line = std::max(1, line);
  const int target_column = std::max(0, column);
  if (!jump_to_position(target_line, target_column, focus_editor, /*restart_flash=*/true)) return;
  // Once more shortly after, so the jump also lands when the file was
  // still loading.
  timers_->call_later(30, [this, target_line, target_column, focus_editor] {
    // Uses the clamped targets again but does not restart the flash, so the repeat does not
    // lengthen it.
    jump_to_position(target_line, target_column, focus_editor, /*restart_flash=*/false);
  });
}

namespace {

// The flash of open_file_at is the extra selection carrying this mark.
constexpr int kProblemJumpMark = QTextFormat::UserProperty + 17;
// The last change's mark (the reply-apply actions).
constexpr int kEditorChangeMark = QTextFormat::UserProperty + 18;

// The editor's extra selections but those carrying `mark`.
QList<QTextEdit::ExtraSelection> selections_without(const QPlainTextEdit& editor, int mark) {
  // setExtraSelections replaces the editor's whole list. Each change therefore starts from the
  // entries without its own mark, which keeps the other highlights alive.
  QList<QTextEdit::ExtraSelection> kept;
  for (const auto& selection : editor.extraSelections()) {
    if (!selection.format.hasProperty(mark)) kept << selection;
  }
  return kept;
}

}  // namespace

bool MainWindow::problem_jump_flash_shown() const {
  // Asks the editor's current selections and not a flag, so the answer still holds if something
  // else has replaced the list.
  if (!editor_text) return false;
  for (const auto& selection : editor_text->extraSelections()) {
    if (selection.format.hasProperty(kProblemJumpMark)) return true;
  }
  return false;
}

// Moves the cursor and flashes the line, returning false when there is no editor or the jump
// threw. open_file_at plans its repeat only after true.
bool MainWindow::jump_to_position(int line, int column, bool focus_editor, bool restart_flash) {
  if (!editor_text) return false;
  try {
    QTextDocument* document = editor_text->document();
    QTextBlock block = document->findBlockByNumber(line - 1);
    if (!block.isValid()) block = document->lastBlock();
    // The column counts characters (code points); past the end it stops at
    // the end of the line.
    const QString text = block.text();
    int offset = 0;
    for (int counted = 0; counted < column && offset < text.size(); ++counted) {
      // QString holds UTF-16, where a character outside the basic plane takes two units. For "a😀b"
      // and column 2 the offset goes from 0 to 1 to 3, which is just before "b"; counting units
      // would stop inside the pair.
      offset += text.at(offset).isHighSurrogate() && offset + 1 < text.size() ? 2 : 1;
    }
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + offset);
    editor_text->setTextCursor(cursor);
    editor_text->ensureCursorVisible();
    if (focus_editor) editor_text->setFocus();
    _update_cursor_position();

    // The earlier flash is taken out before the new one is added, so at most one line carries this
    // mark.
    QList<QTextEdit::ExtraSelection> selections = selections_without(*editor_text, kProblemJumpMark);
    QTextEdit::ExtraSelection flash;
    flash.format.setBackground(QColor(QStringLiteral("#2a2d2e")));
    flash.format.setProperty(QTextFormat::FullWidthSelection, true);
    flash.format.setProperty(kProblemJumpMark, true);
    // A cursor without a selection, combined with FullWidthSelection, colours the line across the
    // full width of the editor.
    flash.cursor = QTextCursor(block);
    selections << flash;
    editor_text->setExtraSelections(selections);
    // The flash lasts 1200 ms from the jump; the repeat keeps that end.
    if (problem_jump_clear_id_ && !restart_flash) return true;
    // The old timer would otherwise end the new flash early: with jumps at 0 ms and 1000 ms it
    // would fire at 1200 ms, after only 200 ms of the second flash.
    if (problem_jump_clear_id_) timers_->cancel(*problem_jump_clear_id_);
    problem_jump_clear_id_ = timers_->call_later(1200, [this] {
      // The id is forgotten as soon as the timer has fired. A later jump would otherwise take the
      // flash for still running.
      problem_jump_clear_id_.reset();
      if (editor_text) editor_text->setExtraSelections(selections_without(*editor_text, kProblemJumpMark));
    });
  } catch (const std::exception& e) {
    spdlog::debug("open_file_at: jump failed: {}", e.what());
    return false;
  }
  return true;
}

// Marks the lines first to last, counted from 1 and both included, and moves the cursor to the
// first. It uses a mark and a timer of its own, so a jump flash and a change mark can be visible
// together.
void MainWindow::highlight_editor_change(int first, int last, bool focus_editor) {
  if (!editor_text) return;
  QTextDocument* document = editor_text->document();
  const int lines = document->blockCount();
  first = std::clamp(first, 1, lines);
  // Clamped after first, so the range is never reversed. In a text of 10 lines, 0 to 25 becomes 1
  // to 10, and 7 to 3 becomes 7 to 7.
  last = std::clamp(last, first, lines);
  const QTextBlock start = document->findBlockByNumber(first - 1);
  const QTextBlock end = document->findBlockByNumber(last - 1);
  QTextEdit::ExtraSelection mark;
  mark.format.setBackground(QColor(QStringLiteral("#2d5a2d")));
  mark.format.setForeground(QColor(QStringLiteral("#ffffff")));
  // The property also carries the range as text, such as "3:7", which editor_change_highlight
  // reads back.
  mark.format.setProperty(kEditorChangeMark, QStringLiteral("%1:%2").arg(first).arg(last));
  mark.cursor = QTextCursor(start);
  // A block's length includes its separator, and the subtraction stops before it. A last line of 5
  // characters at position 40 has length 6, so the selection ends at 45.
  mark.cursor.setPosition(end.position() + end.length() - 1, QTextCursor::KeepAnchor);
  QList<QTextEdit::ExtraSelection> selections = selections_without(*editor_text, kEditorChangeMark);
  selections << mark;
  editor_text->setExtraSelections(selections);
  // A plain cursor at the start of the range also drops the text selection the user had.
  editor_text->setTextCursor(QTextCursor(start));
  editor_text->ensureCursorVisible();
  if (focus_editor) editor_text->setFocus();
  // As with the jump flash, a pending timer must not remove the new mark before its own 6000 ms
  // are over.
  if (editor_change_clear_id_) timers_->cancel(*editor_change_clear_id_);
  editor_change_clear_id_ = timers_->call_later(6000, [this] {
    editor_change_clear_id_.reset();
    if (editor_text) editor_text->setExtraSelections(selections_without(*editor_text, kEditorChangeMark));
  });
}

std::optional<std::pair<int, int>> MainWindow::editor_change_highlight() const {
  if (!editor_text) return std::nullopt;
  for (const auto& selection : editor_text->extraSelections()) {
    if (!selection.format.hasProperty(kEditorChangeMark)) continue;
    // These are the line numbers at the time of marking. They are not adjusted when the text is
    // edited while the mark is shown.
    const QStringList range = selection.format.stringProperty(kEditorChangeMark).split(QLatin1Char(':'));
    // QStringList::value gives an empty string for a missing part, which toInt turns into 0
    // instead of reading out of range.
    return std::pair{range.value(0).toInt(), range.value(1).toInt()};
  }
  return std::nullopt;
}

int MainWindow::_cleanup_empty_dirs() {
  const auto root = file_manager() ? file_manager()->root_path() : std::nullopt;
  // Without an open project nothing is touched and the count is 0.
  return root ? workspace::cleanup_empty_dirs(*root) : 0;
}

}  // namespace zelo::ui::window
