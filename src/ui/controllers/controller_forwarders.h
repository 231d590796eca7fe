#pragma once
// The controller facade's forwarders that no part of the window calls yet,
// reached by name: one table from each forwarder's name to the controller
// operation it calls, with the arguments in the same order and the result
// handed back unchanged (as JSON). The forwarders that have callers are the
// typed members of ControllerFacade; none of them is repeated here.
//
// Names begin with their area: ui_, terminal_, settings_, file_, chat_,
// provider_, session_. Arguments come as a JSON array; a missing trailing
// argument takes its default (tag "output", severity "ERROR", silent false,
// limit 10, days 30, tokens 0, no title or session id: the current one).
//
// The table is written once over a set of controllers `C`, so a test can run
// it over recording controllers and the facade over its own. `C` gives
//   ui(), terminal(), settings(), provider(), session()   references,
//   chat(), file(), add_models()                          pointers, null
// when that controller is missing. Guards:
//  - a chat_ forwarder does nothing and gives null without a chat controller;
//  - file_create and file_delete give false, file_read null, without a file
//    controller;
//  - the key dialogs, the pull dialog and the key test of the settings
//    controller's "Add Models" menu give null without that menu, and its
//    discoveries an empty list; a menu without the named discovery asks its
//    discover_models_for_provider with the provider's id.
// Any other failure inside a controller reaches the caller. Threads: those
// of the operations called (the UI thread for all but a few).
#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/session/chat_session_store.h"

namespace zelo::ui::controllers {

using ForwardResult = nlohmann::ordered_json;

// The arguments of one forwarder call, read by position.
class ForwardArgs {
 public:
  ForwardArgs() = default;
  // `args` is a JSON array (anything else counts as no arguments).
  explicit ForwardArgs(nlohmann::ordered_json args);

  QString text(size_t i, const QString& fallback = QString()) const;
  // A text, or nothing when the argument is missing or null.
  std::optional<QString> optional_text(size_t i) const;
  bool flag(size_t i, bool fallback = false) const;
  int64_t whole(size_t i, int64_t fallback = 0) const;
  QStringList texts(size_t i) const;
  // The argument as given (null when missing).
  nlohmann::ordered_json value(size_t i) const;

 private:
  const nlohmann::ordered_json* at(size_t i) const;
  nlohmann::ordered_json args_ = nlohmann::ordered_json::array();
};

// The JSON form of what the controllers' operations return.
ForwardResult to_forward_result(bool value);
ForwardResult to_forward_result(int value);
ForwardResult to_forward_result(int64_t value);
ForwardResult to_forward_result(const QString& value);
ForwardResult to_forward_result(const QStringList& value);
ForwardResult to_forward_result(const std::optional<QString>& value);
ForwardResult to_forward_result(const nlohmann::ordered_json& value);
ForwardResult to_forward_result(const std::optional<nlohmann::ordered_json>& value);
ForwardResult to_forward_result(const std::vector<session::ChatSessionSummary>& value);
ForwardResult to_forward_result(const std::optional<session::ChatSessionStats>& value);

// Runs `call` and gives its result as JSON (null for an operation that
// returns nothing).
template <typename Call>
ForwardResult forward_result(Call&& call) {
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    return nullptr;
  } else {
    return to_forward_result(call());
  }
}

template <typename C>
struct ControllerForwarder {
  const char* name;
  ForwardResult (*call)(C& controllers, const ForwardArgs& args);
};

// A discovery of the "Add Models" menu: the named operation, else the
// generic one with the provider's id; an empty list without the menu.
#define ZELO_DISCOVERY(name, operation, provider_id)                                               \
  {name, [](C& c, const ForwardArgs&) -> ForwardResult {                                         \
     auto* menu = c.add_models();                                                                 \
     if (!menu) return ForwardResult::array();                                                    \
     if constexpr (requires { menu->operation(); }) return to_forward_result(menu->operation()); \
     else return to_forward_result(menu->discover_models_for_provider(QStringLiteral(provider_id))); \
   }}
// A forwarder whose controller is always there.
#define ZELO_FORWARD(name, call)                                                          \
  {name, [](C& c, [[maybe_unused]] const ForwardArgs& a) -> ForwardResult {               \
     return forward_result([&] { return c.call; });                                       \
   }}
// A forwarder of a controller that may be missing: `missing` is its answer
// then.
#define ZELO_FORWARD_IF(name, slot, call, missing)                                        \
  {name, [](C& c, [[maybe_unused]] const ForwardArgs& a) -> ForwardResult {               \
     auto* target = c.slot();                                                             \
     if (!target) return missing;                                                         \
     return forward_result([&] { return target->call; });                                \
   }}

template <typename C>
const std::vector<ControllerForwarder<C>>& controller_forwarders() {
  static const std::vector<ControllerForwarder<C>> table = {
      // ui_, the first run. The theme, terminal and dialog commands reach
      // the controllers that carry them out.
      ZELO_FORWARD("ui_toggle_word_wrap", ui().toggle_word_wrap()),
      ZELO_FORWARD("ui_toggle_dark_theme", settings().toggle_dark_theme()),
      ZELO_FORWARD("ui_toggle_light_theme", settings().toggle_light_theme()),
      ZELO_FORWARD("ui_toggle_line_numbers", ui().toggle_line_numbers()),
      ZELO_FORWARD("ui_show_command_palette", ui().show_command_palette()),
      ZELO_FORWARD("ui_show_open_view", ui().show_open_view()),
      ZELO_FORWARD("ui_refresh", ui().refresh_ui()),
      ZELO_FORWARD("ui_toggle_explorer", ui().toggle_explorer()),
      ZELO_FORWARD("ui_toggle_search", ui().toggle_search()),
      ZELO_FORWARD("ui_toggle_source_control", ui().toggle_source_control()),
      ZELO_FORWARD("ui_toggle_run", ui().toggle_run()),
      ZELO_FORWARD("ui_toggle_extensions", ui().toggle_extensions()),
      ZELO_FORWARD("ui_toggle_chat", ui().toggle_chat()),
      ZELO_FORWARD("ui_toggle_terminal", terminal().toggle_terminal()),
      ZELO_FORWARD("ui_toggle_problems", ui().toggle_problems()),
      ZELO_FORWARD("ui_toggle_output", ui().toggle_output()),
      ZELO_FORWARD("ui_toggle_debug_console", ui().toggle_debug_console()),
      ZELO_FORWARD("ui_show_active_terminal", terminal().show_active_terminal()),
      ZELO_FORWARD("ui_show_welcome", ui().show_welcome()),
      ZELO_FORWARD("ui_show_documentation", ui().show_documentation()),
      ZELO_FORWARD("ui_show_shortcuts", ui().show_shortcuts()),
      ZELO_FORWARD("ui_show_about", ui().show_about()),
      ZELO_FORWARD("ui_show_more_recent", ui().show_more_recent()),
      // terminal_ (terminal_start_on_init is typed).
      ZELO_FORWARD("terminal_clear", terminal().clear_terminal()),
      ZELO_FORWARD("terminal_execute", terminal().execute_terminal_command(a.text(0))),
      ZELO_FORWARD("terminal_run_file", terminal().run_file_with_selected_interpreter()),
      ZELO_FORWARD("terminal_toggle", terminal().toggle_terminal()),
      ZELO_FORWARD("terminal_new", terminal().new_terminal()),
      ZELO_FORWARD("terminal_split", terminal().split_terminal()),
      ZELO_FORWARD("terminal_show_active", terminal().show_active_terminal()),
      ZELO_FORWARD("terminal_on_command_executed", terminal().on_terminal_command_executed(a.text(0))),
      ZELO_FORWARD("terminal_on_command_approved", terminal().on_terminal_command_approved(a.text(0))),
      // settings_, the first run.
      ZELO_FORWARD("settings_save", settings().save_preferences()),
      ZELO_FORWARD("settings_load", settings().load_preferences()),
      ZELO_FORWARD("settings_get", settings().get_setting(a.text(0), a.value(1))),
      ZELO_FORWARD("settings_set", settings().set_setting(a.text(0), a.value(1))),
      // file_.
      ZELO_FORWARD_IF("file_create", file, create_file(a.text(0), a.text(1)), false),
      ZELO_FORWARD_IF("file_read", file, read_file(a.text(0)), nullptr),
      ZELO_FORWARD_IF("file_delete", file, delete_file(a.text(0)), false),
      // chat_ (clear, start_new, stop_generation and add_output are typed).
      ZELO_FORWARD_IF("chat_send_message", chat, send_message(a.text(0), a.value(1)), nullptr),
      ZELO_FORWARD_IF("chat_stop", chat, stop_generation(), nullptr),
      ZELO_FORWARD_IF("chat_add_problem", chat, add_problem_message(a.text(0), a.text(1, QStringLiteral("ERROR"))),
                      nullptr),
      // ui_, the second run. The two dialogs open as the toolbar opens them.
      ZELO_FORWARD("ui_new_file", ui().new_file()),
      ZELO_FORWARD("ui_open_file", ui().open_file()),
      ZELO_FORWARD("ui_save_file", ui().save_file()),
      ZELO_FORWARD("ui_save_file_as", ui().save_file_as()),
      ZELO_FORWARD("ui_clear_editor", ui().clear_editor()),
      ZELO_FORWARD("ui_open_folder", ui().open_folder()),
      ZELO_FORWARD("ui_open_settings_dialog", settings().open_settings_dialog()),
      ZELO_FORWARD("ui_open_prompt_dialog", settings().open_prompt_dialog()),
      ZELO_FORWARD("ui_undo", ui().undo()),
      ZELO_FORWARD("ui_redo", ui().redo()),
      ZELO_FORWARD("ui_cut", ui().cut()),
      ZELO_FORWARD("ui_copy", ui().copy()),
      ZELO_FORWARD("ui_paste", ui().paste()),
      // settings_, the second run (the dialog, prompt, theme, model-list,
      // model-change, Auto Model, "Add Models" and two label forwarders are
      // typed).
      ZELO_FORWARD("settings_on_settings_changed", settings().on_settings_changed_full(a.value(0))),
      ZELO_FORWARD("settings_set_dark_theme_only", settings().set_dark_theme_only()),
      ZELO_FORWARD("settings_update_tools_status", settings().update_tools_status(a.texts(0), a.flag(1))),
      ZELO_FORWARD_IF("settings_add_models_provider", add_models, add_models_provider(a.text(0)), nullptr),
      ZELO_FORWARD_IF("settings_append_provider_models", add_models,
                      append_provider_models(a.text(0), a.flag(1)), nullptr),
      ZELO_FORWARD("settings_get_context_length_labels", settings().get_context_length_labels()),
      ZELO_FORWARD("settings_get_max_tokens_labels", settings().get_max_tokens_labels()),
      ZELO_FORWARD("settings_context_label_to_tokens", settings().context_label_to_tokens(a.text(0))),
      ZELO_FORWARD("settings_context_tokens_to_label", settings().context_tokens_to_label(a.whole(0))),
      ZELO_FORWARD("settings_max_tokens_tokens_to_label", settings().max_tokens_tokens_to_label(a.whole(0))),
      ZELO_FORWARD("settings_apply_context_selector_for_model",
                   settings().apply_context_selector_for_model(a.text(0))),
      ZELO_FORWARD("settings_apply_max_tokens_selector_for_model",
                   settings().apply_max_tokens_selector_for_model(a.text(0))),
      ZELO_FORWARD("settings_on_context_length_change_combined",
                   settings().on_context_length_change_combined(a.text(0))),
      ZELO_FORWARD("settings_on_max_tokens_change_combined", settings().on_max_tokens_change_combined(a.text(0))),
      ZELO_FORWARD("settings_update_context_length_display", settings().update_context_length_display()),
      ZELO_FORWARD("settings_update_max_tokens_display", settings().update_max_tokens_display()),
      ZELO_FORWARD("settings_get_ctx_len_labels", settings().get_context_length_labels()),
      ZELO_FORWARD("settings_ctx_tokens_to_label", settings().context_tokens_to_label(a.whole(0))),
      ZELO_FORWARD_IF("settings_open_ollama_pull_dialog", add_models, open_ollama_pull_dialog(), nullptr),
      ZELO_FORWARD_IF("settings_open_provider_api_dialog", add_models, open_provider_api_dialog(a.text(0)), nullptr),
      ZELO_FORWARD_IF("settings_test_provider_key", add_models, test_provider_key(a.text(0)), nullptr),
      ZELO_DISCOVERY("settings_discover_anthropic_models", discover_anthropic_models, "anthropic"),
      ZELO_DISCOVERY("settings_discover_deepseek_models", discover_deepseek_models, "deepseek"),
      ZELO_DISCOVERY("settings_discover_openai_models", discover_openai_models, "openai"),
      ZELO_DISCOVERY("settings_discover_kimi_models", discover_kimi_models, "kimi"),
      ZELO_DISCOVERY("settings_discover_xai_models", discover_xai_models, "xai"),
      ZELO_DISCOVERY("settings_discover_google_models", discover_google_models, "google"),
      ZELO_DISCOVERY("settings_discover_openrouter_models", discover_openrouter_models, "openrouter"),
      ZELO_DISCOVERY("settings_discover_ollama_models", discover_ollama_models, "ollama"),
      ZELO_DISCOVERY("settings_discover_azure_deployments", discover_azure_deployments, "azure"),
      // provider_.
      ZELO_FORWARD("provider_discover_all", provider().discover_all_providers()),
      ZELO_FORWARD("provider_check_available", provider().check_provider_available(a.text(0))),
      ZELO_FORWARD("provider_list_models", provider().list_provider_models(a.text(0))),
      ZELO_FORWARD("provider_set_api_key", provider().set_provider_api_key(a.text(0), a.text(1))),
      ZELO_FORWARD("provider_get_api_key", provider().get_provider_api_key(a.text(0))),
      ZELO_FORWARD("provider_clear_api_key", provider().clear_provider_api_key(a.text(0))),
      ZELO_FORWARD("provider_get_config", provider().get_provider_config(a.text(0))),
      ZELO_FORWARD("provider_set_config", provider().set_provider_config(a.text(0), a.value(1))),
      ZELO_FORWARD("provider_update_config", provider().update_provider_config(a.text(0), a.value(1))),
      ZELO_FORWARD("provider_get_status", provider().get_provider_status(a.text(0))),
      ZELO_FORWARD("provider_get_all_status", provider().get_all_provider_status()),
      ZELO_FORWARD("provider_set_active", provider().set_active_provider(a.text(0))),
      ZELO_FORWARD("provider_get_active", provider().get_active_provider()),
      ZELO_FORWARD("provider_get_fallback", provider().get_fallback_providers(a.text(0))),
      ZELO_FORWARD("provider_try_with_fallback", provider().try_provider_with_fallback(a.text(0), a.text(1))),
      // session_.
      ZELO_FORWARD("session_create_new", session().create_new_session(a.optional_text(0))),
      ZELO_FORWARD("session_load", session().load_session(a.text(0))),
      ZELO_FORWARD("session_save", session().save_session(a.text(0), a.value(1))),
      ZELO_FORWARD("session_delete", session().delete_session(a.text(0))),
      ZELO_FORWARD("session_add_message", session().add_message_to_session(a.text(0), a.text(1), a.whole(2))),
      ZELO_FORWARD("session_get_messages", session().get_session_messages(a.optional_text(0))),
      ZELO_FORWARD("session_clear_messages", session().clear_session_messages(a.optional_text(0))),
      ZELO_FORWARD("session_list_all", session().list_all_sessions()),
      ZELO_FORWARD("session_search", session().search_sessions(a.text(0))),
      ZELO_FORWARD("session_get_recent", session().get_recent_sessions(static_cast<int>(a.whole(0, 10)))),
      ZELO_FORWARD("session_add_tag", session().add_session_tag(a.text(0), a.optional_text(1))),
      ZELO_FORWARD("session_remove_tag", session().remove_session_tag(a.text(0), a.optional_text(1))),
      ZELO_FORWARD("session_get_by_tag", session().get_sessions_by_tag(a.text(0))),
      ZELO_FORWARD("session_export", session().export_session(a.text(0), a.text(1))),
      ZELO_FORWARD("session_import", session().import_session(a.text(0))),
      ZELO_FORWARD("session_cleanup_old", session().cleanup_old_sessions(static_cast<int>(a.whole(0, 30)))),
      ZELO_FORWARD("session_get_stats", session().get_session_stats()),
      ZELO_FORWARD("session_get_current_data", session().get_current_session_data()),
      ZELO_FORWARD("session_get_current_id", session().get_current_session_id()),
      ZELO_FORWARD("session_rename", session().rename_session(a.text(0), a.optional_text(1))),
  };
  return table;
}

#undef ZELO_DISCOVERY
#undef ZELO_FORWARD
#undef ZELO_FORWARD_IF

}  // namespace zelo::ui::controllers
